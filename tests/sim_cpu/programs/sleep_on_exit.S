@ SCR.SLEEPONEXIT: after its WFI the thread sleeps through every return to
@ it, until the third SysTick handler clears the bit. Marks each handler's
@ count, then 'T' from the thread.
    .include "program.inc"
    .equ SCB_SCR, 0xE000ED10
    .bss
count:
    .space 4
func reset
    ldr r0, =SCB_SCR
    movs r1, #2                     @ SLEEPONEXIT
    str r1, [r0]
    systick_every_data_cycles
    wfi
    movs r0, #'T'
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func systick_handler
    ldr r0, =PROBE
    ldr r2, =count
    ldr r1, [r2]
    adds r1, #1
    str r1, [r2]
    str r1, [r0, #PROBE_MARK]
    cmp r1, #3
    bne 1f
    ldr r2, =SCB_SCR
    movs r1, #0
    str r1, [r2]
    ldr r2, =SYST_CSR
    str r1, [r2]
1:  bx lr
endfunc systick_handler
    .ltorg
    vector_table
