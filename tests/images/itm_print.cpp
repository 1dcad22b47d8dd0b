//*****************************************************************************
// itm_print.cpp - A test image that prints through the ITM, as firmware
// does for a debug probe's SWO pin: it sets the trace up as such firmware
// does (DEMCR.TRCENA, the TPIU's prescaler, protocol and formatter, the
// ITM's lock, TCR and TER), then writes a line to stimulus port 0 a byte at a
// time, waiting for each port to be ready, and on port 1 a halfword and a
// word. Port 2 is not enabled: what it gets is dropped. A write to TER while
// the ITM is locked again does not take. It says "itm" on UART0 at the end.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_itm.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"
#include "driverlib/hw/hw_tpiu.h"
#include "driverlib/hwreg.h"
#include "tests/images/uart0_pins.h"

namespace {
constexpr uint32_t kSwoBaud = 2000000u;

uint32_t StimulusPort(uint32_t ui32Port) { return ITM_BASE + ITM_O_STIM0 + 4u * ui32Port; }

void ItmPutChar(uint32_t ui32Port, char cChar)
{
    while ((HwRegRead(StimulusPort(ui32Port)) & ITM_STIM_FIFOREADY) == 0)
    {
    }
    *reinterpret_cast<volatile uint8_t *>(StimulusPort(ui32Port)) = static_cast<uint8_t>(cChar);
}

void ItmPuts(uint32_t ui32Port, const char *pcText)
{
    for (; *pcText != '\0'; ++pcText)
    {
        ItmPutChar(ui32Port, *pcText);
    }
}
}  // namespace

extern "C" {
int main(void)
{
    StartUart0(115200u, UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);

    HwRegSetBits(NVIC_BASE + NVIC_O_DEMCR, NVIC_DEMCR_TRCENA);
    // SWO as NRZ at kSwoBaud from the core clock, no formatter.
    HwRegWrite(TPIU_BASE + TPIU_O_CSPSR, 1u);
    HwRegWrite(TPIU_BASE + TPIU_O_ACPR, kResetClockHz / kSwoBaud - 1u);
    HwRegWrite(TPIU_BASE + TPIU_O_SPPR, 2u);
    HwRegWrite(TPIU_BASE + TPIU_O_FFCR, TPIU_FFCR_TRIGIN);
    HwRegWrite(ITM_BASE + ITM_O_LAR, ITM_LAR_KEY);
    HwRegWrite(ITM_BASE + ITM_O_TCR, ITM_TCR_ITMENA | ITM_TCR_SWOENA | (1u << 16));
    HwRegWrite(ITM_BASE + ITM_O_TPR, 0);
    HwRegWrite(ITM_BASE + ITM_O_TER, 0x3u);

    ItmPuts(0, "hello from the ITM\n");
    *reinterpret_cast<volatile uint16_t *>(StimulusPort(1)) = 0x6968u;   // "hi"
    HwRegWrite(StimulusPort(1), 0x0A212121u);                            // "!!!\n"
    ItmPuts(2, "dropped\n");

    HwRegWrite(ITM_BASE + ITM_O_LAR, 0);  // locked again
    HwRegWrite(ITM_BASE + ITM_O_TER, 0x7u);
    ItmPuts(2, "still dropped\n");
    if ((HwRegRead(ITM_BASE + ITM_O_LSR) & ITM_LSR_SLK) != 0 && HwRegRead(ITM_BASE + ITM_O_TER) == 0x3u)
    {
        ItmPuts(0, "locked\n");
    }
    PutUart0("itm\r\n");
    for (;;)
    {
        __asm volatile("wfi");
    }
}
}
