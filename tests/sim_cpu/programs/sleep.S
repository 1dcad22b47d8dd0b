@ WFE and WFI as the architecture has them, step by step (see the test):
@ SEV before WFE, WFE woken by an interrupt, the event register left set by
@ an exception return, WFI woken with PRIMASK set, and SEVONPEND waking WFE
@ on a disabled interrupt.
    .include "program.inc"
    .equ SCB_SCR, 0xE000ED10
    .equ SCR_SEVONPEND, 0x10

    .macro mark letter
    movs r0, #\letter
    str r0, [r4, #PROBE_MARK]
    .endm

func reset
    ldr r4, =PROBE
    sev                             @ sets the event register...
    wfe                             @ ...which this WFE consumes: no sleep
    mark '1'
    ldr r5, =NVIC_ISER0
    movs r1, #1
    str r1, [r5]                    @ IRQ0 enabled
    wfe                             @ sleeps until IRQ0 is pending
    mark '2'
    wfe                             @ IRQ0's return set the event register: no sleep
    mark '3'
    cpsid i
    movs r1, #3
    str r1, [r5]                    @ IRQ0 and IRQ1 enabled
    wfi                             @ IRQ1 wakes the core, but PRIMASK holds it off
    mark '4'
    cpsie i                         @ now IRQ1 is taken
    ldr r1, =SCB_SCR
    movs r2, #SCR_SEVONPEND
    str r2, [r1]
    wfe                             @ IRQ1's return set the event register: no sleep
    wfe                             @ sleeps until IRQ2, disabled, is pending
    mark '5'
done:
    b done
endfunc reset

    mark_and_lower irq0_handler, 'I', 1
    mark_and_lower irq1_handler, 'J', 2
    .ltorg
    vector_table
