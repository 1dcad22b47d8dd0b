@ The stack watch against a firmware variable right below the stack that
@ takes thousands of stores while the stack is shallow (the guard is given
@ up), then a push below the bottom, seen by SP after the next peripheral
@ access.
    .include "program.inc"
    .equ BOTTOM, 0x20001000
    stack_region BOTTOM, 0x100
func reset
    ldr r4, =PROBE
    ldr r0, =BOTTOM + 0x80
    mov sp, r0
    ldr r1, =BOTTOM - 4
    ldr r2, =5000
1:
    str r2, [r1]
    subs r2, #1
    bne 1b
    sub sp, #0x7c           @ 4 bytes above the bottom
    movs r0, #1
    str r0, [r4, #PROBE_MARK]
    b 2f
2:
    .global push
push:
    push {r0-r3}
    b 3f
3:
    movs r0, #2
    str r0, [r4, #PROBE_MARK]
    .global done
done:
    b done
endfunc reset
    .ltorg
    vector_table
