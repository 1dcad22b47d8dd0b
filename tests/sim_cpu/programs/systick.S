@ SysTick on the clock the probe's DATA selects (bit 2: CLKSOURCE, 1 the
@ system clock) with the reload in DATA's bits 31:8: every SysTick exception
@ marks its count; the thread idles.
    .include "program.inc"
    .equ SYST_CSR, 0xE000E010
    .equ SYST_RVR, 0xE000E014
    .equ SYST_CVR, 0xE000E018
func reset
    ldr r4, =PROBE
    ldr r5, [r4, #PROBE_DATA]
    ldr r0, =SYST_CSR
    lsrs r1, r5, #8
    str r1, [r0, #SYST_RVR - SYST_CSR]
    str r1, [r0, #SYST_CVR - SYST_CSR]  @ any value: clears the count
    movs r1, #4
    ands r1, r5
    adds r1, #3                     @ ENABLE, TICKINT
    str r1, [r0]
    movs r6, #0
done:
    b done
endfunc reset

func systick_handler
    ldr r0, =PROBE
    adds r6, #1
    str r6, [r0, #PROBE_MARK]
    bx lr
endfunc systick_handler
    .ltorg
    vector_table
