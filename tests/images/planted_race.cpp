//*****************************************************************************
// planted_race.cpp - A test image with a planted interrupt race, for the
// simulator's race-hunting modes. Main increments a shared word with a plain
// read-modify-write, interrupts unmasked; UART0's receive handler increments
// the same word once a byte. An interrupt taken between main's load and its
// store loses the handler's update: g_ui32Lost counts the updates lost.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/gpio.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"
#include "driverlib/hwreg.h"
#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "utils/uartstdio.h"

namespace {
constexpr uint32_t kMainAdds = 100000;
constexpr uint32_t kVectors = 16 + 112;
constexpr uint32_t kUart0Vector = 21;
constexpr uint32_t kPiosc = 16000000;  // the reset clock: no PLL here
}  // namespace

extern "C" {
volatile uint32_t g_ui32Shared;
volatile uint32_t g_ui32Received;
volatile uint32_t g_ui32Lost;
volatile uint32_t g_ui32Done;

// The table moved to SRAM so that UART0's vector can be this image's own.
alignas(512) uint32_t g_pui32Vectors[kVectors];

void RaceUartHandler(void)
{
    UARTIntClear(UART0_BASE, UARTIntStatus(UART0_BASE, true));
    while(UARTCharGetNonBlocking(UART0_BASE) >= 0)
    {
        g_ui32Shared = g_ui32Shared + 1;
        g_ui32Received = g_ui32Received + 1;
    }
}

int main(void)
{
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    GPIOPinConfigure(GPIO_PA0_U0RX);
    GPIOPinConfigure(GPIO_PA1_U0TX);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
    UARTClockSourceSet(UART0_BASE, UART_CLOCK_SYSTEM);
    GPIOPinTypeUART(GPIO_PORTA_AHB_BASE, GPIO_PIN_0 | GPIO_PIN_1);
    // The console's set-up turns the receive interrupt on.
    UARTStdioConfig(0, 115200, kPiosc);

    const uint32_t *pui32Flash = 0;
    for(uint32_t ui32I = 0; ui32I < kVectors; ui32I++)
    {
        g_pui32Vectors[ui32I] = pui32Flash[ui32I];
    }
    g_pui32Vectors[kUart0Vector] = reinterpret_cast<uint32_t>(&RaceUartHandler);
    HwRegWrite(NVIC_BASE + NVIC_O_VTOR, reinterpret_cast<uint32_t>(g_pui32Vectors));

    // The race: no masking around the read-modify-write.
    for(uint32_t ui32I = 0; ui32I < kMainAdds; ui32I++)
    {
        g_ui32Shared = g_ui32Shared + 1;
    }

    IntMasterDisable();
    g_ui32Lost = kMainAdds + g_ui32Received - g_ui32Shared;
    g_ui32Done = 1;
    for(;;)
    {
    }
}
}
