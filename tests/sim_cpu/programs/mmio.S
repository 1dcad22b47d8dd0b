@ Peripheral accesses of each kind, at known instructions and cycles.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    movs r0, #0x5A
    movs r1, #0xA5
    .global store_data
store_data:                         @ cycle 3
    str r0, [r4, #PROBE_DATA]
    .global load_data
load_data:                          @ cycle 4
    ldr r2, [r4, #PROBE_DATA]
    str r2, [r4, #PROBE_MARK]       @ echoes what the load got
    .global store_byte
store_byte:
    strb r1, [r4, #PROBE_MARK + 1]  @ a narrow store: read-merge-write of the word
    ldr r3, =0xE000ED00             @ CPUID, through the system control space
    ldr r3, [r3]
    str r3, [r4, #PROBE_MARK]
done:
    b done
endfunc reset
    .ltorg
    vector_table
