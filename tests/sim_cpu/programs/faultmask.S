@ FAULTMASK set in a handler: cleared by the return from an IRQ's handler,
@ kept by the return from NMI's.
    .include "program.inc"
    .equ SCB_ICSR, 0xE000ED04
func reset
    ldr r4, =PROBE
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    str r1, [r4, #PROBE_RAISE]      @ IRQ0, taken at the next block
    b 1f
1:  mrs r0, faultmask
    str r0, [r4, #PROBE_MARK]
    ldr r0, =SCB_ICSR
    ldr r1, =1 << 31                @ NMIPENDSET
    str r1, [r0]
    b 2f
2:  mrs r0, faultmask
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func irq0_handler
    cpsid f
    ldr r0, =PROBE
    movs r1, #1
    str r1, [r0, #PROBE_LOWER]
    bx lr
endfunc irq0_handler

func nmi_handler
    cpsid f
    bx lr
endfunc nmi_handler
    .ltorg
    vector_table
