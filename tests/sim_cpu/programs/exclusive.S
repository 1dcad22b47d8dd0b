@ LDREX, then an SVC, then STREX: the exception cleared the monitor and the
@ store fails (marks 1); with nothing between them it succeeds (0); with an
@ interrupt between them it fails (1). Then the word's value.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    ldr r0, =word
    ldrex r1, [r0]
    svc #0
    adds r1, #1
    strex r2, r1, [r0]
    str r2, [r4, #PROBE_MARK]
    ldrex r1, [r0]
    adds r1, #1
    strex r2, r1, [r0]
    str r2, [r4, #PROBE_MARK]
    ldrex r1, [r0]
    movs r3, #1
    str r3, [r4, #PROBE_RAISE]
    b 1f
1:  adds r1, #1
    strex r2, r1, [r0]
    str r2, [r4, #PROBE_MARK]
    ldr r1, [r0]
    str r1, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func svc_handler
    bx lr
endfunc svc_handler

func irq0_handler
    ldr r0, =PROBE
    movs r1, #1
    str r1, [r0, #PROBE_LOWER]
    bx lr
endfunc irq0_handler
    .ltorg
    .bss
    .balign 4
word:
    .space 4
    vector_table
