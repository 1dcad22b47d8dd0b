@ SVC enters the SVCall handler with the next instruction as return address.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    svc #1
    .global after_svc
after_svc:
    movs r0, #'T'
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func svc_handler
    ldr r0, =PROBE
    mrs r1, ipsr
    str r1, [r0, #PROBE_MARK]
    ldr r1, [sp, #24]
    str r1, [r0, #PROBE_MARK]
    bx lr
endfunc svc_handler
    .ltorg
    vector_table
