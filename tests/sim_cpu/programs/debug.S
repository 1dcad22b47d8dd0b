@ A loop for the debugger's run control: each pass marks its count, stores
@ it to `counter` in SRAM and loads it back; three passes, then `done`.
@ Every instruction the tests stop at has a label.
    .include "program.inc"
    .bss
    .global counter
counter:
    .space 4
func reset
    ldr r4, =PROBE
    ldr r1, =counter
    .global first
first:
    movs r0, #0
    .global loop
loop:
    adds r0, #1
    .global mark
mark:
    str r0, [r4, #PROBE_MARK]
    .global store
store:
    str r0, [r1]
    .global after_store
after_store:
    ldr r2, [r1]
    .global after_load
after_load:
    cmp r0, #3
    bne loop
    .global done
done:
    b done
endfunc reset
    .ltorg
    vector_table
