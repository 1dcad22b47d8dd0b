@ IRQ 16, pended by software, taken through the vector table at the probe's
@ DATA (VTOR), which the test fills: its hard fault entry, and an IRQ 16
@ entry that is missing (past SRAM's end) or lacks the Thumb bit.
    .include "program.inc"
    .equ NVIC_ISPR0, 0xE000E200
func reset
    ldr r4, =PROBE
    ldr r5, [r4, #PROBE_DATA]
    ldr r0, =0xE000ED08             @ VTOR
    str r5, [r0]
    ldr r0, =NVIC_ISER0
    movs r1, #1
    lsls r1, r1, #16
    str r1, [r0]
    ldr r0, =NVIC_ISPR0
    str r1, [r0]
    b back
back:
    movs r0, #'T'
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

    mark_and_lower irq16_handler, 'I'
    .ltorg
    recording_hard_fault_handler
    vector_table
