//*****************************************************************************
// cyccnt_delay.cpp - A test image that blinks LED D1 (PN1) with delays
// counted by the DWT's cycle counter, as firmware without a free timer
// does: DEMCR.TRCENA and DWT_CTRL.CYCCNTENA start CYCCNT, and each delay
// spins until CYCCNT has moved on by 100 ms of the 16 MHz clock the chip
// starts on (the subtraction wraps with the counter). It says "cyccnt" on
// UART0 first, then toggles PN1 after every delay.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_dwt.h"
#include "driverlib/hw/hw_gpio.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"
#include "driverlib/hwreg.h"
#include "driverlib/sysctl.h"
#include "tests/images/uart0_pins.h"

namespace {
constexpr uint32_t kPortN = GPIO_PORTA_AHB_BASE + 12u * GPIO_PORT_STRIDE;
constexpr uint32_t kPeriphGpioN = 0xF000080Cu;  // GPIO port N's clock gate
constexpr uint32_t kLedD1 = 1u << 1;            // PN1
constexpr uint32_t kDelayCycles = kResetClockHz / 10u;

void DelayCycles(uint32_t ui32Cycles)
{
    const uint32_t ui32Start = HwRegRead(DWT_BASE + DWT_O_CYCCNT);
    while (HwRegRead(DWT_BASE + DWT_O_CYCCNT) - ui32Start < ui32Cycles)
    {
    }
}
}  // namespace

extern "C" {
int main(void)
{
    StartUart0(115200u, UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    PutUart0("cyccnt\r\n");

    SysCtlPeripheralEnable(kPeriphGpioN);
    HwRegSetBits(kPortN + GPIO_O_DIR, kLedD1);
    HwRegSetBits(kPortN + GPIO_O_DEN, kLedD1);

    HwRegSetBits(NVIC_BASE + NVIC_O_DEMCR, NVIC_DEMCR_TRCENA);
    HwRegWrite(DWT_BASE + DWT_O_CYCCNT, 0);
    HwRegSetBits(DWT_BASE + DWT_O_CTRL, DWT_CTRL_CYCCNTENA);

    // DATA's address bits 9:2 select the bits a write touches: only PN1.
    const uint32_t ui32Data = kPortN + GPIO_O_DATA + (kLedD1 << 2);
    for (;;)
    {
        DelayCycles(kDelayCycles);
        HwRegWrite(ui32Data, HwRegRead(ui32Data) ^ kLedD1);
    }
}
}
