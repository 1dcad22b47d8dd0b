@ A branch to the address the test gives: nothing there (a bus fault on the
@ fetch), an EXC_RETURN value in thread mode (the never-execute system region),
@ or an even address (the Thumb bit clear).
    .include "program.inc"
func reset
    ldr r4, =PROBE
    ldr r0, [r4, #PROBE_DATA]
    bx r0
endfunc reset
    .ltorg
    .global even_target
even_target:
    nop
    b .
    recording_hard_fault_handler
    vector_table
