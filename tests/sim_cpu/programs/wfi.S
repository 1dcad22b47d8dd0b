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

    mark_and_lower irq0_handler, 'I', 1
    .ltorg
    vector_table
