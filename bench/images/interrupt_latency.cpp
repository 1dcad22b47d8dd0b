//*****************************************************************************
// interrupt_latency.cpp - A busy firmware under a periodic high-priority
// interrupt, as an RTOS with a fast control loop has it: TIMER0A times out
// every 250 us (4000 cycles of the 16 MHz clock the chip starts on) while
// main works through a CRC over SRAM, a register loop and a 300-instruction
// straight run of code. The handler reads how far the timer has counted since
// its time-out: the cycles from the time-out to that read are the interrupt's
// latency. After 4000 interrupts (one second) main says the least and the
// most on UART0, "latency MIN..MAX cycles", and idles.
//*****************************************************************************
#include <stdint.h>

#include "bench/images/bench_done.h"
#include "driverlib/hw/hw_ints.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/interrupt.h"
#include "driverlib/sysctl.h"
#include "driverlib/timer.h"
#include "tests/images/uart0_pins.h"

namespace {
constexpr uint32_t kPeriodCycles = kResetClockHz / 4000u;  // 250 us
constexpr uint32_t kInterrupts = 4000u;

volatile uint32_t g_ui32Seen;
volatile uint32_t g_ui32Least = 0xFFFFFFFFu;
volatile uint32_t g_ui32Most;
uint8_t g_pui8Data[256];

void Timer0AHandler(void)
{
    // Down-counting from the load value, reloaded at the time-out.
    const uint32_t ui32Latency = (kPeriodCycles - 1u) - TimerValueGet(TIMER0_BASE, TIMER_A);
    TimerIntClear(TIMER0_BASE, TIMER_TIMA_TIMEOUT);
    if (ui32Latency < g_ui32Least) g_ui32Least = ui32Latency;
    if (ui32Latency > g_ui32Most) g_ui32Most = ui32Latency;
    g_ui32Seen = g_ui32Seen + 1u;
}

uint32_t Crc(uint32_t ui32Crc)
{
    for (uint32_t ui32I = 0; ui32I < sizeof(g_pui8Data); ui32I++)
    {
        ui32Crc ^= g_pui8Data[ui32I];
        for (int iBit = 0; iBit < 8; iBit++)
        {
            ui32Crc = (ui32Crc >> 1) ^ (0xEDB88320u & (0u - (ui32Crc & 1u)));
        }
    }
    return ui32Crc;
}

void PutNumber(uint32_t ui32N)
{
    char pcText[12];
    char *pcAt = pcText + sizeof(pcText);
    *--pcAt = '\0';
    do
    {
        *--pcAt = static_cast<char>('0' + ui32N % 10u);
        ui32N /= 10u;
    } while (ui32N != 0);
    PutUart0(pcAt);
}
}  // namespace

extern "C" int main(void)
{
    StartUart0(115200u, UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    for (uint32_t ui32I = 0; ui32I < sizeof(g_pui8Data); ui32I++)
    {
        g_pui8Data[ui32I] = static_cast<uint8_t>(ui32I * 7u + 1u);
    }

    IntRegister(INT_TIMER0A, &Timer0AHandler);
    // Its priority stays 0, the highest, as after reset.
    SysCtlPeripheralEnable(SYSCTL_PERIPH_TIMER0);
    TimerConfigure(TIMER0_BASE, TIMER_CFG_PERIODIC);
    TimerLoadSet(TIMER0_BASE, TIMER_A, kPeriodCycles - 1u);
    TimerIntEnable(TIMER0_BASE, TIMER_TIMA_TIMEOUT);
    IntEnable(INT_TIMER0A);
    TimerEnable(TIMER0_BASE, TIMER_A);

    uint32_t ui32Crc = 0xFFFFFFFFu, ui32A = 1, ui32B = 2;
    while (g_ui32Seen < kInterrupts)
    {
        ui32Crc = Crc(ui32Crc);
        uint32_t ui32Passes = 100;
        __asm volatile("1:\n"
                       "    adds %0, %0, %1\n"
                       "    eor  %1, %1, %0, ror #3\n"
                       "    subs %2, %2, #1\n"
                       "    bne  1b\n"
                       : "+r"(ui32A), "+r"(ui32B), "+r"(ui32Passes)
                       :
                       : "cc");
        // A long straight run, as a big switch case or an unrolled copy has it.
        __asm volatile(".rept 150\n"
                       "    adds %0, %0, %1\n"
                       "    eors %1, %1, %0\n"
                       ".endr\n"
                       : "+l"(ui32A), "+l"(ui32B)
                       :
                       : "cc");
    }
    TimerDisable(TIMER0_BASE, TIMER_A);
    PutUart0("latency ");
    PutNumber(g_ui32Least);
    PutUart0("..");
    PutNumber(g_ui32Most);
    PutUart0(" cycles\r\n");
    g_ui32BenchResult = ui32Crc ^ ui32A ^ ui32B;
    BenchDone();
}
