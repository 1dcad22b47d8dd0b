/*****************************************************************************
 * rom.ld - Memory layout of the chip ROM stand-in.
 *
 * 64 KiB of ROM at 0x01000000. The table of tables sits at 0x01000010, where
 * the firmware looks for it; the routine tables and the routines follow.
 * Everything is read-only: a ROM routine has no RAM of its own.
 *****************************************************************************/

MEMORY
{
    ROM (rx) : ORIGIN = 0x01000000, LENGTH = 64K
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

    .rom_apitable 0x01000010 :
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

ASSERT(ADDR(.rom_apitable) == 0x01000010,
       "the table of tables must sit at 0x01000010, where the firmware reads it")
ASSERT(SIZEOF(.rom_apitable) == 16 * 4,
       "the table of tables must have 16 words")
ASSERT(__rom_data_end == __rom_data_start,
       "a ROM routine must not use RAM: no .data, .bss or constructors")
