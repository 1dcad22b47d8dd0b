@ The FP context at the handler's first FP instruction. The probe's DATA
@ picks the case:
@ 0: lazy preservation (FPCCR at reset). The handler marks FPCCR.LSPACT and
@    the frame's S0 slot before and after its first FP instruction, then
@    writes 2.0 there; the thread marks its s0 after the return.
@ 1: FPDSCR = DN | FZ. The thread's first FP instruction (a new context)
@    marks FPSCR, sets FPSCR to 0; the handler's first marks FPSCR; the
@    thread marks FPSCR after the return.
@ 2: FPCCR = 0 (no preservation). The thread sets FPSCR's RMode, the
@    handler uses no FP, the thread marks FPSCR after the return.
    .include "program.inc"
    .equ FPU_FPCCR, 0xE000EF34
    .equ FPU_FPDSCR, 0xE000EF3C
    .equ PATTERN, 0xAAAAAAAA
    .equ FRAME_S0, STACK_TOP - 26 * 4 + 0x20
func reset
    enable_fpu
    ldr r4, =PROBE
    ldr r5, [r4, #PROBE_DATA]
    ldr r0, =FRAME_S0
    ldr r1, =PATTERN
    str r1, [r0]
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    cmp r5, #1
    beq case_1
    bgt case_2
    ldr r2, =0x3F800000             @ 1.0
    vmov s0, r2
    b raise
case_1:
    ldr r0, =FPU_FPDSCR
    ldr r1, =0x03000000             @ DN, FZ
    str r1, [r0]
    vmrs r0, fpscr                  @ a new context: FPDSCR's fields
    str r0, [r4, #PROBE_MARK]
    movs r0, #0
    vmsr fpscr, r0
    b raise
case_2:
    ldr r0, =FPU_FPCCR
    movs r1, #0
    str r1, [r0]
    ldr r0, =0x00C00000             @ RMode: towards zero
    vmsr fpscr, r0
raise:
    movs r1, #1
    str r1, [r4, #PROBE_RAISE]
    b 1f
1:  cmp r5, #0
    bne 2f
    vmov r0, s0
    b 3f
2:  vmrs r0, fpscr
3:  str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func irq0_handler
    ldr r0, =PROBE
    ldr r5, [r0, #PROBE_DATA]
    cmp r5, #1
    beq 5f
    bgt 6f
    ldr r1, =FPU_FPCCR
    ldr r2, [r1]
    and r2, r2, #1                  @ LSPACT
    str r2, [r0, #PROBE_MARK]
    ldr r3, [sp, #0x20]
    str r3, [r0, #PROBE_MARK]
    vmov s1, r2                     @ the first FP instruction: s0-s15 saved
    ldr r2, [r1]
    and r2, r2, #1
    str r2, [r0, #PROBE_MARK]
    ldr r3, [sp, #0x20]
    str r3, [r0, #PROBE_MARK]
    ldr r3, =0x40000000             @ 2.0, handed back in s0
    str r3, [sp, #0x20]
    b 6f
5:  vmrs r2, fpscr
    str r2, [r0, #PROBE_MARK]
6:  movs r1, #1
    str r1, [r0, #PROBE_LOWER]
    bx lr
endfunc irq0_handler
    .ltorg
    vector_table
