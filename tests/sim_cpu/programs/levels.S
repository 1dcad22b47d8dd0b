@ A level-sensitive line still high at the return pends its IRQ again: the
@ handler runs until its third entry lowers the line.
    .include "program.inc"
    .bss
count:
    .space 4
func reset
    ldr r4, =PROBE
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    str r1, [r4, #PROBE_RAISE]
    b back
back:
    movs r0, #'T'
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

func irq0_handler
    ldr r0, =PROBE
    ldr r2, =count
    ldr r1, [r2]
    adds r1, #1
    str r1, [r2]
    str r1, [r0, #PROBE_MARK]
    cmp r1, #3
    bne 1f
    movs r1, #1
    str r1, [r0, #PROBE_LOWER]
1:  bx lr
endfunc irq0_handler
    .ltorg
    vector_table
