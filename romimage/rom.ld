/*****************************************************************************
 * rom.ld - Memory layout of the chip ROM stand-in.
 *
 * The table of tables sits near the ROM's start, where the firmware looks for
 * it; the routine tables and the routines follow.
 * Everything is read-only: a ROM routine has no RAM of its own. The build
 * runs this script through the C preprocessor: the ROM's place and size and
 * the table's address come from driverlib/hw/hw_memory.h.
 *****************************************************************************/

#include "driverlib/hw/hw_memory.h"

MEMORY
{
    ROM (rx) : ORIGIN = MEMORY_ROM_BASE, LENGTH = MEMORY_ROM_SIZE
}

/* A ROM is never entered as a program; the ELF header names its first byte. */
__rom_start = ORIGIN(ROM);
ENTRY(__rom_start)

SECTIONS
{
    /* The words ahead of the table of tables hold nothing the firmware reads.
     * They are written out so that the binary image starts at the ROM's
     * first byte. */
    .romheader ORIGIN(ROM) :
    {
        LONG(0) LONG(0) LONG(0) LONG(0)
    } > ROM

    .rom_apitable MEMORY_ROM_APITABLE :
    {
        KEEP(*(.rom_apitable))
    } > ROM

    .text :
    {
        *(.text .text.*)
    } > ROM

    .rodata : ALIGN(4)
    {
        *(.rodata .rodata.*)
    } > ROM

    /* Writable data would have no RAM to live in: collected only so that the
     * ASSERTs below see any. */
    .data :
    {
        __rom_data_start = .;
        *(.data .data.*)
        *(.bss .bss.*)
        *(COMMON)
        KEEP(*(.preinit_array* .init_array* .ctors* .fini_array* .dtors*))
        __rom_data_end = .;
    } > ROM

    /DISCARD/ :
    {
        *(.ARM.exidx* .ARM.extab* .gnu.linkonce.armexidx.*)
    }
}

ASSERT(ADDR(.rom_apitable) == MEMORY_ROM_APITABLE,
       "the table of tables must sit where the firmware reads it")
ASSERT(SIZEOF(.rom_apitable) == MEMORY_ROM_APITABLE_WORDS * 4,
       "the table of tables must have its 16 words")
ASSERT(__rom_data_end == __rom_data_start,
       "a ROM routine must not use RAM: no .data, .bss or constructors")
