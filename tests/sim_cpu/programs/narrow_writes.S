@ Byte stores to registers written one to clear: CFSR holds a usage fault
@ (UNALIGNED, in UFSR) and a bus fault (PRECISERR, BFARVALID, in BFSR), each
@ taken by its own handler, which steps over the faulting load; a byte of
@ ones to BFSR must leave UFSR. Then IRQ 0 and IRQ 8 are enabled, and a byte
@ store to ICER0's second byte disables IRQ 8 alone. Marks: CFSR before and
@ after, ISER0 before and after.
    .include "program.inc"
    .equ SCB_CCR, 0xE000ED14
    .equ NVIC_ICER0, 0xE000E180
func reset
    ldr r4, =PROBE
    ldr r0, =SCB_SHCSR
    ldr r1, =(1 << 17) | (1 << 18)  @ BUSFAULTENA, USGFAULTENA
    str r1, [r0]
    ldr r0, =SCB_CCR
    ldr r1, =(1 << 9) | (1 << 3)    @ STKALIGN, UNALIGN_TRP
    str r1, [r0]
    dsb
    isb
    ldr r0, =scratch + 2
    ldr.w r1, [r0]                  @ UsageFault UNALIGNED
    ldr r0, =0x50000000
    ldr.w r1, [r0]                  @ BusFault PRECISERR
    ldr r0, =SCB_CFSR
    ldr r1, [r0]
    str r1, [r4, #PROBE_MARK]
    movs r1, #0xFF
    strb r1, [r0, #1]               @ clears BFSR only
    ldr r1, [r0]
    str r1, [r4, #PROBE_MARK]
    ldr r0, =NVIC_ISER0
    ldr r1, =0x101
    str r1, [r0]
    ldr r1, [r0]
    str r1, [r4, #PROBE_MARK]
    ldr r0, =NVIC_ICER0
    movs r1, #1
    strb r1, [r0, #1]               @ IRQ 8 only
    ldr r0, =NVIC_ISER0
    ldr r1, [r0]
    str r1, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

@ Both faults: past the 32-bit load.
func step_over
    ldr r0, [sp, #24]
    adds r0, #4
    str r0, [sp, #24]
    bx lr
endfunc step_over
    .set bus_fault_handler, step_over
    .set usage_fault_handler, step_over
    .ltorg
    .bss
    .balign 4
scratch:
    .space 8
    vector_table
