@ DWT's CYCCNT: marks CTRL (NUMCOMP), then CYCCNT before and after a delay
@ loop of the probe's DATA passes, with TRCENA and CYCCNTENA set; then two
@ reads with TRCENA clear, which do not count.
    .include "program.inc"
    .equ DEMCR, 0xE000EDFC
    .equ DWT_CTRL, 0xE0001000
func reset
    ldr r4, =PROBE
    ldr r5, [r4, #PROBE_DATA]
    ldr r0, =DEMCR
    ldr r1, =1 << 24                @ TRCENA
    str r1, [r0]
    ldr r3, =DWT_CTRL
    ldr r1, [r3]
    str r1, [r4, #PROBE_MARK]
    movs r1, #0
    str r1, [r3, #4]                @ CYCCNT = 0
    movs r1, #1
    str r1, [r3]                    @ CYCCNTENA
    ldr r1, [r3, #4]
    str r1, [r4, #PROBE_MARK]
1:  subs r5, #1
    bne 1b
    ldr r1, [r3, #4]
    str r1, [r4, #PROBE_MARK]
    movs r1, #0
    str r1, [r0]                    @ TRCENA clear: CYCCNT stops
    ldr r1, [r3, #4]
    str r1, [r4, #PROBE_MARK]
    nop
    ldr r1, [r3, #4]
    str r1, [r4, #PROBE_MARK]
done:
    b done
endfunc reset
    .ltorg
    vector_table
