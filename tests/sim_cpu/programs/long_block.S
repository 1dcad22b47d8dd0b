@ A thread loop whose body is one long straight block (64 adds), with
@ SysTick every DATA + 1 cycles on the system clock: the handler marks the
@ address it returns to, so each interrupt shows the instruction it came at.
    .include "program.inc"
func reset
    systick_every_data_cycles
    movs r5, #0
    ldr r7, =20
    .global body
loop:
body:
    .rept 64
    adds r5, #1
    .endr
    subs r7, #1
    bne loop
    movs r1, #0
    str r1, [r0]                    @ SysTick off
done:
    b done
endfunc reset

    mark_return_address systick_handler
    .ltorg
    vector_table
