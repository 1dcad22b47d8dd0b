@ BKPT with no debugger and the debug monitor off: a debug event that
@ escalates to the hard fault (HFSR.DEBUGEVT).
    .include "program.inc"
func reset
    movs r0, #1
    .global breakpoint
breakpoint:
    bkpt #1
done:
    b done
endfunc reset
    recording_hard_fault_handler
    vector_table
