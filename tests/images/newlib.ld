/*****************************************************************************
 * newlib.ld - Memory layout of the test images on newlib with semihosting.
 * newlib's start-up neither copies .data nor has a load image to copy from,
 * so .data is placed, and loaded, in SRAM directly, as a debugger loads it.
 * Preprocessed like the firmware's script: the memories come from
 * driverlib/hw/hw_memory.h.
 *****************************************************************************/

#include "driverlib/hw/hw_memory.h"

MEMORY
{
    FLASH (rx)  : ORIGIN = MEMORY_FLASH_BASE, LENGTH = MEMORY_FLASH_SIZE
    SRAM  (rwx) : ORIGIN = MEMORY_SRAM_BASE, LENGTH = MEMORY_SRAM_SIZE
}

ENTRY(NewlibReset)

SECTIONS
{
    .intvecs ORIGIN(FLASH) : { KEEP(*(.intvecs)) } > FLASH
    .text : { *(.text .text.*) KEEP(*(.init)) KEEP(*(.fini)) } > FLASH
    .rodata : ALIGN(4) { *(.rodata .rodata.*) } > FLASH
    .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH
    .init_arrays : ALIGN(4)
    {
        PROVIDE_HIDDEN(__preinit_array_start = .);
        KEEP(*(.preinit_array))
        PROVIDE_HIDDEN(__preinit_array_end = .);
        PROVIDE_HIDDEN(__init_array_start = .);
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        PROVIDE_HIDDEN(__init_array_end = .);
        PROVIDE_HIDDEN(__fini_array_start = .);
        KEEP(*(SORT(.fini_array.*)))
        KEEP(*(.fini_array))
        PROVIDE_HIDDEN(__fini_array_end = .);
    } > FLASH

    .data ORIGIN(SRAM) : ALIGN(8) { *(.data .data.*) } > SRAM
    .bss (NOLOAD) : ALIGN(8)
    {
        __bss_start__ = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(8);
        __bss_end__ = .;
    } > SRAM
    __end__ = .;
    end = .;

    /* The stack at the top of SRAM, where the vector table puts it. */
    __stack = ORIGIN(SRAM) + LENGTH(SRAM);
}
