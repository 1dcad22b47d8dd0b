/*****************************************************************************
 * empty_slots.h - The ROM stand-in's traps for the slots it leaves empty.
 *
 * The chip's ROM has a routine in every slot of its tables; the stand-in has
 * only those the console calls. Every other slot of its tables points at a
 * trap of its own, one `udf` in the array __rom_empty_slots
 * (empty_slots.S), so that a call through an empty slot stops at once, and
 * the board simulator, which finds the slot that points there, names it.
 * Read by C++ and by the assembler: plain numbers only.
 *****************************************************************************/

#ifndef ROMIMAGE_EMPTY_SLOTS_H
#define ROMIMAGE_EMPTY_SLOTS_H

/* The number of traps: at least one for every empty slot. */
#define ROM_EMPTY_SLOTS 16

/*
 * A table the stand-in does not provide at all is not left as 0 in the table
 * of tables (a call through it would read its slot from address 0, the
 * firmware's vector table, and jump to whatever handler sits there): its
 * entry points at a table of traps, g_sROMEmptyTable<n> for entry n, each
 * slot a trap of its own. ROM_EMPTY_TABLE_SLOTS slots each: more than any
 * table of the chip's ROM has.
 */
#define ROM_EMPTY_TABLE_SLOTS 64

#endif /* ROMIMAGE_EMPTY_SLOTS_H */
