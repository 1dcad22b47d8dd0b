@ The probe answers while clocked; its clock goes off, and the next load from
@ it (after a block boundary) is a precise bus fault.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    .global first_load
first_load:
    ldr r0, [r4, #PROBE_DATA]
    movs r1, #0
    str r1, [r4, #PROBE_GATE]       @ clock off
    b 1f
1:
    .global second_load
second_load:
    ldr r0, [r4, #PROBE_DATA]
done:
    b done
endfunc reset
    .ltorg
    recording_hard_fault_handler
    vector_table
