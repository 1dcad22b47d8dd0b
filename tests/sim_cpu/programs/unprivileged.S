@ Unprivileged thread code (CONTROL.nPRIV) interrupted twice, each time by
@ IRQ0, whose handler is preempted by IRQ1. The probe's DATA: bit 0, the
@ thread runs on the process stack; bit 1, it has used the FPU (an extended
@ frame). Marks: the thread's SP, then per interrupt CONTROL in IRQ0's
@ handler and EXC_RETURN in IRQ1's, then the thread's SP after each return.
    .include "program.inc"
    .equ PROCESS_STACK_TOP, 0x20006000
func reset
    ldr r4, =PROBE
    enable_fpu
    ldr r0, =NVIC_ISER0
    movs r1, #3
    str r1, [r0]
    ldr r0, =NVIC_IPR0
    ldr r1, =0x000020E0             @ IRQ1 above IRQ0
    str r1, [r0]
    ldr r0, =PROCESS_STACK_TOP
    msr psp, r0
    ldr r5, [r4, #PROBE_DATA]
    movs r0, #1                     @ nPRIV
    tst r5, #1
    beq 1f
    movs r0, #3                     @ nPRIV, SPSEL
1:  msr control, r0
    isb
    tst r5, #2
    beq 2f
    vmov s0, r0
2:  mov r0, sp
    str r0, [r4, #PROBE_MARK]
    movs r1, #1
    str r1, [r4, #PROBE_RAISE]
    b 3f
3:  mov r0, sp
    str r0, [r4, #PROBE_MARK]
    str r1, [r4, #PROBE_RAISE]
    b 4f
4:  mov r0, sp
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func irq0_handler
    ldr r0, =PROBE
    mrs r1, control
    str r1, [r0, #PROBE_MARK]
    movs r1, #2
    str r1, [r0, #PROBE_RAISE]
    b 1f                            @ IRQ1 preempts here
1:  movs r1, #1
    str r1, [r0, #PROBE_LOWER]
    bx lr
endfunc irq0_handler

func irq1_handler
    ldr r0, =PROBE
    str lr, [r0, #PROBE_MARK]
    movs r1, #2
    str r1, [r0, #PROBE_LOWER]
    bx lr
endfunc irq1_handler
    .ltorg
    vector_table
