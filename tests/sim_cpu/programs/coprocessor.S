@ Instructions for coprocessors the core lacks, selected by the probe's
@ DATA: 0 an MCR to p0, 1 a CDP2 to p12. Each is a NOCP usage fault.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    ldr r0, [r4, #PROBE_DATA]
    cbnz r0, 1f
    .global mcr_p0
mcr_p0:
    mcr p0, 0, r0, c0, c0, 0
    b done
1:
    .global cdp2_p12
cdp2_p12:
    cdp2 p12, 0, c0, c0, c0, 0
done:
    b done
endfunc reset
    .ltorg
    recording_hard_fault_handler
    vector_table
