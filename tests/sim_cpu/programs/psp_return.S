@ Thread mode on the process stack: the frame goes on PSP, the handler runs
@ on MSP, and the return (EXC_RETURN 0xFFFFFFFD) leaves each stack pointer
@ where it was.
    .include "program.inc"
    .equ PROCESS_STACK_TOP, 0x20006000
func reset
    ldr r4, =PROBE
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    ldr r0, =PROCESS_STACK_TOP
    msr psp, r0
    movs r0, #2                     @ SPSEL: thread mode uses PSP
    msr control, r0
    isb
    str r1, [r4, #PROBE_RAISE]
    b 1f
1:  mov r0, sp
    str r0, [r4, #PROBE_MARK]       @ SP: PSP again
    mrs r0, msp
    str r0, [r4, #PROBE_MARK]
    mrs r0, psp
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func irq0_handler
    ldr r0, =PROBE
    str lr, [r0, #PROBE_MARK]       @ EXC_RETURN
    mov r1, sp
    str r1, [r0, #PROBE_MARK]       @ the handler's SP: MSP, untouched
    mrs r1, psp
    str r1, [r0, #PROBE_MARK]       @ the frame, on PSP
    movs r1, #1
    str r1, [r0, #PROBE_LOWER]
    bx lr
endfunc irq0_handler
    .ltorg
    vector_table
