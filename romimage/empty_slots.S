//*****************************************************************************
// empty_slots.S - The traps for the ROM stand-in's empty slots (see
// empty_slots.h): ROM_EMPTY_SLOTS undefined instructions, each a slot's own.
// Without the board simulator's watch, a call through an empty slot is an
// undefined-instruction usage fault at its trap, never a jump to address 0.
//*****************************************************************************

#include "romimage/empty_slots.h"

        .syntax unified
        .thumb

        .section .text.rom_empty_slots, "ax", %progbits
        .balign 2
        .global __rom_empty_slots
        .global __rom_empty_slots_end
__rom_empty_slots:
        .rept   ROM_EMPTY_SLOTS
        udf     #0
        .endr
        // The traps of the tables the stand-in does not provide: one run of
        // ROM_EMPTY_TABLE_SLOTS per such entry of the table of tables.
        .irp    table, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15
__rom_empty_table_traps\table:
        .rept   ROM_EMPTY_TABLE_SLOTS
        udf     #0
        .endr
        .endr
__rom_empty_slots_end:

        // The tables themselves: slot s of g_sROMEmptyTable<n> is its trap's
        // address in Thumb state. Each is an object of its own size, which
        // the board simulator reads to name the slot.
        .section .rodata.rom_empty_tables, "a", %progbits
        .balign 4
        .irp    table, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15
        .global g_sROMEmptyTable\table
        .type   g_sROMEmptyTable\table, %object
        .size   g_sROMEmptyTable\table, 4 * ROM_EMPTY_TABLE_SLOTS
g_sROMEmptyTable\table:
        .set    slot, 0
        .rept   ROM_EMPTY_TABLE_SLOTS
        .word   __rom_empty_table_traps\table + 2 * slot + 1
        .set    slot, slot + 1
        .endr
        .endr
