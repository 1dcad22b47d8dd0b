@ The stack watch: a frame that moves SP far below the stack's bottom
@ [BOTTOM, BOTTOM + 0x100) in one step, past the guarded bytes just below it,
@ and stores there; then a peripheral access.
    .include "program.inc"
    .equ BOTTOM, 0x20001000
    stack_region BOTTOM, 0x100
func reset
    ldr r4, =PROBE
    ldr r0, =BOTTOM + 8
    mov sp, r0
    sub sp, #0x200          @ 0x1f8 bytes below the bottom
    movs r0, #1
    str r0, [sp]
    str r0, [r4, #PROBE_MARK]
    movs r0, #2
    str r0, [r4, #PROBE_MARK]
    .global done
done:
    b done
endfunc reset
    .ltorg
    vector_table
