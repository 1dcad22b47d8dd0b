@ PRIMASK does not hold back the hard fault.
    .include "program.inc"
func reset
    cpsid i
    ldr r0, =0x50000004
    .global bad_load
bad_load:
    str r0, [r0]
done:
    b done
endfunc reset
    .ltorg
    recording_hard_fault_handler
    vector_table
