@ A load from an address where nothing is: a precise bus fault, taken as a
@ hard fault. The counter increments before it run once.
    .include "program.inc"
    .bss
    .global counter
counter:
    .space 4
func reset
    ldr r0, =0x50000000
    ldr r2, =counter
    ldr r1, [r2]
    adds r1, #1
    str r1, [r2]
    .global bad_load
bad_load:
    ldr r1, [r0]
    str r1, [r2]
done:
    b done
endfunc reset
    .ltorg
    recording_hard_fault_handler
    vector_table
