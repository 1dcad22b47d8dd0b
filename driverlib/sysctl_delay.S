@******************************************************************************
@ sysctl_delay.S - SysCtlDelay(ui32Count): busy-waits ui32Count passes of a
@ two-instruction loop, three cycles a pass (one for the decrement, two for
@ the taken branch). The count is decremented before it is tested, so 0 runs
@ 2^32 passes. Kept in assembly so that the loop is exactly these
@ instructions whatever the compiler, and the simulator can recognise it.
@******************************************************************************

    .syntax unified
    .thumb

    .section .text.SysCtlDelay, "ax", %progbits
    .global SysCtlDelay
    .type SysCtlDelay, %function
    .thumb_func
SysCtlDelay:
    subs    r0, #1
    bne.n   SysCtlDelay
    bx      lr
    .size SysCtlDelay, . - SysCtlDelay
