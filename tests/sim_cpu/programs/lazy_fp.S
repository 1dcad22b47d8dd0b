@ FP state preservation as FPCCR (written from the probe's DATA) asks: the
@ handler, which uses no FP, marks its EXC_RETURN, FPCCR, FPCAR, its SP (the
@ frame) and the frame's S0 slot if it is an extended frame; the thread then marks its s0, FPCCR and CONTROL.
    .include "program.inc"
    .equ FPU_FPCCR, 0xE000EF34
    .equ PATTERN, 0xAAAAAAAA
func reset
    enable_fpu
    ldr r4, =PROBE
    ldr r0, =FPU_FPCCR
    ldr r1, [r4, #PROBE_DATA]
    str r1, [r0]
    ldr r0, =STACK_TOP - 128        @ where the frame goes, filled with PATTERN
    ldr r1, =PATTERN
    movs r2, #32
1:  str r1, [r0], #4
    subs r2, #1
    bne 1b
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    ldr r2, =0x3F800000
    vmov s0, r2                     @ the thread's FP context begins
    str r1, [r4, #PROBE_RAISE]
    b 2f
2:  vmov r0, s0
    str r0, [r4, #PROBE_MARK]
    ldr r0, =FPU_FPCCR
    ldr r0, [r0]
    str r0, [r4, #PROBE_MARK]
    mrs r0, control
    str r0, [r4, #PROBE_MARK]
    ldr r0, =STACK_TOP - 26 * 4 + 0x20
    ldr r0, [r0]
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func irq0_handler
    ldr r0, =PROBE
    str lr, [r0, #PROBE_MARK]
    ldr r1, =FPU_FPCCR
    ldr r2, [r1]
    str r2, [r0, #PROBE_MARK]
    ldr r2, [r1, #4]                @ FPCAR
    str r2, [r0, #PROBE_MARK]
    mov r2, sp
    str r2, [r0, #PROBE_MARK]
    tst lr, #0x10                   @ EXC_RETURN bit 4 clear: extended frame
    bne 3f
    ldr r2, [sp, #0x20]             @ its S0 slot
    str r2, [r0, #PROBE_MARK]
3:  ldr r2, [r0, #PROBE_DATA]
    tst r2, #4
    beq 4f
    vmov s0, r2                     @ the handler's first FP instruction
4:
    movs r1, #1
    str r1, [r0, #PROBE_LOWER]
    bx lr
endfunc irq0_handler
    .ltorg
    vector_table
