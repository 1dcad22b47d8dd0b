@ IRQ3 has no handler of its own: its vector leads to `unexpected`, which spins.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    ldr r0, =NVIC_ISER0
    movs r1, #8
    str r1, [r0]
    movs r0, #0x11
    movs r1, #8
    str r1, [r4, #PROBE_RAISE]
    b back
    .global back
back:
    b back
endfunc reset
    .ltorg
    vector_table
