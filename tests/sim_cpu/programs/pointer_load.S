@ A peripheral read through a pointer kept in SRAM, four times: `ldr r3, [r3]`
@ loads the pointer, `ldr r0, [r3]` reads the probe through it. While the
@ read is made r3 already holds the probe's address, so the pointer load's
@ operands reach it too; only a code hook tells the two apart.
    .include "program.inc"
    .equ POINTER, 0x20001000
func reset
    ldr r2, =POINTER
    ldr r1, =PROBE
    str r1, [r2]
    movs r5, #4
    movs r6, #0
1:  mov r3, r2
    ldr r3, [r3]                    @ the pointer, from SRAM
    .global probe_read
probe_read:
    ldr r0, [r3]                    @ PROBE_DATA through it
    adds r6, r0
    subs r5, #1
    bne 1b
    str r6, [r1, #PROBE_MARK]
done:
    b done
endfunc reset
    .ltorg
    vector_table
