@ Two interrupts pending at once: the lower number first, the other
@ tail-chained to it without unstacking.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    ldr r0, =NVIC_ISER0
    movs r1, #3
    str r1, [r0]                    @ enable IRQ0 and IRQ1
    str r1, [r4, #PROBE_RAISE]      @ both lines high
    b back                          @ both are taken at the next block
    .global back
back:
    movs r0, #'T'
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func irq0_handler
    ldr r0, =PROBE
    movs r1, #1
    str r1, [r0, #PROBE_LOWER]
    str lr, [r0, #PROBE_MARK]       @ EXC_RETURN; then 1 + 1 cycles to the return
    bx lr
endfunc irq0_handler

func irq1_handler
    ldr r0, =PROBE
    str lr, [r0, #PROBE_MARK]       @ 6 cycles of tail-chaining + 1 after irq0's mark
    ldr r1, [sp, #24]
    str r1, [r0, #PROBE_MARK]       @ the return address in the frame irq0's entry stacked
    movs r1, #2
    str r1, [r0, #PROBE_LOWER]
    bx lr
endfunc irq1_handler
    .ltorg
    vector_table
