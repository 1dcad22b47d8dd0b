@ A trap set after the code it applies to has run: a victim function runs
@ once, then CCR or CPACR changes, then it runs again and must fault. The
@ probe's DATA: bits 7:0 the case (0 UDIV by 0 after DIV_0_TRP, 1 VMOV
@ after CPACR = 0, 2 an unaligned LDR after UNALIGN_TRP); bit 8, the change
@ and the instruction follow each other instead (same_N: the store, the
@ barriers, the instruction). Marks 'N' if nothing faulted.
    .include "program.inc"
    .equ SCB_CCR, 0xE000ED14
    .equ STKALIGN, 1 << 9
    .equ DIV_0_TRP, 1 << 4
    .equ UNALIGN_TRP, 1 << 3
func reset
    ldr r4, =PROBE
    ldr r5, [r4, #PROBE_DATA]
    enable_fpu
    uxtb r3, r5
    adr r6, settings
    add r6, r6, r3, lsl #3          @ 8 bytes a case: register, value
    ldr r7, [r6, #4]
    ldr r6, [r6]
    ldr r0, =scratch + 2
    movs r1, #0
    movs r2, #7
    tst r5, #1 << 8
    bne same_block
    adr r8, victim_0
    add r8, r8, r3, lsl #3
    orr r8, r8, #1
    blx r8                          @ runs once, untrapped
    str r7, [r6]
    dsb
    isb
    blx r8                          @ now trapped
    b ran
same_block:
    adr r8, same_0
    add r8, r8, r3, lsl #4
    orr r8, r8, #1
    bx r8
ran:
    movs r3, #'N'
    str r3, [r4, #PROBE_MARK]
done:
    b done

    .balign 8
settings:
    .word SCB_CCR, STKALIGN | DIV_0_TRP
    .word SCB_CPACR, 0
    .word SCB_CCR, STKALIGN | UNALIGN_TRP

    .macro victim n, insn:vararg
    .balign 8
    .global victim_\n
victim_\n:
    \insn
    bx lr
    .endm
    victim 0, udiv r2, r2, r1
    victim 1, vmov s0, r2
    victim 2, ldr.w r2, [r0]

    .macro same n, insn:vararg
    .balign 16
same_\n:
    str r7, [r6]
    dsb
    isb
    .global same_insn_\n
same_insn_\n:
    \insn
    b ran
    .endm
    same 0, udiv r2, r2, r1
    same 1, vmov s0, r2
    same 2, ldr.w r2, [r0]
endfunc reset
    .ltorg
    .bss
    .balign 4
scratch:
    .space 16
    recording_hard_fault_handler
    vector_table
