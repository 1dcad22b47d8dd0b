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
__rom_empty_slots_end:
