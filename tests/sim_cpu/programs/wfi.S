@ WFI sleeps until an interrupt is pending: the test raises IRQ0 later.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    wfi
    movs r0, #'W'
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func irq0_handler
    ldr r0, =PROBE
    movs r1, #'I'
    str r1, [r0, #PROBE_MARK]
    movs r1, #1
    str r1, [r0, #PROBE_LOWER]
    bx lr
endfunc irq0_handler
    .ltorg
    vector_table
