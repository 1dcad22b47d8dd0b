@ A thread loop around an IT block, with SysTick every DATA + 1 cycles on
@ the system clock. The loop counts its passes in r5 (the IT block's two
@ `eq` instructions, always run) and r8 (its `ne` one, never); SysTick
@ counts in r6. At the end the thread marks r5, r8, SP and r6.
    .include "program.inc"
    .equ SYST_CSR, 0xE000E010
    .equ SYST_RVR, 0xE000E014
    .equ SYST_CVR, 0xE000E018
    .equ PASSES, 2000
func reset
    ldr r4, =PROBE
    ldr r1, [r4, #PROBE_DATA]
    ldr r0, =SYST_CSR
    str r1, [r0, #SYST_RVR - SYST_CSR]
    str r1, [r0, #SYST_CVR - SYST_CSR]
    movs r1, #7                     @ ENABLE, TICKINT, CLKSOURCE: the system clock
    str r1, [r0]
    movs r5, #0
    movs r6, #0
    mov r8, r5
    ldr r7, =PASSES
loop:
    cmp r7, r7
    itte eq
    addeq r5, #1
    addeq r5, #1
    addne r8, r8, #1
    subs r7, #1
    bne loop
    movs r1, #0
    str r1, [r0]                    @ SysTick off
    str r5, [r4, #PROBE_MARK]
    str r8, [r4, #PROBE_MARK]
    mov r1, sp
    str r1, [r4, #PROBE_MARK]
    str r6, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func systick_handler
    adds r6, #1
    bx lr
endfunc systick_handler
    .ltorg
    vector_table
