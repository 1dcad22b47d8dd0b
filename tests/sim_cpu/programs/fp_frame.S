@ After an FP instruction in thread mode an interrupt stacks the extended
@ frame; the handler's own FP use does not reach the thread.
    .include "program.inc"
func reset
    enable_fpu
    ldr r4, =PROBE
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    ldr r1, =0x3F800000             @ 1.0f
    vmov s0, r1                     @ CONTROL.FPCA = 1
    mov r6, sp
    str r6, [r4, #PROBE_MARK]       @ thread SP
    movs r1, #1
    str r1, [r4, #PROBE_RAISE]
    b 1f
1:  vmov r2, s0
    str r2, [r4, #PROBE_MARK]       @ s0 as the thread left it
    mrs r3, control
    str r3, [r4, #PROBE_MARK]
    mov r6, sp
    str r6, [r4, #PROBE_MARK]       @ thread SP again
done:
    b done
endfunc reset

func irq0_handler
    ldr r0, =PROBE
    str lr, [r0, #PROBE_MARK]       @ EXC_RETURN with the extended frame
    mov r1, sp
    str r1, [r0, #PROBE_MARK]       @ 26 words below the thread SP
    mrs r1, control
    str r1, [r0, #PROBE_MARK]       @ FPCA clear at entry
    ldr r1, =0x40000000             @ 2.0f
    vmov s0, r1
    movs r1, #1
    str r1, [r0, #PROBE_LOWER]
    bx lr
endfunc irq0_handler
    .ltorg
    vector_table
