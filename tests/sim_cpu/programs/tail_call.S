@ `wrapper`, called twice, ends in a tail call (b.w) to `callee`, which
@ `reset` also calls once itself; `callee` loops back to its own entry
@ once per call, which is no call.
    .include "program.inc"
func reset
    bl wrapper
    bl wrapper
    movs r0, #1
    bl callee
done:
    b done
endfunc reset

func wrapper
    movs r0, #2
    b.w callee
endfunc wrapper

func callee
    subs r0, #1
    bne callee
    bx lr
endfunc callee
    .ltorg
    vector_table
