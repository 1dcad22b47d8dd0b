//*****************************************************************************
// dead_band_pwm.cpp - Dead-band PWM application.
//
// Sets the system clock to 120 MHz, waits three seconds, brings the serial
// console up on UART0, prints a banner and sets PWM module 0, generator 1, to
// drive PF2 (M0PWM2) at 25% duty and PF3 (M0PWM3) with its inverse, 160 PWM
// clocks of dead band between them. Then prints a running-dots animation for
// ever. No result is tested.
//*****************************************************************************

#include <stdint.h>

#include "driverlib/gpio.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_sysctl.h"
#include "driverlib/hwreg.h"
#include "driverlib/pwm.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "utils/uartstdio.h"

extern "C" {
// Functions of their own in the image too, where a debugger or a trace finds
// them by name, though main is their only caller.
__attribute__((noinline)) void InitConsole(void);
__attribute__((noinline)) void PrintRunningDots(void);

//*****************************************************************************
// The system clock in Hz, as the clock set-up returned it. Zero until main
// sets it; read for the delays and as the console's source clock.
//*****************************************************************************
uint32_t g_ui32SysClock;
}

//*****************************************************************************
// Routes PA0 and PA1 to UART0, clocks it from the system clock and configures
// the console on it: port 0, 115200 baud.
//*****************************************************************************
void
InitConsole(void)
{
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);

    GPIOPinConfigure(GPIO_PA0_U0RX);
    GPIOPinConfigure(GPIO_PA1_U0TX);

    SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);

    // The baud clock must be the clock passed to UARTStdioConfig below.
    UARTClockSourceSet(UART0_BASE, UART_CLOCK_SYSTEM);

    GPIOPinTypeUART(GPIO_PORTA_AHB_BASE, GPIO_PIN_0 | GPIO_PIN_1);

    UARTStdioConfig(0, 115200, g_ui32SysClock);
}

//*****************************************************************************
// One six-second cycle of the animation: five dots a second apart, then the
// ten characters blanked and the cursor put back. The delay is one second at
// the current clock: three processor cycles per SysCtlDelay pass.
//*****************************************************************************
void
PrintRunningDots(void)
{
    for(uint32_t ui32Dot = 0; ui32Dot < 5; ui32Dot++)
    {
        UARTprintf(". ");
        SysCtlDelay(g_ui32SysClock / 3);
    }

    UARTprintf("\b\b\b\b\b\b\b\b\b\b");
    UARTprintf("          ");
    UARTprintf("\b\b\b\b\b\b\b\b\b\b");
    SysCtlDelay(g_ui32SysClock / 3);
}

//*****************************************************************************
// The entry point that the run-time start-up calls. It never returns.
//*****************************************************************************
int
main(void)
{
    // Power the main oscillator up (high range, crystal present, validation
    // off) ahead of the clock set-up, which then finds it running.
    HwRegWrite(SYSCTL_BASE + SYSCTL_O_MOSCCTL, SYSCTL_MOSCCTL_OSCRNG);

    // 120 MHz from the 25 MHz crystal through the PLL at 480 MHz.
    g_ui32SysClock = SysCtlClockFreqSet(SYSCTL_XTAL_25MHZ | SYSCTL_OSC_MAIN | SYSCTL_USE_PLL |
                                            SYSCTL_CFG_VCO_480,
                                        120000000);

    // Three seconds at 120 MHz with the console still silent.
    SysCtlDelay(g_ui32SysClock);

    InitConsole();

    UARTprintf("PWM ->\n");
    UARTprintf("  Module: PWM0\n");
    UARTprintf("  Pin(s): PF2 and PF3\n");
    UARTprintf("  Features: Dead-band Generation\n");
    UARTprintf("  Duty Cycle: 25%% on PF2 and 75%% on PF3\n");
    UARTprintf("  Dead-band Length: 160 cycles on rising and falling edges\n\n");
    UARTprintf("Generating PWM on PWM0 (PF2) -> ");

    SysCtlPeripheralEnable(SYSCTL_PERIPH_PWM0);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOF);

    GPIOPinConfigure(GPIO_PF2_M0PWM2);
    GPIOPinConfigure(GPIO_PF3_M0PWM3);
    GPIOPinTypePWM(GPIO_PORTF_AHB_BASE, GPIO_PIN_2);
    GPIOPinTypePWM(GPIO_PORTF_AHB_BASE, GPIO_PIN_3);

    // PWM clock: the system clock / 2, 60 MHz.
    PWMClockSet(PWM0_BASE, PWM_SYSCLK_DIV_2);

    // No PWM interrupt is used.
    PWMIntDisable(PWM0_BASE, PWM_INT_GEN_1);

    // Enabling before configuring is safe: the configuration leaves the
    // enable bit alone, and the outputs stay off until the end.
    PWMGenEnable(PWM0_BASE, PWM_GEN_1);
    PWMGenConfigure(PWM0_BASE, PWM_GEN_1, PWM_GEN_MODE_UP_DOWN);

    // 64000 PWM clocks a period: 937.5 Hz. The period must be set after the
    // mode, which it reads.
    PWMGenPeriodSet(PWM0_BASE, PWM_GEN_1, 64000);

    // A quarter of the period read back: 25% duty on signal A.
    PWMPulseWidthSet(PWM0_BASE, PWM_OUT_2, PWMGenPeriodGet(PWM0_BASE, PWM_GEN_1) >> 2);

    // 160 PWM clocks between the edges of PF2 and PF3.
    PWMDeadBandEnable(PWM0_BASE, PWM_GEN_1, 160, 160);

    PWMOutputState(PWM0_BASE, PWM_OUT_2_BIT | PWM_OUT_3_BIT, true);

    for(;;)
    {
        PrintRunningDots();
    }
}
