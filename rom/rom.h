//*****************************************************************************
// rom.h - The chip ROM routine table.
//
// The chip's on-chip ROM lists its routines in a table of tables at
// 0x01000010: word i holds the address of table i, and slot s of a table holds
// the address of one routine. The console reaches every UART, system-control
// and interrupt-controller routine it uses through this table; nothing else
// does.
//
// On the target the table of tables is the fixed ROM address. In the host
// build it is whatever the test fixture installs in g_ppuiRomApiTable, so the
// same console source runs against a fake of the ROM.
//*****************************************************************************

#ifndef ROM_ROM_H
#define ROM_ROM_H

#include <stdbool.h>
#include <stdint.h>

// Address of the table of tables in the chip's ROM.
#define ROM_APITABLE_ADDRESS 0x01000010u

// Tables used, by their index in the table of tables.
#define ROM_TABLE_UART      1u
#define ROM_TABLE_SYSCTL    13u
#define ROM_TABLE_INTERRUPT 14u

// Slots within the UART table.
#define ROM_SLOT_UARTFIFOLevelSet       3u
#define ROM_SLOT_UARTConfigSetExpClk    5u
#define ROM_SLOT_UARTEnable             7u
#define ROM_SLOT_UARTCharsAvail         11u
#define ROM_SLOT_UARTSpaceAvail         12u
#define ROM_SLOT_UARTCharGetNonBlocking 13u
#define ROM_SLOT_UARTCharPutNonBlocking 15u
#define ROM_SLOT_UARTIntEnable          17u
#define ROM_SLOT_UARTIntDisable         18u
#define ROM_SLOT_UARTIntStatus          19u
#define ROM_SLOT_UARTIntClear           20u

// Slots within the system-control table.
#define ROM_SLOT_SysCtlPeripheralPresent 4u
#define ROM_SLOT_SysCtlPeripheralEnable  6u

// Slots within the interrupt-controller table.
#define ROM_SLOT_IntEnable        0u
#define ROM_SLOT_IntMasterEnable  1u
#define ROM_SLOT_IntMasterDisable 2u
#define ROM_SLOT_IntDisable       3u

// Number of slots the table of tables and each table have on this chip's ROM;
// the ROM image and the host fake size their tables with these.
#define ROM_NUM_TABLES         16u
#define ROM_NUM_UART_SLOTS     21u
#define ROM_NUM_SYSCTL_SLOTS   7u
#define ROM_NUM_INTERRUPT_SLOTS 4u

#ifdef VANDREL_HOST
// Installed by the host test fixture; entries are host addresses.
extern uintptr_t const *const *g_ppuiRomApiTable;
#define ROM_APITABLE (g_ppuiRomApiTable)
#else
#define ROM_APITABLE ((uintptr_t const *const *)ROM_APITABLE_ADDRESS)
#endif

// The routine in slot ui32Slot of table ui32Table, as a function of type Fn.
template <typename Fn>
static inline Fn ROMRoutine(uint32_t ui32Table, uint32_t ui32Slot)
{
    return reinterpret_cast<Fn>(ROM_APITABLE[ui32Table][ui32Slot]);
}

//*****************************************************************************
// The routines, called as ordinary functions.
//*****************************************************************************
static inline void ROM_UARTFIFOLevelSet(uint32_t ui32Base, uint32_t ui32TxLevel,
                                        uint32_t ui32RxLevel)
{
    ROMRoutine<void (*)(uint32_t, uint32_t, uint32_t)>(
        ROM_TABLE_UART, ROM_SLOT_UARTFIFOLevelSet)(ui32Base, ui32TxLevel, ui32RxLevel);
}

static inline void ROM_UARTConfigSetExpClk(uint32_t ui32Base, uint32_t ui32UARTClk,
                                           uint32_t ui32Baud, uint32_t ui32Config)
{
    ROMRoutine<void (*)(uint32_t, uint32_t, uint32_t, uint32_t)>(
        ROM_TABLE_UART, ROM_SLOT_UARTConfigSetExpClk)(ui32Base, ui32UARTClk, ui32Baud,
                                                      ui32Config);
}

static inline void ROM_UARTEnable(uint32_t ui32Base)
{
    ROMRoutine<void (*)(uint32_t)>(ROM_TABLE_UART, ROM_SLOT_UARTEnable)(ui32Base);
}

static inline bool ROM_UARTCharsAvail(uint32_t ui32Base)
{
    return ROMRoutine<bool (*)(uint32_t)>(ROM_TABLE_UART, ROM_SLOT_UARTCharsAvail)(ui32Base);
}

static inline bool ROM_UARTSpaceAvail(uint32_t ui32Base)
{
    return ROMRoutine<bool (*)(uint32_t)>(ROM_TABLE_UART, ROM_SLOT_UARTSpaceAvail)(ui32Base);
}

static inline int32_t ROM_UARTCharGetNonBlocking(uint32_t ui32Base)
{
    return ROMRoutine<int32_t (*)(uint32_t)>(ROM_TABLE_UART,
                                             ROM_SLOT_UARTCharGetNonBlocking)(ui32Base);
}

static inline bool ROM_UARTCharPutNonBlocking(uint32_t ui32Base, unsigned char ucData)
{
    return ROMRoutine<bool (*)(uint32_t, unsigned char)>(
        ROM_TABLE_UART, ROM_SLOT_UARTCharPutNonBlocking)(ui32Base, ucData);
}

static inline void ROM_UARTIntEnable(uint32_t ui32Base, uint32_t ui32IntFlags)
{
    ROMRoutine<void (*)(uint32_t, uint32_t)>(ROM_TABLE_UART, ROM_SLOT_UARTIntEnable)(
        ui32Base, ui32IntFlags);
}

static inline void ROM_UARTIntDisable(uint32_t ui32Base, uint32_t ui32IntFlags)
{
    ROMRoutine<void (*)(uint32_t, uint32_t)>(ROM_TABLE_UART, ROM_SLOT_UARTIntDisable)(
        ui32Base, ui32IntFlags);
}

static inline uint32_t ROM_UARTIntStatus(uint32_t ui32Base, bool bMasked)
{
    return ROMRoutine<uint32_t (*)(uint32_t, bool)>(ROM_TABLE_UART, ROM_SLOT_UARTIntStatus)(
        ui32Base, bMasked);
}

static inline void ROM_UARTIntClear(uint32_t ui32Base, uint32_t ui32IntFlags)
{
    ROMRoutine<void (*)(uint32_t, uint32_t)>(ROM_TABLE_UART, ROM_SLOT_UARTIntClear)(
        ui32Base, ui32IntFlags);
}

static inline bool ROM_SysCtlPeripheralPresent(uint32_t ui32Peripheral)
{
    return ROMRoutine<bool (*)(uint32_t)>(ROM_TABLE_SYSCTL, ROM_SLOT_SysCtlPeripheralPresent)(
        ui32Peripheral);
}

static inline void ROM_SysCtlPeripheralEnable(uint32_t ui32Peripheral)
{
    ROMRoutine<void (*)(uint32_t)>(ROM_TABLE_SYSCTL, ROM_SLOT_SysCtlPeripheralEnable)(
        ui32Peripheral);
}

static inline void ROM_IntEnable(uint32_t ui32Interrupt)
{
    ROMRoutine<void (*)(uint32_t)>(ROM_TABLE_INTERRUPT, ROM_SLOT_IntEnable)(ui32Interrupt);
}

static inline void ROM_IntDisable(uint32_t ui32Interrupt)
{
    ROMRoutine<void (*)(uint32_t)>(ROM_TABLE_INTERRUPT, ROM_SLOT_IntDisable)(ui32Interrupt);
}

static inline bool ROM_IntMasterEnable(void)
{
    return ROMRoutine<bool (*)(void)>(ROM_TABLE_INTERRUPT, ROM_SLOT_IntMasterEnable)();
}

// Masks processor interrupts; true if they were already masked.
static inline bool ROM_IntMasterDisable(void)
{
    return ROMRoutine<bool (*)(void)>(ROM_TABLE_INTERRUPT, ROM_SLOT_IntMasterDisable)();
}

#endif // ROM_ROM_H
