@ IRQ0 and IRQ2 at priority 0x40, IRQ1 at 0x00. In IRQ0's handler, IRQ2 (same
@ priority) waits for its return; IRQ1 (higher) preempts it, nested.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    ldr r0, =NVIC_IPR0
    ldr r1, =0x00400040             @ IPR bytes: IRQ0 0x40, IRQ1 0x00, IRQ2 0x40
    str r1, [r0]
    ldr r0, =NVIC_ISER0
    movs r1, #7
    str r1, [r0]
    movs r1, #1
    str r1, [r4, #PROBE_RAISE]
    b back
back:
    movs r0, #'T'
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func irq0_handler
    ldr r0, =PROBE
    movs r1, #'A'
    str r1, [r0, #PROBE_MARK]
    movs r1, #4
    str r1, [r0, #PROBE_RAISE]      @ IRQ2: same priority, stays pending
    movs r1, #2
    str r1, [r0, #PROBE_RAISE]      @ IRQ1: preempts at the next block
    b 1f
1:  movs r1, #'B'
    str r1, [r0, #PROBE_MARK]
    movs r1, #1
    str r1, [r0, #PROBE_LOWER]
    bx lr
endfunc irq0_handler

func irq1_handler
    ldr r0, =PROBE
    str lr, [r0, #PROBE_MARK]       @ EXC_RETURN to handler mode
    movs r1, #2
    str r1, [r0, #PROBE_LOWER]
    bx lr
endfunc irq1_handler

    mark_and_lower irq2_handler, 'C', 4
    .ltorg
    vector_table
