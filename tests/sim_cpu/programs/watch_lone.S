@ A loop whose one store is what a write watch hits: each pass counts in
@ r5, loads the probe's DATA (a peripheral access before the store in its
@ block) and stores r5 to `word`; after PASSES passes the same store comes
@ inside an IT block; with SysTick off, an exclusive increment of `word`
@ whose STREX is the one store of its block counts its attempts in r7.
@ SysTick every DATA + 1 cycles counts in r6 and marks it. At the end the
@ thread marks r5, r6 and r7.
    .include "program.inc"
    .equ PASSES, 200
    .bss
    .global word
word:
    .space 4
func reset
    systick_every_data_cycles       @ r4 = PROBE, r0 = SYST_CSR
    ldr r1, =word
    movs r5, #0
    movs r6, #0
    b loop                          @ the loop is a block of its own
loop:
    adds r5, #1
    ldr r2, [r4, #PROBE_DATA]
    .global lone
lone:
    str r5, [r1]
    .global after_lone
after_lone:
    cmp r5, #PASSES
    bne loop
    it eq
    streq r5, [r1]
    .global after_it
after_it:
    movs r2, #0
    str r2, [r0]                    @ SysTick off
    movs r7, #0
    b 1f                            @ an exclusive increment, its STREX the block's one store
1:  adds r7, #1                     @ the attempts
    ldrex r2, [r1]
    adds r2, #1
    strex r3, r2, [r1]
    .global after_strex
after_strex:
    cmp r3, #0
    bne 1b
    str r5, [r4, #PROBE_MARK]
    str r6, [r4, #PROBE_MARK]
    str r7, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func systick_handler
    adds r6, #1
    str r6, [r4, #PROBE_MARK]       @ at its own time
    bx lr
endfunc systick_handler
    .ltorg
    vector_table
