@ A fault inside the hard fault handler cannot be taken: the core locks up.
    .include "program.inc"
func reset
    ldr r0, =0x50000000
    ldr r1, [r0]
done:
    b done
endfunc reset
func hard_fault_handler
    ldr r0, =0x50000010
    .global fault_in_handler
fault_in_handler:
    ldr r1, [r0]
    b .
endfunc hard_fault_handler
    .ltorg
    vector_table
