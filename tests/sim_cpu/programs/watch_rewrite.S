@ A function in SRAM whose one store moves when the program rewrites it:
@ called with r1 at `other`, rewritten with the store first, then called
@ with r1 at `word`. Each call marks what the function returns (2, then 6).
    .include "program.inc"
    .bss
    .balign 1024
    .global word
word:
    .space 4
other:
    .space 4
    .balign 1024
function:
    .space 8
func reset
    ldr r4, =PROBE
    ldr r6, =function
    ldr r2, =0x600D2001             @ movs r0, #1; str r5, [r1]
    ldr r3, =0x47703001             @ adds r0, #1; bx lr
    strd r2, r3, [r6]
    movs r5, #7
    ldr r1, =other
    adds r7, r6, #1
    blx r7
    str r0, [r4, #PROBE_MARK]
    ldr r2, =0x2005600D             @ str r5, [r1]; movs r0, #5
    str r2, [r6]
    ldr r1, =word
    blx r7
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset
    .ltorg
    vector_table
