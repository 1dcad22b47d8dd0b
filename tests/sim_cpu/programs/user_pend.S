@ CCR.USERSETMPEND lets unprivileged code write STIR, and nothing else of
@ the system control space: the thread, unprivileged by its own MSR, pends
@ IRQ0 through STIR (its handler marks 'I'), marks 'U', then reads ICSR: a
@ precise bus fault.
    .include "program.inc"
    .equ SCB_ICSR, 0xE000ED04
    .equ SCB_CCR, 0xE000ED14
    .equ NVIC_STIR, 0xE000EF00
func reset
    ldr r4, =PROBE
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]                    @ IRQ0 enabled
    ldr r0, =SCB_CCR
    ldr r1, [r0]
    orr r1, r1, #2                  @ USERSETMPEND
    str r1, [r0]
    movs r1, #1
    msr control, r1
    isb
    ldr r0, =NVIC_STIR
    movs r1, #0
    str r1, [r0]                    @ IRQ0 pending
    dsb
    isb                             @ taken here
    movs r1, #'U'
    str r1, [r4, #PROBE_MARK]
    ldr r0, =SCB_ICSR
    .global icsr_load
icsr_load:
    ldr r1, [r0]
done:
    b done
endfunc reset

    mark_and_lower irq0_handler, 'I'
    .ltorg
    recording_hard_fault_handler
    vector_table
