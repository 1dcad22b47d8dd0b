//*****************************************************************************
// newlib_start.S - The vector table and reset handler of the test images on
// newlib with semihosting (rdimon.specs). The core takes the stack pointer
// from word 0 and starts at the reset vector, which gives the FPU to the code
// (newlib is built for hard float) and branches to newlib's own start-up,
// _start: it asks the host for the heap, clears .bss, reads the command line
// and calls main. Any other exception ends the run through semihosting as a
// run-time error.
//*****************************************************************************

        .syntax unified
        .thumb

#include "driverlib/hw/hw_ints.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"

        .section .intvecs, "a", %progbits
        .global NewlibVectors
NewlibVectors:
        .word   __stack                 // the top of SRAM (newlib.ld)
        .word   NewlibReset
        .rept   NUM_INTERRUPTS - 2
        .word   NewlibFault
        .endr

        .section .text.NewlibReset, "ax", %progbits
        .global NewlibReset
        .type   NewlibReset, %function
        .thumb_func
NewlibReset:
        // Full access to the floating-point unit before its first instruction.
        ldr     r0, =NVIC_BASE + NVIC_O_CPACR
        ldr     r1, [r0]
        orr     r1, r1, #NVIC_CPACR_FPU_FULL
        str     r1, [r0]
        dsb
        isb
        b       _start

        .type   NewlibFault, %function
        .thumb_func
NewlibFault:
        // SYS_EXIT with ADP_Stopped_RunTimeErrorUnknown.
        movs    r0, #0x18
        ldr     r1, =0x20023
        bkpt    #0xab
        b       .
        .ltorg
