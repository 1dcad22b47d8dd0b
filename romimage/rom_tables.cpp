//*****************************************************************************
// rom_tables.cpp - The routine tables of the chip ROM stand-in.
//
// The chip's ROM is not part of the firmware image. This separate image takes
// its place in the board simulator: the driver library's own routines, listed
// in a table of tables at 0x01000010 (the linker script places it) in the
// layout that rom/rom.h describes. Each routine is named at its slot, so a
// routine whose signature differs from its slot's does not compile. Reserved
// words are 0.
//
// Every entry is an address constant: the tables are built by the linker, not
// by code at run time.
//*****************************************************************************

#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "rom/rom.h"

static const tROMUARTTable g_sROMUARTTable =
{
    .pfnUARTFIFOLevelSet = UARTFIFOLevelSet,
    .pfnUARTConfigSetExpClk = UARTConfigSetExpClk,
    .pfnUARTEnable = UARTEnable,
    .pfnUARTCharsAvail = UARTCharsAvail,
    .pfnUARTSpaceAvail = UARTSpaceAvail,
    .pfnUARTCharGetNonBlocking = UARTCharGetNonBlocking,
    .pfnUARTCharPutNonBlocking = UARTCharPutNonBlocking,
    .pfnUARTIntEnable = UARTIntEnable,
    .pfnUARTIntDisable = UARTIntDisable,
    .pfnUARTIntStatus = UARTIntStatus,
    .pfnUARTIntClear = UARTIntClear,
};

static const tROMSysCtlTable g_sROMSysCtlTable =
{
    .pfnSysCtlPeripheralPresent = SysCtlPeripheralPresent,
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
    .psUART = &g_sROMUARTTable,
    .psSysCtl = &g_sROMSysCtlTable,
    .psInterrupt = &g_sROMInterruptTable,
};
}
