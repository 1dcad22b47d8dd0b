@ A loop the fast-forward leaves alone: n passes of three instructions and
@ n - 1 taken branches; from the first mark to the second, 1 + 4n - 1 = 4n.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    ldr r0, [r4, #PROBE_DATA]
    movs r1, #0
    str r0, [r4, #PROBE_MARK]
1:  adds r1, #1
    subs r0, #1
    bne 1b
    str r1, [r4, #PROBE_MARK]
done:
    b done
endfunc reset
    .ltorg
    vector_table
