@ The stack watch with unprivileged thread code: the main stack well inside
@ its region [BOTTOM, BOTTOM + 0x100), the thread drops privilege and
@ touches the probe (after which the run loop looks at MSP), then idles.
    .include "program.inc"
    .equ BOTTOM, 0x20001000
    stack_region BOTTOM, 0x100
func reset
    ldr r4, =PROBE
    ldr r0, =BOTTOM + 0x100
    mov sp, r0
    movs r0, #1                     @ nPRIV
    msr control, r0
    isb
    str r0, [r4, #PROBE_MARK]
    movs r0, #2
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset
    .ltorg
    vector_table
