@ A stack pointer that is 4 modulo 8 is aligned down for the frame, and the
@ stacked xPSR's bit 9 records it.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    sub sp, #4
    str r1, [r4, #PROBE_RAISE]
    b back
back:
    mov r6, sp
    str r6, [r4, #PROBE_MARK]       @ thread SP after the return
done:
    b done
endfunc reset

func irq0_handler
    ldr r0, =PROBE
    mov r1, sp
    str r1, [r0, #PROBE_MARK]
    ldr r1, [sp, #28]
    str r1, [r0, #PROBE_MARK]       @ stacked xPSR
    movs r1, #1
    str r1, [r0, #PROBE_LOWER]
    bx lr
endfunc irq0_handler
    .ltorg
    vector_table
