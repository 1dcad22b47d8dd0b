@ A load from the address the test gives (bit 0 clear): through a bit-band
@ alias, of a word that answers or of one that does not. With bit 0 set, the
@ probe's clock goes off first.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    ldr r0, [r4, #PROBE_DATA]
    lsrs r0, r0, #1
    bcc 1f
    movs r1, #0
    str r1, [r4, #PROBE_GATE]       @ clock off
1:
    lsls r0, r0, #1
    b 2f
2:
    .global data_load
data_load:
    ldr r1, [r0]
    adds r1, #1
    str r1, [r4, #PROBE_MARK]
done:
    b done
endfunc reset
    .ltorg
    recording_hard_fault_handler
    vector_table
