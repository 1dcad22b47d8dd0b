@ One instruction the architecture may refuse, chosen by the probe's DATA:
@ bits 7:0 the case, bit 8 CCR.UNALIGN_TRP, bit 9 CCR.DIV_0_TRP, bit 10 the
@ FPU left without access. r0 holds an address 2 bytes past a word, r1 is 0.
@ A case that runs marks 'N' and its result.
    .include "program.inc"
    .equ SCB_CCR, 0xE000ED14
    .equ STKALIGN, 1 << 9
func reset
    ldr r4, =PROBE
    ldr r5, [r4, #PROBE_DATA]
    ubfx r1, r5, #8, #2
    lsls r1, r1, #3                 @ UNALIGN_TRP bit 3, DIV_0_TRP bit 4
    orr r1, r1, #STKALIGN
    ldr r0, =SCB_CCR
    str r1, [r0]
    tst r5, #1 << 10
    bne 1f
    enable_fpu
1:  ldr r0, =scratch + 2
    movs r1, #0
    movs r2, #7
    uxtb r6, r5
    adr r7, case_0
    add r7, r7, r6, lsl #3          @ 8 bytes a case
    orr r7, r7, #1
    bx r7
    .balign 8
    .macro case n, insn:vararg
    .balign 8
    .global case_\n
case_\n:
    \insn
    b ran
    .endm
    case 0, ldrd r2, r3, [r0]
    case 1, strd r2, r3, [r0]
    case 2, ldm r0!, {r2, r3}
    case 3, stmdb r0, {r2, r3}
    case 4, ldr r2, [r0]
    case 5, ldrh r2, [r0, #1]
    case 6, str r2, [r0, r1]
    case 7, sdiv r2, r2, r1
    case 8, udiv r2, r2, r1
    case 9, vldr s0, [r0]
    case 10, vmov s0, r2
    case 11, ldrex r2, [r0]
ran:
    movs r3, #'N'
    str r3, [r4, #PROBE_MARK]
    str r2, [r4, #PROBE_MARK]
done:
    b done
endfunc reset
    .ltorg
    .bss
    .balign 4
scratch:
    .space 16
    recording_hard_fault_handler
    vector_table
