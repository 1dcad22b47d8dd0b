//*****************************************************************************
// empty_rom_slot.cpp - A test image that calls through slot 4 of the ROM's
// UART table, which the ROM stand-in leaves empty (the console calls only
// the slots rom/rom.h names); with CALL_THROUGH_A_MISSING_TABLE, through
// slot 3 of table 2, a table the stand-in does not provide at all.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_uart.h"
#include "driverlib/hwreg.h"
#include "rom/rom.h"
#include "tests/images/uart0_pins.h"

extern "C" {
int main(void)
{
    StartUart0(115200u, UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    PutUart0("calling\r\n");
    // On the line before the watch stops the run.
    while (HwRegRead(UART0_BASE + UART_O_FR) & UART_FR_BUSY)
    {
    }
#ifdef CALL_THROUGH_A_MISSING_TABLE
    const auto* pui32Table2 = reinterpret_cast<const tROMSlot*>(ROM_APITABLE->pui32Reserved2[0]);
    const auto pfnSlot = reinterpret_cast<void (*)(void)>(pui32Table2[3]);
#else
    const auto pfnSlot = reinterpret_cast<void (*)(void)>(ROM_APITABLE->psUART->ui32Reserved4);
#endif
    pfnSlot();
    PutUart0("returned\r\n");
    for (;;)
    {
    }
}
}
