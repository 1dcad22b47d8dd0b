@******************************************************************************
@ cpu.S - PRIMASK primitives. Each reads the old mask before changing it, so
@ the result tells whether interrupts were masked on entry.
@******************************************************************************

    .syntax unified
    .thumb

    .section .text.CPUcpsid, "ax", %progbits
    .global CPUcpsid
    .type CPUcpsid, %function
    .thumb_func
CPUcpsid:
    mrs     r0, PRIMASK
    cpsid   i
    bx      lr
    .size CPUcpsid, . - CPUcpsid

    .section .text.CPUcpsie, "ax", %progbits
    .global CPUcpsie
    .type CPUcpsie, %function
    .thumb_func
CPUcpsie:
    mrs     r0, PRIMASK
    cpsie   i
    bx      lr
    .size CPUcpsie, . - CPUcpsie

@ Every memory access before it complete (dsb), and the instructions after it
@ fetched afresh (isb): after a write to VTOR, the next exception uses the
@ new table (ARMv7-M B3.2.5).
    .section .text.CPUbarrier, "ax", %progbits
    .global CPUbarrier
    .type CPUbarrier, %function
    .thumb_func
CPUbarrier:
    dsb
    isb
    bx      lr
    .size CPUbarrier, . - CPUbarrier
