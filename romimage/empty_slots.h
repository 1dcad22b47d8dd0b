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

#endif /* ROMIMAGE_EMPTY_SLOTS_H */
