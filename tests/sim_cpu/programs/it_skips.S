@ A thread loop around an IT block whose last two instructions never run
@ (their condition fails), with SysTick every DATA + 1 cycles on the system
@ clock. The SysTick handler marks the address it returns to; at the end the
@ thread marks its pass count r5 and r8 (the never-run instructions' count).
    .include "program.inc"
    .equ PASSES, 200
func reset
    systick_every_data_cycles
    movs r5, #0
    mov r8, r5
    ldr r7, =PASSES
loop:
    cmp r7, r7
    ittee eq
    addeq r5, #1
    addeq r5, #1
    addne r8, r8, #1
    addne r8, r8, #1
    subs r7, #1
    bne loop
    movs r1, #0
    str r1, [r0]                    @ SysTick off
    str r5, [r4, #PROBE_MARK]
    str r8, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

    mark_return_address systick_handler
    .ltorg
    vector_table
