@ A loop whose block of three adds and a `bl leaf` runs PASSES times, with
@ SysTick every DATA + 1 cycles on the system clock: interrupts taken between
@ instructions cut that block before its call.
    .include "program.inc"
    .equ PASSES, 500
func reset
    systick_every_data_cycles
    ldr r7, =PASSES
loop:
    adds r5, #1
    adds r5, #1
    adds r5, #1
    bl leaf
    subs r7, #1
    bne loop
    movs r1, #0
    str r1, [r0]                    @ SysTick off
done:
    b done
endfunc reset

func leaf
    adds r6, #1
    bx lr
endfunc leaf

func systick_handler
    bx lr
endfunc systick_handler
    .ltorg
    vector_table
