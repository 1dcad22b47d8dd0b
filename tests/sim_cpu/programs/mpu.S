@ Accesses the MPU refuses. The map: flash read-only and executable, SRAM
@ read-write and never executed, a 1 KiB no-access region at 0x20010000, a
@ 32-byte no-access region at 0x20010420 (inside a 1 KiB page whose rest is
@ SRAM's), a privileged-only 1 KiB region at 0x20011000, the probe with a
@ 32-byte no-access region in its first 1 KiB (past its registers); no
@ background. The probe's DATA: bits 3:0 the case, bit 4 set leaves
@ MemManage disabled (the fault escalates to the hard fault), bit 5 set
@ makes the fault handler spin at once (the run ends with its report).
@   0  a load from the no-access region
@   1  a store next to the 32-byte region (allowed), then one into it
@   2  a load next to the 32-byte region, then one from it
@   3  a call into SRAM: a fetch from a never-execute region
@   4  unprivileged thread code loads from the privileged-only region, twice
@      (the handler reads it and marks the word)
@   5  an interrupt with the process stack in the no-access region (MSTKERR)
@   6  IRQ0's handler moves the process stack there before returning (MUNSTKERR)
@   7  with FAULTMASK set (priority -1, HFNMIENA clear) a load from the
@      no-access region goes through the default map (marked); after CPSIE f
@      the same load faults
@   8  a store into the probe's no-access 32 bytes (the probe's own
@      registers, on the same 1 KiB, answer all along)
@ The fault handler marks CFSR, HFSR, MMFAR and, for the data cases, the
@ stacked PC (then skips the faulting 16-bit instruction); the hard fault
@ handler first marks a word of the no-access region, which it reads
@ through the default map (HFNMIENA clear). The thread marks 'T' at the end.
    .include "program.inc"
    .equ MPU_CTRL, 0xE000ED94
    .equ MPU_RBAR, 0xE000ED9C
    .equ SCB_MMFAR, 0xE000ED34
    .equ NVIC_ISPR0, 0xE000E200
    .equ NO_ACCESS, 0x20010000
    .equ NEXT_TO_GUARD, 0x20010400
    .equ GUARD, 0x20010420
    .equ PRIVILEGED, 0x20011000
    .equ PROBE_GUARD, 0x40000040    @ past the probe's registers

func reset
    ldr r4, =PROBE
    ldr r5, [r4, #PROBE_DATA]
    good_frame_to back
    ldr r0, =PRIVILEGED
    ldr r1, =0xC0DE
    str r1, [r0]
    ldr r0, =SCB_SHCSR
    tst r5, #0x10
    bne 1f
    mov r1, #1 << 16                @ MEMFAULTENA
    str r1, [r0]
1:  ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    @ Regions 0..5, two at a time through RBAR, RASR and the first alias
    @ pair, each RBAR with VALID and its region number.
    ldr r0, =MPU_RBAR
    ldr r1, =0x00000000 | 0x10 | 0  @ flash, 1 MiB, read-only, executable
    ldr r2, =0x06000027
    ldr r3, =0x20000000 | 0x10 | 1  @ SRAM, 256 KiB, read-write, XN
    ldr r6, =0x13000023
    stm r0, {r1, r2, r3, r6}
    ldr r1, =NO_ACCESS | 0x10 | 2   @ 1 KiB, no access, XN
    ldr r2, =0x10000013
    ldr r3, =0x40000000 | 0x10 | 3  @ the probe, 4 KiB, read-write, XN
    ldr r6, =0x13000017
    stm r0, {r1, r2, r3, r6}
    ldr r1, =GUARD | 0x10 | 4       @ 32 bytes, no access, XN
    ldr r2, =0x10000009
    ldr r3, =PRIVILEGED | 0x10 | 5  @ 1 KiB, privileged read-write, XN
    ldr r6, =0x11000013
    stm r0, {r1, r2, r3, r6}
    ldr r1, =PROBE_GUARD | 0x10 | 6 @ 32 bytes of the probe's block, no access, XN
    ldr r2, =0x10000009
    str r1, [r0]
    str r2, [r0, #4]
    ldr r0, =MPU_CTRL
    movs r1, #1                     @ ENABLE
    str r1, [r0]
    dsb
    isb
    and r6, r5, #0xF
    tbb [pc, r6]
cases:
    .byte (load_none - cases) / 2, (split_store - cases) / 2, (split_load - cases) / 2
    .byte (fetch_sram - cases) / 2, (unprivileged - cases) / 2, (stacking - cases) / 2
    .byte (unstacking - cases) / 2, (faultmask - cases) / 2, (probe_guard - cases) / 2, 0
    .balign 2
load_none:
    ldr r0, =NO_ACCESS
    .global fault_0
fault_0:
    ldr r1, [r0]
    b back
split_store:
    ldr r0, =NEXT_TO_GUARD
    movs r1, #0x5A
    str r1, [r0]
    .global fault_1
fault_1:
    str r1, [r0, #0x24]
    ldr r1, [r0]
    str r1, [r4, #PROBE_MARK]       @ the allowed store landed
    b back
split_load:
    ldr r0, =NEXT_TO_GUARD
    ldr r1, [r0]
    b 1f
1:
    .global fault_2
fault_2:
    ldr r1, [r0, #0x20]
    b back
fetch_sram:
    ldr r0, =0x20000101
    blx r0
    b back
unprivileged:
    movs r0, #1                     @ nPRIV
    msr control, r0
    isb
    ldr r0, =PRIVILEGED
    .global fault_4
fault_4:
    ldr r1, [r0]
    .global fault_4b
fault_4b:
    ldr r1, [r0]                    @ unprivileged again after the return
    b back
faultmask:
    ldr r0, =NO_ACCESS
    cpsid f
    isb
    ldr r1, [r0]
    str r1, [r4, #PROBE_MARK]
    cpsie f
    isb
    .global fault_7
fault_7:
    ldr r1, [r0]
    b back
probe_guard:
    ldr r0, =PROBE_GUARD
    .global fault_8
fault_8:
    str r1, [r0]
    b back
stacking:
    ldr r0, =NO_ACCESS + 0x200
    b 2f
unstacking:
    ldr r0, =0x20006000
2:  msr psp, r0
    movs r0, #2                     @ SPSEL: the process stack
    msr control, r0
    isb
    str r1, [r4, #PROBE_RAISE]      @ IRQ0
    b back
    .balign 4
back:
    movs r0, #'T'
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func irq0_handler
    mark_lower 'I', 1
    ldr r1, [r0, #PROBE_DATA]
    and r1, r1, #0xF
    cmp r1, #6
    bne 1f
    ldr r1, =NO_ACCESS + 0x200
    msr psp, r1
1:  bx lr
endfunc irq0_handler

func hard_fault_handler
    ldr r0, =PROBE
    ldr r1, =NO_ACCESS
    ldr r1, [r1]
    str r1, [r0, #PROBE_MARK]
    b fault_common
endfunc hard_fault_handler

func mem_manage_handler
    ldr r0, =PROBE
fault_common:
    ldr r1, [r0, #PROBE_DATA]
    tst r1, #0x20
    beq 1f
spin:
    b spin
1:
    mark_and_clear_fault_status
    ldr r2, [r1, #SCB_MMFAR - SCB_CFSR]
    str r2, [r0, #PROBE_MARK]
    ldr r1, [r0, #PROBE_DATA]
    and r1, r1, #0xF
    cmp r1, #5
    beq stack_case
    cmp r1, #6
    beq stack_case
    tst lr, #4
    ite eq
    mrseq r3, msp
    mrsne r3, psp
    ldr r2, [r3, #24]
    str r2, [r0, #PROBE_MARK]
    cmp r1, #3
    beq fetch_case
    cmp r1, #4
    bne 2f
    ldr r1, =PRIVILEGED             @ the handler is privileged: it may
    ldr r1, [r1]
    str r1, [r0, #PROBE_MARK]
2:  adds r2, #2                     @ past the faulting 16-bit instruction
    str r2, [r3, #24]
    bx lr
fetch_case:
    ldr r2, =back
    str r2, [r3, #24]
    bx lr
stack_case:
    ldr r2, =NVIC_ISPR0
    ldr r2, [r2]
    and r2, r2, #1
    str r2, [r0, #PROBE_MARK]       @ IRQ0 still pending
    ldr r1, =GOOD_FRAME
    msr psp, r1
    bx lr
endfunc mem_manage_handler
    .ltorg
    vector_table
