@ The stack watch: a main stack region [BOTTOM, BOTTOM + 0x100) named by the
@ symbols a firmware image's linker script gives it, with SRAM below. A
@ store just below the bottom while SP is still above it is not the stack's;
@ a push that reaches below it is.
    .include "program.inc"
    .equ BOTTOM, 0x20001000
    stack_region BOTTOM, 0x100
func reset
    ldr r4, =PROBE
    ldr r0, =BOTTOM + 8
    mov sp, r0
    ldr r1, =BOTTOM - 4
    .global below
below:
    str r0, [r1]
    movs r0, #1
    str r0, [r4, #PROBE_MARK]
    .global push
push:
    push {r0-r3}            @ 16 bytes down from BOTTOM + 8: the lowest 8 below
    b 1f                    @ the block ends here: the stop comes before the next
1:
    movs r0, #2
    str r0, [r4, #PROBE_MARK]
    .global done
done:
    b done
endfunc reset
    .ltorg
    vector_table
