//*****************************************************************************
// bit_band.cpp - A test image that sets and clears single bits through the
// bit-band aliases: of a word in SRAM, and of UART0's clock gate in system
// control, after which it reads UART0's control register (a bus fault if
// the gate were still closed). The results stay in SRAM for the test.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_memory.h"
#include "driverlib/hw/hw_sysctl.h"
#include "driverlib/hw/hw_uart.h"
#include "driverlib/hwreg.h"

// The alias word of bit b of the byte at address a (ARMv7-M A3.7.3).
static uint32_t BitBandAlias(uint32_t ui32Address, uint32_t ui32Bit)
{
    const uint32_t ui32Region =
        ui32Address >= MEMORY_PERIPH_BITBAND_BASE ? MEMORY_PERIPH_BITBAND_BASE : MEMORY_SRAM_BITBAND_BASE;
    const uint32_t ui32Alias =
        ui32Address >= MEMORY_PERIPH_BITBAND_BASE ? MEMORY_PERIPH_BITBAND_ALIAS : MEMORY_SRAM_BITBAND_ALIAS;
    return ui32Alias + (ui32Address - ui32Region) * 32u + ui32Bit * 4u;
}

extern "C" {
volatile uint32_t g_ui32Flags = 0x0000F00Fu;
volatile uint32_t g_ui32FlagBit3;  // bit 3 as the alias reads it, after setting it
volatile uint32_t g_ui32FlagBit0;  // bit 0 as the alias reads it, after clearing it
volatile uint32_t g_ui32UartCtl;
volatile uint32_t g_ui32Done;

int main(void)
{
    const uint32_t ui32Flags = reinterpret_cast<uint32_t>(&g_ui32Flags);
    HwRegWrite(BitBandAlias(ui32Flags, 0), 0);          // clear bit 0
    HwRegWrite(BitBandAlias(ui32Flags + 1, 3), 1);      // set bit 11 (bit 3 of byte 1)
    HwRegWrite(BitBandAlias(ui32Flags, 3), 1);          // bit 3 is set already
    g_ui32FlagBit3 = HwRegRead(BitBandAlias(ui32Flags, 3));
    g_ui32FlagBit0 = HwRegRead(BitBandAlias(ui32Flags, 0));

    // UART0's run-mode clock: bit 0 of the UART group of RCGC.
    HwRegWrite(BitBandAlias(SYSCTL_BASE + SYSCTL_O_RCGC_GROUP + SYSCTL_PERIPH_R_UART, 0), 1);
    g_ui32UartCtl = HwRegRead(UART0_BASE + UART_O_CTL);
    g_ui32Done = 1;
    for (;;)
    {
    }
}
}
