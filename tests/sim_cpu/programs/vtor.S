@ With VTOR moved to a table in SRAM (written by the test), IRQ0 enters the
@ handler that table names.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    ldr r0, =0xE000ED08             @ VTOR
    ldr r1, =0x20001000
    str r1, [r0]
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    str r1, [r4, #PROBE_RAISE]
    b back
back:
    movs r0, #'T'
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

    mark_and_lower relocated_irq0, 'R', 1
    .ltorg
    vector_table
