@ A handler that returns with the EXC_RETURN the probe's DATA gives, from
@ IRQ1 nested in IRQ0: 0xFFFFFFF9 returns to thread mode with IRQ0 still
@ active, 0xFFFFFFF5 is no EXC_RETURN at all. Both are INVPC usage faults.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    ldr r0, =NVIC_IPR0
    ldr r1, =0x00000020             @ IRQ0 0x20, IRQ1 0x00: IRQ1 preempts
    str r1, [r0]
    ldr r0, =NVIC_ISER0
    movs r1, #3
    str r1, [r0]
    movs r1, #1
    str r1, [r4, #PROBE_RAISE]
    b .
endfunc reset

func irq0_handler
    ldr r0, =PROBE
    movs r1, #2
    str r1, [r0, #PROBE_RAISE]
    .global irq0_wait
irq0_wait:
    b .
endfunc irq0_handler

func irq1_handler
    ldr r0, =PROBE
    ldr lr, [r0, #PROBE_DATA]
    .global bad_return
bad_return:
    bx lr
endfunc irq1_handler
    .ltorg
    recording_hard_fault_handler
    vector_table
