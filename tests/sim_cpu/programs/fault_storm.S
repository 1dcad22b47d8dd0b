@ An exception storm: the hard fault handler counts and returns to the
@ undefined instruction, which faults again, for ever.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    .global storm
storm:
    udf #7
    b storm
endfunc reset

    .bss
    .global faults
faults:
    .space 4
func hard_fault_handler
    ldr r0, =faults
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    bx lr
endfunc hard_fault_handler
    .ltorg
    vector_table
