@ A loop of one block that touches a peripheral in some passes only: n
@ passes of ten instructions; a pass whose count ends in 0b100 stores it as
@ a mark at its eighth instruction, one whose count ends in 0b000 at its
@ fourth. From the first mark to the last, 1 + 11n - 1 = 11n cycles; pass
@ p's mark comes 1 + 11(p - 1) + 7 or + 3 cycles after the first.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    ldr r0, [r4, #PROBE_DATA]
    str r0, [r4, #PROBE_MARK]
1:  subs r0, #1
    tst r0, #7
    it eq
    streq r0, [r4, #PROBE_MARK]
    and r1, r0, #7
    cmp r1, #4
    it eq
    streq r0, [r4, #PROBE_MARK]
    cmp r0, #0
    bne 1b
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset
    .ltorg
    vector_table
