@ Thread mode made unprivileged by the SVC handler's CONTROL.nPRIV: its read
@ of CPUID is refused with a precise bus fault.
    .include "program.inc"
func reset
    svc #0
    ldr r0, =0xE000ED00
    .global scs_load
scs_load:
    ldr r1, [r0]
done:
    b done
endfunc reset

func svc_handler
    movs r0, #1                     @ nPRIV for thread mode
    msr control, r0
    bx lr
endfunc svc_handler
    .ltorg
    recording_hard_fault_handler
    vector_table
