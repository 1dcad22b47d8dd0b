//*****************************************************************************
// rom.h - The chip ROM routine table.
//
// The chip's on-chip ROM lists its routines in a table of tables at
// 0x01000010: word i holds the address of table i, and slot s of a table holds
// the address of one routine. The console reaches every UART, system-control
// and interrupt-controller routine it uses through this table; nothing else
// does.
//
// Each table is a structure with one member per slot, so that a routine is
// called through a pointer of its own type and a wrong signature, here, in
// the ROM image or in a test fake, does not compile. Slots the console does
// not use are reserved words, 0 unless a table says otherwise; a routine's
// slot has no default, so a table that leaves one out does not compile either
// (missing-field-initializers is an error). The slot positions are the
// chip's and are pinned below.
//
// On the target the table of tables is the fixed ROM address. In the host
// build it is whatever the test fixture installs in g_psROMAPITable, so the
// same console source runs against a fake of the ROM.
//*****************************************************************************

#ifndef ROM_ROM_H
#define ROM_ROM_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "driverlib/hw/hw_memory.h"

// One slot is one address: a 32-bit word on the chip, a host pointer in the
// host build.
typedef uintptr_t tROMSlot;
#define ROM_SLOT(ui32Slot) ((ui32Slot) * sizeof(tROMSlot))

#ifndef VANDREL_HOST
static_assert(sizeof(tROMSlot) == 4u && sizeof(void (*)(void)) == 4u,
              "a ROM slot is one 32-bit word holding a routine address");
#endif

//*****************************************************************************
// Table 1: UART.
//*****************************************************************************
typedef struct tROMUARTTable
{
    tROMSlot pui32Reserved0[3] = {};
    void (*pfnUARTFIFOLevelSet)(uint32_t ui32Base, uint32_t ui32TxLevel,
                                uint32_t ui32RxLevel);
    tROMSlot ui32Reserved4 = 0;
    void (*pfnUARTConfigSetExpClk)(uint32_t ui32Base, uint32_t ui32UARTClk, uint32_t ui32Baud,
                                   uint32_t ui32Config);
    tROMSlot ui32Reserved6 = 0;
    void (*pfnUARTEnable)(uint32_t ui32Base);
    tROMSlot pui32Reserved8[3] = {};
    bool (*pfnUARTCharsAvail)(uint32_t ui32Base);
    bool (*pfnUARTSpaceAvail)(uint32_t ui32Base);
    int32_t (*pfnUARTCharGetNonBlocking)(uint32_t ui32Base);
    tROMSlot ui32Reserved14 = 0;
    bool (*pfnUARTCharPutNonBlocking)(uint32_t ui32Base, unsigned char ucData);
    tROMSlot ui32Reserved16 = 0;
    void (*pfnUARTIntEnable)(uint32_t ui32Base, uint32_t ui32IntFlags);
    void (*pfnUARTIntDisable)(uint32_t ui32Base, uint32_t ui32IntFlags);
    uint32_t (*pfnUARTIntStatus)(uint32_t ui32Base, bool bMasked);
    void (*pfnUARTIntClear)(uint32_t ui32Base, uint32_t ui32IntFlags);
}
tROMUARTTable;

static_assert(offsetof(tROMUARTTable, pfnUARTFIFOLevelSet) == ROM_SLOT(3), "UART slot 3");
static_assert(offsetof(tROMUARTTable, pfnUARTConfigSetExpClk) == ROM_SLOT(5), "UART slot 5");
static_assert(offsetof(tROMUARTTable, pfnUARTEnable) == ROM_SLOT(7), "UART slot 7");
static_assert(offsetof(tROMUARTTable, pfnUARTCharsAvail) == ROM_SLOT(11), "UART slot 11");
static_assert(offsetof(tROMUARTTable, pfnUARTSpaceAvail) == ROM_SLOT(12), "UART slot 12");
static_assert(offsetof(tROMUARTTable, pfnUARTCharGetNonBlocking) == ROM_SLOT(13),
              "UART slot 13");
static_assert(offsetof(tROMUARTTable, pfnUARTCharPutNonBlocking) == ROM_SLOT(15),
              "UART slot 15");
static_assert(offsetof(tROMUARTTable, pfnUARTIntEnable) == ROM_SLOT(17), "UART slot 17");
static_assert(offsetof(tROMUARTTable, pfnUARTIntDisable) == ROM_SLOT(18), "UART slot 18");
static_assert(offsetof(tROMUARTTable, pfnUARTIntStatus) == ROM_SLOT(19), "UART slot 19");
static_assert(offsetof(tROMUARTTable, pfnUARTIntClear) == ROM_SLOT(20), "UART slot 20");
static_assert(sizeof(tROMUARTTable) == ROM_SLOT(21), "the UART table has 21 slots");

//*****************************************************************************
// Table 13: system control.
//*****************************************************************************
typedef struct tROMSysCtlTable
{
    tROMSlot pui32Reserved0[4] = {};
    bool (*pfnSysCtlPeripheralPresent)(uint32_t ui32Peripheral);
    tROMSlot ui32Reserved5 = 0;
    void (*pfnSysCtlPeripheralEnable)(uint32_t ui32Peripheral);
}
tROMSysCtlTable;

static_assert(offsetof(tROMSysCtlTable, pfnSysCtlPeripheralPresent) == ROM_SLOT(4),
              "system-control slot 4");
static_assert(offsetof(tROMSysCtlTable, pfnSysCtlPeripheralEnable) == ROM_SLOT(6),
              "system-control slot 6");
static_assert(sizeof(tROMSysCtlTable) == ROM_SLOT(7), "the system-control table has 7 slots");

//*****************************************************************************
// Table 14: interrupt controller and the processor's interrupt mask.
//*****************************************************************************
typedef struct
{
    void (*pfnIntEnable)(uint32_t ui32Interrupt);
    // Both return true if processor interrupts were masked before the call.
    bool (*pfnIntMasterEnable)(void);
    bool (*pfnIntMasterDisable)(void);
    void (*pfnIntDisable)(uint32_t ui32Interrupt);
}
tROMInterruptTable;

static_assert(offsetof(tROMInterruptTable, pfnIntEnable) == ROM_SLOT(0), "interrupt slot 0");
static_assert(offsetof(tROMInterruptTable, pfnIntMasterEnable) == ROM_SLOT(1),
              "interrupt slot 1");
static_assert(offsetof(tROMInterruptTable, pfnIntMasterDisable) == ROM_SLOT(2),
              "interrupt slot 2");
static_assert(offsetof(tROMInterruptTable, pfnIntDisable) == ROM_SLOT(3), "interrupt slot 3");
static_assert(sizeof(tROMInterruptTable) == ROM_SLOT(4), "the interrupt table has 4 slots");

//*****************************************************************************
// The table of tables.
//*****************************************************************************
typedef struct tROMAPITable
{
    tROMSlot ui32Reserved0 = 0;
    const tROMUARTTable *psUART;
    tROMSlot pui32Reserved2[11] = {};
    const tROMSysCtlTable *psSysCtl;
    const tROMInterruptTable *psInterrupt;
    tROMSlot ui32Reserved15 = 0;
}
tROMAPITable;

static_assert(offsetof(tROMAPITable, psUART) == ROM_SLOT(1), "table 1");
static_assert(offsetof(tROMAPITable, psSysCtl) == ROM_SLOT(13), "table 13");
static_assert(offsetof(tROMAPITable, psInterrupt) == ROM_SLOT(14), "table 14");
static_assert(sizeof(tROMAPITable) == ROM_SLOT(16), "the table of tables has 16 slots");

#ifdef VANDREL_HOST
// Installed by the host test fixture.
extern const tROMAPITable *g_psROMAPITable;
#define ROM_APITABLE (g_psROMAPITable)
#else
#define ROM_APITABLE ((const tROMAPITable *)MEMORY_ROM_APITABLE)
#endif

//*****************************************************************************
// The routines, called as ordinary functions.
//*****************************************************************************
#define ROM_UARTFIFOLevelSet        (ROM_APITABLE->psUART->pfnUARTFIFOLevelSet)
#define ROM_UARTConfigSetExpClk     (ROM_APITABLE->psUART->pfnUARTConfigSetExpClk)
#define ROM_UARTEnable              (ROM_APITABLE->psUART->pfnUARTEnable)
#define ROM_UARTCharsAvail          (ROM_APITABLE->psUART->pfnUARTCharsAvail)
#define ROM_UARTSpaceAvail          (ROM_APITABLE->psUART->pfnUARTSpaceAvail)
#define ROM_UARTCharGetNonBlocking  (ROM_APITABLE->psUART->pfnUARTCharGetNonBlocking)
#define ROM_UARTCharPutNonBlocking  (ROM_APITABLE->psUART->pfnUARTCharPutNonBlocking)
#define ROM_UARTIntEnable           (ROM_APITABLE->psUART->pfnUARTIntEnable)
#define ROM_UARTIntDisable          (ROM_APITABLE->psUART->pfnUARTIntDisable)
#define ROM_UARTIntStatus           (ROM_APITABLE->psUART->pfnUARTIntStatus)
#define ROM_UARTIntClear            (ROM_APITABLE->psUART->pfnUARTIntClear)
#define ROM_SysCtlPeripheralPresent (ROM_APITABLE->psSysCtl->pfnSysCtlPeripheralPresent)
#define ROM_SysCtlPeripheralEnable  (ROM_APITABLE->psSysCtl->pfnSysCtlPeripheralEnable)
#define ROM_IntEnable               (ROM_APITABLE->psInterrupt->pfnIntEnable)
#define ROM_IntMasterEnable         (ROM_APITABLE->psInterrupt->pfnIntMasterEnable)
#define ROM_IntMasterDisable        (ROM_APITABLE->psInterrupt->pfnIntMasterDisable)
#define ROM_IntDisable              (ROM_APITABLE->psInterrupt->pfnIntDisable)

#endif // ROM_ROM_H
