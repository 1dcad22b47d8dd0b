@ FP code interrupted by a handler that uses no FP: its FPSCR and s0 are
@ what it left when it goes on.
    .include "program.inc"
func reset
    enable_fpu
    ldr r4, =PROBE
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    ldr r2, =0x03C00000             @ DN, FZ, RMode round towards zero
    vmsr fpscr, r2
    ldr r2, =0x3F800000
    vmov s0, r2
    str r1, [r4, #PROBE_RAISE]
    b 1f
1:  vmrs r0, fpscr
    str r0, [r4, #PROBE_MARK]
    vmov r0, s0
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

    mark_and_lower irq0_handler, 'I', 1
    .ltorg
    vector_table
