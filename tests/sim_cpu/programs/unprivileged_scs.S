@ Thread mode made unprivileged (CONTROL.nPRIV), by the SVC handler when the
@ probe's DATA is 0, by the thread's own MSR otherwise: its read of CPUID is
@ refused with a precise bus fault.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    ldr r0, =0xE000ED00
    ldr r1, [r0]                    @ privileged: the block is mapped now
    ldr r2, [r4, #PROBE_DATA]
    cbnz r2, 1f
    svc #0
    b 2f
1:  movs r3, #1
    msr control, r3
    isb
2:  ldr r0, =0xE000ED00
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
