@ Stores around two watched words, each the first or last of its 1 KiB page:
@ eight words stored next to the first, a function on its page run,
@ rewritten by a store and run again (each marks what it returns), then a
@ word stored from the page before into the first (`into`) and one from
@ the last into the page after (`out_of`), each marked after.
    .include "program.inc"
    .bss
    .balign 1024
before:
    .space 1020
tail:
    .space 4                        @ the last word of the page before
    .global first_word
first_word:
    .space 4
    .global neighbours
neighbours:
    .space 8 * 4
    .global function
function:
    .space 4
    .space 1024 - 4 - 8 * 4 - 4 - 4
    .global last_word
last_word:
    .space 4
after:
    .space 4                        @ the first word of the page after
func reset
    ldr r4, =PROBE
    ldr r1, =neighbours
    movs r0, #0
1:  adds r0, #1
    str r0, [r1], #4
    cmp r0, #8
    bne 1b
    ldr r1, =function
    ldr r2, =0x47702001             @ movs r0, #1; bx lr
    str r2, [r1]
    adds r3, r1, #1
    blx r3
    str r0, [r4, #PROBE_MARK]
    movs r2, #2
    strb r2, [r1]                   @ movs r0, #2
    blx r3
    str r0, [r4, #PROBE_MARK]
    ldr r3, =0xA1B2C3D4
    ldr r2, =tail + 2
    .global into
into:
    str r3, [r2]
    .global after_into
after_into:
    str r3, [r4, #PROBE_MARK]
    ldr r2, =last_word + 2
    .global out_of
out_of:
    str r3, [r2]
    .global after_out_of
after_out_of:
    str r2, [r4, #PROBE_MARK]
    .global done
done:
    b done
endfunc reset
    .ltorg
    vector_table
