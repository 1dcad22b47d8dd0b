//*****************************************************************************
// shell.cpp - A command shell on UART0: a firmware image of your own, built
// with vandrel_add_firmware and nothing else of the tree's build.
//
// It runs at 120 MHz from the 25 MHz crystal, keeps time with a 1 ms SysTick
// (installed by defining SysTickHandler, a weak handler name of the start-up),
// drives PF2 with PWM generator 1 and answers one command a line:
//
//   help      the commands
//   clock     the system clock in Hz
//   duty N    PF2's duty cycle, N percent (1 to 99)
//   uptime    the time since reset, in seconds
//   reset     a reset of the whole chip (the banner comes again)
//*****************************************************************************

#include <stdint.h>
#include <string.h>

#include "driverlib/gpio.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"
#include "driverlib/hw/hw_sysctl.h"
#include "driverlib/hw/hw_uart.h"
#include "driverlib/hwreg.h"
#include "driverlib/pwm.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "startup/handlers.h"
#include "utils/uartstdio.h"

namespace {
// 937.5 Hz at the 60 MHz PWM clock, counting up and down.
constexpr uint32_t kPwmPeriod = 64000;
constexpr uint32_t kTicksPerSecond = 1000;
}  // namespace

extern "C" {
uint32_t g_ui32SysClock;
// Milliseconds since reset; written by SysTick's handler only.
volatile uint32_t g_ui32Millis;

void SysTickHandler(void)
{
    g_ui32Millis = g_ui32Millis + 1;
}
}

namespace {

void StartClockAndTicks(void)
{
    // The main oscillator powered up (high range), then 120 MHz through the
    // PLL at 480 MHz.
    HwRegWrite(SYSCTL_BASE + SYSCTL_O_MOSCCTL, SYSCTL_MOSCCTL_OSCRNG);
    g_ui32SysClock = SysCtlClockFreqSet(SYSCTL_XTAL_25MHZ | SYSCTL_OSC_MAIN | SYSCTL_USE_PLL |
                                            SYSCTL_CFG_VCO_480,
                                        120000000);

    // SysTick: reload + 1 system clocks a tick.
    HwRegWrite(NVIC_BASE + NVIC_O_ST_LOAD, g_ui32SysClock / kTicksPerSecond - 1);
    HwRegWrite(NVIC_BASE + NVIC_O_ST_VAL, 0);
    HwRegWrite(NVIC_BASE + NVIC_O_ST_CTRL, NVIC_ST_CTRL_ENABLE | NVIC_ST_CTRL_TICKINT | NVIC_ST_CTRL_CLKSOURCE);
}

void StartConsole(void)
{
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
    GPIOPinConfigure(GPIO_PA0_U0RX);
    GPIOPinConfigure(GPIO_PA1_U0TX);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
    UARTClockSourceSet(UART0_BASE, UART_CLOCK_SYSTEM);
    GPIOPinTypeUART(GPIO_PORTA_AHB_BASE, GPIO_PIN_0 | GPIO_PIN_1);
    UARTStdioConfig(0, 115200, g_ui32SysClock);
}

void SetDuty(uint32_t ui32Percent)
{
    PWMPulseWidthSet(PWM0_BASE, PWM_OUT_2, kPwmPeriod / 100 * ui32Percent);
}

void StartPwm(void)
{
    SysCtlPeripheralEnable(SYSCTL_PERIPH_PWM0);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOF);
    GPIOPinConfigure(GPIO_PF2_M0PWM2);
    GPIOPinTypePWM(GPIO_PORTF_AHB_BASE, GPIO_PIN_2);
    PWMClockSet(PWM0_BASE, PWM_SYSCLK_DIV_2);
    PWMGenConfigure(PWM0_BASE, PWM_GEN_1, PWM_GEN_MODE_UP_DOWN);
    PWMGenPeriodSet(PWM0_BASE, PWM_GEN_1, kPwmPeriod);
    SetDuty(50);
    PWMGenEnable(PWM0_BASE, PWM_GEN_1);
    PWMOutputState(PWM0_BASE, PWM_OUT_2_BIT, true);
}

// The decimal number that is all of pcText, or -1.
int32_t ParseNumber(const char *pcText)
{
    int32_t i32Value = 0;
    if (*pcText == '\0')
    {
        return -1;
    }
    for (; *pcText != '\0'; ++pcText)
    {
        if (*pcText < '0' || *pcText > '9' || i32Value > 100000)
        {
            return -1;
        }
        i32Value = i32Value * 10 + (*pcText - '0');
    }
    return i32Value;
}

void Run(const char *pcLine)
{
    if (strcmp(pcLine, "help") == 0)
    {
        UARTprintf("help      this list\n"
                   "clock     the system clock in Hz\n"
                   "duty N    PF2's duty cycle, N percent (1 to 99)\n"
                   "uptime    seconds since reset\n"
                   "reset     reset the chip\n");
    }
    else if (strcmp(pcLine, "clock") == 0)
    {
        UARTprintf("clock: %u Hz\n", g_ui32SysClock);
    }
    else if (strncmp(pcLine, "duty ", 5) == 0)
    {
        const int32_t i32Percent = ParseNumber(pcLine + 5);
        if (i32Percent < 1 || i32Percent > 99)
        {
            UARTprintf("duty: N is a percentage from 1 to 99\n");
            return;
        }
        SetDuty(static_cast<uint32_t>(i32Percent));
        UARTprintf("duty: %d%%\n", i32Percent);
    }
    else if (strcmp(pcLine, "uptime") == 0)
    {
        const uint32_t ui32Millis = g_ui32Millis;
        const uint32_t ui32Fraction = ui32Millis % kTicksPerSecond;
        UARTprintf("uptime: %u.%u%u%u s\n", ui32Millis / kTicksPerSecond, ui32Fraction / 100,
                   ui32Fraction / 10 % 10, ui32Fraction % 10);
    }
    else if (strcmp(pcLine, "reset") == 0)
    {
        UARTprintf("resetting\n");
        // The line out before the chip resets: the ring into the FIFO, then
        // the FIFO onto the wire.
        UARTFlushTx(false);
        while ((HwRegRead(UART0_BASE + UART_O_FR) & UART_FR_BUSY) != 0)
        {
        }
        SysCtlReset();
    }
    else if (pcLine[0] != '\0')
    {
        UARTprintf("%s: unknown command (try help)\n", pcLine);
    }
}

}  // namespace

extern "C" int main(void)
{
    StartClockAndTicks();
    StartConsole();
    StartPwm();
    UARTprintf("\nvandrel shell: type help\n");

    for (;;)
    {
        char pcLine[64] = {};
        UARTprintf("> ");
        UARTgets(pcLine, sizeof(pcLine));
        Run(pcLine);
    }
}
