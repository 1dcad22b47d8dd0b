@ The trace blocks from unprivileged code. Privileged, the ITM is set up:
@ TRCENA, unlocked, ITMENA, every port enabled, ports 8..15 kept privileged
@ (TPR bit 1). Unprivileged (CONTROL.nPRIV by its own MSR), the thread then
@ writes 'a' to port 0 (goes out), 'b' to port 8 (dropped), clears TER
@ (ignored), marks what it reads of TCR (0), writes 'c' to port 0 (still
@ enabled) and reads DWT_CTRL: a precise bus fault.
    .include "program.inc"
    .equ DEMCR, 0xE000EDFC
    .equ ITM, 0xE0000000
    .equ ITM_TER, 0xE0000E00
    .equ ITM_TPR, 0xE0000E40
    .equ ITM_TCR, 0xE0000E80
    .equ ITM_LAR, 0xE0000FB0
    .equ DWT_CTRL, 0xE0001000
func reset
    ldr r4, =PROBE
    ldr r0, =DEMCR
    ldr r1, =1 << 24                @ TRCENA
    str r1, [r0]
    ldr r0, =ITM_LAR
    ldr r1, =0xC5ACCE55
    str r1, [r0]
    ldr r0, =ITM_TCR
    movs r1, #1                     @ ITMENA
    str r1, [r0]
    ldr r0, =ITM_TPR
    movs r1, #2                     @ ports 8..15: privileged only
    str r1, [r0]
    ldr r0, =ITM_TER
    mov r1, #-1
    str r1, [r0]
    ldr r3, =DWT_CTRL
    ldr r1, [r3]                    @ privileged: the DWT is mapped now
    movs r1, #1
    msr control, r1
    isb
    ldr r0, =ITM
    movs r1, #'a'
    strb r1, [r0]
    movs r1, #'b'
    strb r1, [r0, #32]              @ port 8
    ldr r2, =ITM_TER
    movs r1, #0
    str r1, [r2]
    ldr r2, =ITM_TCR
    ldr r1, [r2]
    str r1, [r4, #PROBE_MARK]
    movs r1, #'c'
    strb r1, [r0]
    .global dwt_load
dwt_load:
    ldr r1, [r3]
done:
    b done
endfunc reset
    .ltorg
    recording_hard_fault_handler
    vector_table
