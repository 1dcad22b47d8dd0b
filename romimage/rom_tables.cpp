//*****************************************************************************
// rom_tables.cpp - The routine tables of the chip ROM stand-in.
//
// The chip's ROM is not part of the firmware image. This separate image takes
// its place in the board simulator: the driver library's own routines, listed
// in a table of tables at 0x01000010 (the linker script places it) in the
// layout that rom/rom.h describes. Each routine is named at its slot, so a
// routine whose signature differs from its slot's does not compile. Every
// other slot points at a trap of its own (empty_slots.h): a call through it
// stops there, and the board simulator names the slot.
//
// Every entry is an address constant: the tables are built by the linker, not
// by code at run time.
//*****************************************************************************

#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "rom/rom.h"
#include "romimage/empty_slots.h"

//*****************************************************************************
// The traps, and trap n's address in Thumb state as a slot's word. The
// compiler folds the address into a link-time constant (the linker script
// refuses an image that would need start-up code for it).
//*****************************************************************************
extern "C" const uint16_t __rom_empty_slots[ROM_EMPTY_SLOTS];

template <unsigned N>
constexpr unsigned EmptySlotTrap()
{
    static_assert(N < ROM_EMPTY_SLOTS, "more empty slots than traps: raise ROM_EMPTY_SLOTS");
    return N;
}
// The tables of traps for the entries of the table of tables that the
// stand-in does not provide (empty_slots.S).
#define ROM_EMPTY_TABLE_DECLARE(n) extern "C" const tROMSlot g_sROMEmptyTable##n[ROM_EMPTY_TABLE_SLOTS];
ROM_EMPTY_TABLE_DECLARE(0)
ROM_EMPTY_TABLE_DECLARE(2)
ROM_EMPTY_TABLE_DECLARE(3)
ROM_EMPTY_TABLE_DECLARE(4)
ROM_EMPTY_TABLE_DECLARE(5)
ROM_EMPTY_TABLE_DECLARE(6)
ROM_EMPTY_TABLE_DECLARE(7)
ROM_EMPTY_TABLE_DECLARE(8)
ROM_EMPTY_TABLE_DECLARE(9)
ROM_EMPTY_TABLE_DECLARE(10)
ROM_EMPTY_TABLE_DECLARE(11)
ROM_EMPTY_TABLE_DECLARE(12)
ROM_EMPTY_TABLE_DECLARE(15)
#define ROM_EMPTY_TABLE(n) reinterpret_cast<tROMSlot>(g_sROMEmptyTable##n)

#define ROM_EMPTY_SLOT(n) (reinterpret_cast<tROMSlot>(&__rom_empty_slots[EmptySlotTrap<n>()]) + 1)

static const tROMUARTTable g_sROMUARTTable =
{
    .pui32Reserved0 = {ROM_EMPTY_SLOT(0), ROM_EMPTY_SLOT(1), ROM_EMPTY_SLOT(2)},
    .pfnUARTFIFOLevelSet = UARTFIFOLevelSet,
    .ui32Reserved4 = ROM_EMPTY_SLOT(3),
    .pfnUARTConfigSetExpClk = UARTConfigSetExpClk,
    .ui32Reserved6 = ROM_EMPTY_SLOT(4),
    .pfnUARTEnable = UARTEnable,
    .pui32Reserved8 = {ROM_EMPTY_SLOT(5), ROM_EMPTY_SLOT(6), ROM_EMPTY_SLOT(7)},
    .pfnUARTCharsAvail = UARTCharsAvail,
    .pfnUARTSpaceAvail = UARTSpaceAvail,
    .pfnUARTCharGetNonBlocking = UARTCharGetNonBlocking,
    .ui32Reserved14 = ROM_EMPTY_SLOT(8),
    .pfnUARTCharPutNonBlocking = UARTCharPutNonBlocking,
    .ui32Reserved16 = ROM_EMPTY_SLOT(9),
    .pfnUARTIntEnable = UARTIntEnable,
    .pfnUARTIntDisable = UARTIntDisable,
    .pfnUARTIntStatus = UARTIntStatus,
    .pfnUARTIntClear = UARTIntClear,
};

static const tROMSysCtlTable g_sROMSysCtlTable =
{
    .pui32Reserved0 = {ROM_EMPTY_SLOT(10), ROM_EMPTY_SLOT(11), ROM_EMPTY_SLOT(12), ROM_EMPTY_SLOT(13)},
    .pfnSysCtlPeripheralPresent = SysCtlPeripheralPresent,
    .ui32Reserved5 = ROM_EMPTY_SLOT(14),
    .pfnSysCtlPeripheralEnable = SysCtlPeripheralEnable,
};

static const tROMInterruptTable g_sROMInterruptTable =
{
    .pfnIntEnable = IntEnable,
    .pfnIntMasterEnable = IntMasterEnable,
    .pfnIntMasterDisable = IntMasterDisable,
    .pfnIntDisable = IntDisable,
};

//*****************************************************************************
// The table of tables, at the address the firmware reads it from.
//*****************************************************************************
extern "C" {
extern const tROMAPITable g_sROMAPITable;

__attribute__((section(".rom_apitable"), used))
const tROMAPITable g_sROMAPITable =
{
    .ui32Reserved0 = ROM_EMPTY_TABLE(0),
    .psUART = &g_sROMUARTTable,
    .pui32Reserved2 = {ROM_EMPTY_TABLE(2), ROM_EMPTY_TABLE(3), ROM_EMPTY_TABLE(4), ROM_EMPTY_TABLE(5),
                       ROM_EMPTY_TABLE(6), ROM_EMPTY_TABLE(7), ROM_EMPTY_TABLE(8), ROM_EMPTY_TABLE(9),
                       ROM_EMPTY_TABLE(10), ROM_EMPTY_TABLE(11), ROM_EMPTY_TABLE(12)},
    .psSysCtl = &g_sROMSysCtlTable,
    .psInterrupt = &g_sROMInterruptTable,
    .ui32Reserved15 = ROM_EMPTY_TABLE(15),
};
}
