@ The driver's delay loop, with marks around the call. From the first mark
@ to the second: 1 (str) + 2 (bl) + 3n - 1 (the loop) + 2 (bx lr) = 3n + 4,
@ plus what interrupts the test raises take (IRQ0 counts them).
    .include "program.inc"
    .bss
    .global interrupts
interrupts:
    .space 4

func reset
    ldr r4, =PROBE
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]                    @ IRQ0, which the test may raise
    ldr r0, [r4, #PROBE_DATA]       @ the pass count
    str r0, [r4, #PROBE_MARK]
    bl delay
    str r0, [r4, #PROBE_MARK]
    mrs r1, apsr
    str r1, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func delay                          @ as the driver's SysCtlDelay
    subs r0, #1
    bne.n delay
    bx lr
endfunc delay

func irq0_handler
    ldr r0, =interrupts
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    ldr r0, =PROBE
    movs r1, #1
    str r1, [r0, #PROBE_LOWER]
    bx lr
endfunc irq0_handler
    .ltorg
    vector_table
