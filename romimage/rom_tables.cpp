//*****************************************************************************
// rom_tables.cpp - The routine tables of the chip ROM stand-in.
//
// The chip's ROM is not part of the firmware image. This separate image takes
// its place in the board simulator: the driver library's own routines, listed
// in a table of tables at 0x01000010 (the linker script places it), with
// slot s of table i holding routine s of that table as rom/rom.h numbers
// them. Unused words are 0.
//
// The lists are written out slot by slot: C++ has no designated array
// initialisers, and each entry must be an address constant so that the
// tables are built by the linker, not by code at run time.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "rom/rom.h"

#define ROM_ADDRESS(sym) reinterpret_cast<uintptr_t>(&(sym))

//*****************************************************************************
// Table 1: UART.
//*****************************************************************************
static const uintptr_t g_pui32ROMUARTTable[] =
{
    0,                                      // 0
    0,                                      // 1
    0,                                      // 2
    ROM_ADDRESS(UARTFIFOLevelSet),          // 3  ROM_SLOT_UARTFIFOLevelSet
    0,                                      // 4
    ROM_ADDRESS(UARTConfigSetExpClk),       // 5  ROM_SLOT_UARTConfigSetExpClk
    0,                                      // 6
    ROM_ADDRESS(UARTEnable),                // 7  ROM_SLOT_UARTEnable
    0,                                      // 8
    0,                                      // 9
    0,                                      // 10
    ROM_ADDRESS(UARTCharsAvail),            // 11 ROM_SLOT_UARTCharsAvail
    ROM_ADDRESS(UARTSpaceAvail),            // 12 ROM_SLOT_UARTSpaceAvail
    ROM_ADDRESS(UARTCharGetNonBlocking),    // 13 ROM_SLOT_UARTCharGetNonBlocking
    0,                                      // 14
    ROM_ADDRESS(UARTCharPutNonBlocking),    // 15 ROM_SLOT_UARTCharPutNonBlocking
    0,                                      // 16
    ROM_ADDRESS(UARTIntEnable),             // 17 ROM_SLOT_UARTIntEnable
    ROM_ADDRESS(UARTIntDisable),            // 18 ROM_SLOT_UARTIntDisable
    ROM_ADDRESS(UARTIntStatus),             // 19 ROM_SLOT_UARTIntStatus
    ROM_ADDRESS(UARTIntClear),              // 20 ROM_SLOT_UARTIntClear
};

//*****************************************************************************
// Table 13: system control.
//*****************************************************************************
static const uintptr_t g_pui32ROMSysCtlTable[] =
{
    0,                                      // 0
    0,                                      // 1
    0,                                      // 2
    0,                                      // 3
    ROM_ADDRESS(SysCtlPeripheralPresent),   // 4  ROM_SLOT_SysCtlPeripheralPresent
    0,                                      // 5
    ROM_ADDRESS(SysCtlPeripheralEnable),    // 6  ROM_SLOT_SysCtlPeripheralEnable
};

//*****************************************************************************
// Table 14: interrupt controller.
//*****************************************************************************
static const uintptr_t g_pui32ROMInterruptTable[] =
{
    ROM_ADDRESS(IntEnable),                 // 0  ROM_SLOT_IntEnable
    ROM_ADDRESS(IntMasterEnable),           // 1  ROM_SLOT_IntMasterEnable
    ROM_ADDRESS(IntMasterDisable),          // 2  ROM_SLOT_IntMasterDisable
    ROM_ADDRESS(IntDisable),                // 3  ROM_SLOT_IntDisable
};

#define ROM_NUM_ENTRIES(pui32Table) (sizeof(pui32Table) / sizeof((pui32Table)[0]))

static_assert(ROM_NUM_ENTRIES(g_pui32ROMUARTTable) == ROM_NUM_UART_SLOTS &&
                  ROM_NUM_ENTRIES(g_pui32ROMSysCtlTable) == ROM_NUM_SYSCTL_SLOTS &&
                  ROM_NUM_ENTRIES(g_pui32ROMInterruptTable) == ROM_NUM_INTERRUPT_SLOTS,
              "every table has the chip's number of slots");

//*****************************************************************************
// The table of tables: word i holds the address of table i.
//*****************************************************************************
extern "C" {
extern const uintptr_t g_pui32ROMAPITable[ROM_NUM_TABLES];

__attribute__((section(".rom_apitable"), used))
const uintptr_t g_pui32ROMAPITable[ROM_NUM_TABLES] =
{
    0,                                      // 0
    ROM_ADDRESS(g_pui32ROMUARTTable),       // 1  ROM_TABLE_UART
    0,                                      // 2
    0,                                      // 3
    0,                                      // 4
    0,                                      // 5
    0,                                      // 6
    0,                                      // 7
    0,                                      // 8
    0,                                      // 9
    0,                                      // 10
    0,                                      // 11
    0,                                      // 12
    ROM_ADDRESS(g_pui32ROMSysCtlTable),     // 13 ROM_TABLE_SYSCTL
    ROM_ADDRESS(g_pui32ROMInterruptTable),  // 14 ROM_TABLE_INTERRUPT
    0,                                      // 15
};
}
