@ A store that raises irq0 in the middle of a block: the interrupt is taken
@ at the block's end, after the mark 'A', with or without a debugger's stop
@ between the two.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    b raise
raise:
    str r1, [r4, #PROBE_RAISE]
    .global after_raise
after_raise:
    movs r2, #'A'
    str r2, [r4, #PROBE_MARK]
    .global to_back
to_back:
    b back
back:
    movs r0, #'T'
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset
    mark_and_lower irq0_handler, 'I', 1
    .ltorg
    vector_table
