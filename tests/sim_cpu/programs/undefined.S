@ An undefined instruction: a usage fault (UNDEFINSTR) taken as a hard fault.
    .include "program.inc"
func reset
    movs r0, #1
    .global undefined
undefined:
    udf #7
done:
    b done
endfunc reset
    recording_hard_fault_handler
    vector_table
