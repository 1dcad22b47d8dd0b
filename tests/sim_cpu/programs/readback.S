@ Registers that read back other than written or that describe the core:
@ marks MVFR0, MVFR1, the SCS's PID0..2, PID4 and CID0..3, then BASEPRI
@ after MSR BASEPRI 0xFF, after BASEPRI 0x40 and BASEPRI_MAX 0x3F, and
@ after a BASEPRI_MAX 0x70 that does not raise it.
    .include "program.inc"
    .macro mark_word address
    ldr r0, =\address
    ldr r0, [r0]
    str r0, [r4, #PROBE_MARK]
    .endm
    .macro mark_basepri
    mrs r0, basepri
    str r0, [r4, #PROBE_MARK]
    .endm
func reset
    ldr r4, =PROBE
    mark_word 0xE000EF40
    mark_word 0xE000EF44
    mark_word 0xE000EFE0
    mark_word 0xE000EFE4
    mark_word 0xE000EFE8
    mark_word 0xE000EFD0
    mark_word 0xE000EFF0
    mark_word 0xE000EFF4
    mark_word 0xE000EFF8
    mark_word 0xE000EFFC
    movs r1, #0xFF
    msr basepri, r1
    mark_basepri
    movs r1, #0x40
    msr basepri, r1
    movs r1, #0x3F
    msr basepri_max, r1
    mark_basepri
    movs r1, #0x70
    msr basepri_max, r1
    mark_basepri
    movs r1, #0
    msr basepri, r1
done:
    b done
endfunc reset
    .ltorg
    vector_table
