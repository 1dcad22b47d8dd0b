@ A frame that cannot be stacked or unstacked: the process stack points
@ below SRAM. The probe's DATA: bit 0, the bus fault's handler is enabled
@ (else the fault escalates to the hard fault); bit 1, IRQ0's frame stacks,
@ and its handler moves PSP below SRAM before returning (else PSP is there
@ from the start). The fault handler marks CFSR, HFSR, whether IRQ0 is
@ pending and EXC_RETURN, clears the status, points PSP at a good frame and
@ returns; IRQ0's handler marks 'I', the thread 'T' after it.
    .include "program.inc"
    .equ NVIC_ISPR0, 0xE000E200
    .equ BAD_STACK, 0x1FFFFF00
func reset
    ldr r4, =PROBE
    ldr r5, [r4, #PROBE_DATA]
    good_frame_to back
    ldr r0, =SCB_SHCSR
    lsls r1, r5, #31
    lsrs r1, r1, #14                @ bit 0 to BUSFAULTENA (17)
    str r1, [r0]
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    ldr r0, =0x20006000
    tst r5, #2
    bne 2f
    ldr r0, =BAD_STACK
2:  msr psp, r0
    movs r0, #2                     @ SPSEL: the process stack
    msr control, r0
    isb
    str r1, [r4, #PROBE_RAISE]
    b back
    .balign 4
back:
    movs r0, #'T'
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func irq0_handler
    mark_lower 'I', 1
    ldr r1, [r0, #PROBE_DATA]
    tst r1, #2
    beq 1f
    ldr r1, =BAD_STACK
    msr psp, r1
1:  bx lr
endfunc irq0_handler

func stack_fault_handler
    ldr r0, =PROBE
    mark_and_clear_fault_status
    ldr r1, =NVIC_ISPR0
    ldr r2, [r1]
    and r2, r2, #1
    str r2, [r0, #PROBE_MARK]
    str lr, [r0, #PROBE_MARK]
    ldr r1, =GOOD_FRAME
    msr psp, r1
    bx lr
endfunc stack_fault_handler
    .set hard_fault_handler, stack_fault_handler
    .set bus_fault_handler, stack_fault_handler
    .ltorg
    vector_table
