@ Stores to flash are ignored.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    ldr r0, =0x100
    ldr r1, =0x12345678
    str r1, [r0]
    ldr r2, [r0]
    str r2, [r4, #PROBE_MARK]
done:
    b done
endfunc reset
    .ltorg
    vector_table
