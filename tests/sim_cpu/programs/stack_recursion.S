@ The stack watch against a recursion that goes below the stack's bottom
@ [BOTTOM, BOTTOM + 0x100) and comes back with no peripheral access on the
@ way: it starts with SP at the top, far from the bottom, and recurses as
@ deep as the probe's DATA says (8 bytes a level), then marks 2.
    .include "program.inc"
    .equ BOTTOM, 0x20001000
    stack_region BOTTOM, 0x100
func reset
    ldr r4, =PROBE
    ldr r0, =BOTTOM + 0x100
    mov sp, r0
    b 1f
1:
    movs r0, #1
    str r0, [r4, #PROBE_MARK]
    ldr r0, [r4, #PROBE_DATA]
    bl recurse
    movs r0, #2
    str r0, [r4, #PROBE_MARK]
    .global done
done:
    b done
endfunc reset

func recurse
    .global descend
descend:
    push {r4, lr}
    subs r0, #1
    beq 2f
    bl recurse
2:
    pop {r4, pc}
endfunc recurse
    .ltorg
    vector_table
