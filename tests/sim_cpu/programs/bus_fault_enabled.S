@ With SHCSR.BUSFAULTENA set, a precise bus fault enters the bus fault
@ handler itself, not the hard fault.
    .include "program.inc"
func reset
    ldr r0, =SCB_SHCSR
    ldr r1, =1 << 17
    str r1, [r0]
    ldr r0, =0x50000008
    .global bad_load
bad_load:
    ldr r1, [r0]
done:
    b done
endfunc reset
    .ltorg
    recording_hard_fault_handler bus_fault_handler
    vector_table
