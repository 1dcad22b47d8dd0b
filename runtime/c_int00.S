//*****************************************************************************
// c_int00.S - The run-time start-up: from reset to main.
//
// ResetISR branches here with the stack pointer at __STACK_TOP. Nothing here
// touches the stack until step 2 has moved it into the stack region. The
// steps run in this order:
//
//   1. full access to the floating-point unit
//   2. the main stack pointer at the top of the stack region
//   3. .bss zeroed, .data copied from its load image in flash
//   4. main called
//   5. should main return, an endless loop
//
// There are no constructors, copy tables or argument block: the linker script
// refuses an image that would need them.
//*****************************************************************************

        .syntax unified
        .thumb

// The coprocessor access control register, whose CP10 and CP11 fields give
// access to the floating-point unit.
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"

        .section .text._c_int00, "ax", %progbits
        .global _c_int00
        .type   _c_int00, %function
        .thumb_func
_c_int00:
        // 1. The floating-point unit: the hard-float ABI passes arguments in
        //    its registers, so it must be on before the first call.
        ldr     r0, =NVIC_BASE + NVIC_O_CPACR
        ldr     r1, [r0]
        orr     r1, r1, #NVIC_CPACR_FPU_FULL
        str     r1, [r0]
        dsb                             // the write completes ...
        isb                             // ... before any FP instruction

        // 2. The main stack pointer: the end of the stack region, aligned
        //    down to 8 bytes as the procedure-call standard wants.
        ldr     r0, =__stack
        ldr     r1, =__STACK_SIZE
        add     r0, r0, r1
        bic     r0, r0, #7
        msr     msp, r0

        // 3a. .bss zeroed, a word at a time (the linker script keeps both
        //     ends word-aligned).
        ldr     r0, =__bss_start
        ldr     r1, =__bss_end
        movs    r2, #0
1:      cmp     r0, r1
        bhs     2f
        str     r2, [r0], #4
        b       1b
2:
        // 3b. .data copied from its load image in flash, a word at a time.
        ldr     r0, =__data_start
        ldr     r1, =__data_end
        ldr     r2, =__data_load
3:      cmp     r0, r1
        bhs     4f
        ldr     r3, [r2], #4
        str     r3, [r0], #4
        b       3b
4:
        // 4. The application. It takes no arguments.
        bl      main

        // 5. The exit path: main is not meant to return; if it does, the
        //    processor stays here.
5:      b       5b

        .size   _c_int00, . - _c_int00
        .ltorg
