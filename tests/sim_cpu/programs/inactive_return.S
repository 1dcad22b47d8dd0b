@ PendSV's handler clears its own active bit in SHCSR before it returns:
@ the return is an INVPC usage fault.
    .include "program.inc"
func reset
    ldr r0, =0xE000ED04             @ ICSR
    ldr r1, =1 << 28                @ PENDSVSET
    str r1, [r0]
    b .
endfunc reset

func pendsv_handler
    ldr r0, =SCB_SHCSR
    ldr r1, [r0]
    bic r1, r1, #1 << 10            @ PENDSVACT
    str r1, [r0]
    .global inactive_return
inactive_return:
    bx lr
endfunc pendsv_handler
    .ltorg
    recording_hard_fault_handler
    vector_table
