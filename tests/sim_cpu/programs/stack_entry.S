@ The stack watch against an interrupt whose frame goes below the stack's
@ bottom [BOTTOM, BOTTOM + 0x100): SP 100 bytes above it, a frame of 80
@ bytes, then IRQ0 raised; its 32-byte frame reaches below. The handler
@ marks 2 (it should not get that far), the thread marks 1 before.
    .include "program.inc"
    .equ BOTTOM, 0x20001000
    stack_region BOTTOM, 0x100
func reset
    ldr r4, =PROBE
    ldr r0, =BOTTOM + 100
    mov sp, r0
    b 1f
1:
    sub sp, #80
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    str r1, [r4, #PROBE_MARK]
    str r1, [r4, #PROBE_RAISE]
    b done
    .global done
done:
    b done
endfunc reset

    mark_and_lower irq0_handler, 2, 1
    .ltorg
    vector_table
