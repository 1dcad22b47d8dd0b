@ Lazy FP state preservation that the MPU refuses: the thread's FP context
@ is interrupted with the main stack at STACK_TOP, so the extended frame's FP
@ part (reserved, not written) overlaps a 32-byte read-only region while the
@ basic frame lies below it. IRQ0's handler marks 'I', runs an FP
@ instruction (the preservation, refused: MLSPERR, MemManage pended), marks
@ FPCCR.LSPACT and SHCSR.MEMFAULTPENDED; the MemManage handler marks CFSR
@ after it; the thread 'T'.
    .include "program.inc"
    .equ MPU_CTRL, 0xE000ED94
    .equ MPU_RBAR, 0xE000ED9C
    .equ FPU_FPCCR, 0xE000EF34
func reset
    enable_fpu
    ldr r4, =PROBE
    ldr r0, =SCB_SHCSR
    mov r1, #1 << 16                @ MEMFAULTENA
    str r1, [r0]
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    ldr r0, =MPU_RBAR
    ldr r1, =0x00000000 | 0x10 | 0  @ flash, 1 MiB, read-only, executable
    ldr r2, =0x06000027
    ldr r3, =0x20000000 | 0x10 | 1  @ SRAM, 256 KiB, read-write, XN
    ldr r5, =0x13000023
    stm r0, {r1, r2, r3, r5}
    ldr r1, =0x40000000 | 0x10 | 2  @ the probe, 4 KiB, read-write, XN
    ldr r2, =0x13000017
    ldr r3, =(STACK_TOP - 0x40) | 0x10 | 3  @ 32 bytes, read-only, XN
    ldr r5, =0x16000009
    stm r0, {r1, r2, r3, r5}
    ldr r0, =MPU_CTRL
    movs r1, #1
    str r1, [r0]
    dsb
    isb
    ldr r2, =0x3F800000
    vmov s0, r2                     @ the thread's FP context begins
    movs r1, #1
    str r1, [r4, #PROBE_RAISE]
    b 2f
2:  movs r0, #'T'
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func irq0_handler
    ldr r0, =PROBE
    movs r1, #'I'
    str r1, [r0, #PROBE_MARK]
    vmov s1, r1                     @ the handler's first FP instruction
    ldr r1, =FPU_FPCCR
    ldr r2, [r1]
    and r2, r2, #1                  @ LSPACT
    str r2, [r0, #PROBE_MARK]
    ldr r1, =SCB_SHCSR
    ldr r2, [r1]
    ubfx r2, r2, #13, #1            @ MEMFAULTPENDED
    str r2, [r0, #PROBE_MARK]
    movs r1, #1
    str r1, [r0, #PROBE_LOWER]
    bx lr
endfunc irq0_handler

func mem_manage_handler
    ldr r0, =PROBE
    ldr r1, =SCB_CFSR
    ldr r2, [r1]
    str r2, [r0, #PROBE_MARK]
    str r2, [r1]
    bx lr
endfunc mem_manage_handler
    .ltorg
    vector_table
