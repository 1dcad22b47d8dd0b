/*****************************************************************************
 * vandrel.ld - Memory layout of the firmware image.
 *
 * Flash: the vector table, code, constants and the load image of .data.
 * SRAM: .bss, the stack (VANDREL_STACK_SIZE bytes, 512 unless the build
 * says otherwise: vandrel_add_firmware's STACK_SIZE), .data.
 *
 * The ASSERTs at the end refuse an image that the hardware or the run-time
 * start-up (c_int00.S) could not run. The build runs this script through the
 * C preprocessor: the chip's memories come from driverlib/hw/hw_memory.h.
 *****************************************************************************/

#include "driverlib/hw/hw_memory.h"
#include "driverlib/hw/hw_ints.h"

MEMORY
{
    FLASH (rx)  : ORIGIN = MEMORY_FLASH_BASE, LENGTH = MEMORY_FLASH_SIZE
    SRAM  (rwx) : ORIGIN = MEMORY_SRAM_BASE, LENGTH = MEMORY_SRAM_SIZE
}

/* The core starts at the reset vector; the ELF entry says the same for
 * debuggers and the simulator. */
ENTRY(ResetISR)

/* The stack region: VANDREL_STACK_SIZE bytes. __STACK_TOP, the initial stack
 * pointer in entry 0 of the vector table, may be any writable SRAM address,
 * since no code runs on the stack it gives; it is the region's base plus
 * 4 KiB. */
#ifndef VANDREL_STACK_SIZE
#define VANDREL_STACK_SIZE 512
#endif
__STACK_SIZE = VANDREL_STACK_SIZE;

SECTIONS
{
    /* The core reads the vector table at address 0 (the offset register is
     * never written); NUM_INTERRUPTS entries of 4 bytes. */
    .intvecs ORIGIN(FLASH) :
    {
        KEEP(*(.intvecs))
    } > FLASH

    .text :
    {
        *(.text .text.*)
    } > FLASH

    .rodata : ALIGN(4)
    {
        *(.rodata .rodata.*)

        /* Constructor and destructor lists: the start-up runs none and
         * nothing is ever torn down; collected here only so that the ASSERT
         * below sees any. */
        __init_lists_start = .;
        KEEP(*(.preinit_array*))
        KEEP(*(.init_array*))
        KEEP(*(.ctors*))
        KEEP(*(.fini_array*))
        KEEP(*(.dtors*))
        __init_lists_end = .;
    } > FLASH

    /* Zero-initialised variables, first in SRAM. Word-aligned ends: the
     * start-up clears a word at a time. */
    .bss ORIGIN(SRAM) (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > SRAM

    /* The main stack, above .bss, nothing loaded. Both ends on 8 bytes, as
     * the procedure-call standard wants the stack pointer at a call. */
    .stack (NOLOAD) : ALIGN(8)
    {
        __stack = .;
        . += __STACK_SIZE;
        __STACK_END = .;
    } > SRAM

    /* Initialised variables, above the stack; their load image follows the
     * constants in flash and the start-up copies it a word at a time. */
    .data : ALIGN(4)
    {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > SRAM AT > FLASH
    __data_load = LOADADDR(.data);

    __STACK_TOP = __stack + 0x1000;

    /* No unwinder runs: the firmware is built without exceptions. */
    /DISCARD/ :
    {
        *(.ARM.exidx* .ARM.extab* .gnu.linkonce.armexidx.*)
    }
}

/* What the hardware forces. */
ASSERT(ADDR(.intvecs) == 0,
       "the vector table must sit at address 0, where the core reads it")
ASSERT(SIZEOF(.intvecs) == NUM_INTERRUPTS * 4,
       "the vector table must have exactly one entry per exception")
ASSERT(DEFINED(g_pfnVectors) && g_pfnVectors == 0,
       "g_pfnVectors must be the vector table at address 0")
ASSERT(__STACK_SIZE > 0 && __STACK_SIZE % 8 == 0,
       "ERROR(vandrel): the stack size (STACK_SIZE of vandrel_add_firmware) must be a positive multiple of 8 bytes")
ASSERT(__stack % 8 == 0 && __STACK_END % 8 == 0,
       "BUG(vandrel): the stack region must be 8-byte aligned at both ends")
ASSERT(__STACK_END - __stack == __STACK_SIZE,
       "BUG(vandrel): the stack region must be exactly __STACK_SIZE bytes")
ASSERT(__STACK_END <= ORIGIN(SRAM) + LENGTH(SRAM),
       "ERROR(vandrel): .bss and the stack do not fit in SRAM: a smaller STACK_SIZE or fewer variables")
ASSERT(__STACK_TOP >= ORIGIN(SRAM) && __STACK_TOP <= ORIGIN(SRAM) + LENGTH(SRAM),
       "the initial stack pointer __STACK_TOP must be a writable SRAM address")
ASSERT(__STACK_TOP % 4 == 0,
       "__STACK_TOP must be word-aligned: the core ignores bits 1:0 of the initial stack pointer")

/* What the run-time start-up relies on. */
ASSERT(__bss_start % 4 == 0 && __bss_end % 4 == 0,
       ".bss must be word-aligned at both ends: it is cleared a word at a time")
ASSERT(__data_start % 4 == 0 && __data_end % 4 == 0 && __data_load % 4 == 0,
       ".data and its load image must be word-aligned: it is copied a word at a time")
ASSERT(__init_lists_end == __init_lists_start,
       "static constructors or destructors found: the start-up runs none, so none may exist")
