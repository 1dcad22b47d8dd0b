@ PRIMASK holds a pending interrupt back until CPSIE.
    .include "program.inc"
func reset
    ldr r4, =PROBE
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]
    cpsid i
    str r1, [r4, #PROBE_RAISE]
    b 1f
1:  movs r0, #'M'
    str r0, [r4, #PROBE_MARK]       @ still masked
    cpsie i
    b 2f
2:  movs r0, #'T'
    str r0, [r4, #PROBE_MARK]
done:
    b done
endfunc reset

    mark_and_lower irq0_handler, 'I', 1
    .ltorg
    vector_table
