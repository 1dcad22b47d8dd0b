//*****************************************************************************
// idle_tick.cpp - An idle loop on a SysTick interrupt: 20,000 ticks of the
// core's own clock (16,000 cycles each: 1 ms at the reset clock), the core
// asleep in `wfi` between them, then BenchDone. It touches nothing but the
// core's own system control space, so that another Cortex-M4 board runs the
// same image (make bench's comparison with QEMU).
//*****************************************************************************
#include "bench/images/bench_done.h"

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"
#include "driverlib/hwreg.h"
#include "startup/handlers.h"

namespace {
constexpr uint32_t kTicks = 20000;
constexpr uint32_t kCyclesPerTick = 16000;
}  // namespace

extern "C" {
volatile uint32_t g_ui32Ticks;
}

// SysTick's handler, by its name in startup/handlers.h.
void SysTickHandler(void)
{
    g_ui32Ticks = g_ui32Ticks + 1;
}

extern "C" int main(void)
{
    HwRegWrite(NVIC_BASE + NVIC_O_ST_LOAD, kCyclesPerTick - 1);
    HwRegWrite(NVIC_BASE + NVIC_O_ST_VAL, 0);
    HwRegWrite(NVIC_BASE + NVIC_O_ST_CTRL, NVIC_ST_CTRL_ENABLE | NVIC_ST_CTRL_TICKINT | NVIC_ST_CTRL_CLKSOURCE);
    while (g_ui32Ticks < kTicks)
    {
        __asm volatile("wfi");
    }
    HwRegWrite(NVIC_BASE + NVIC_O_ST_CTRL, 0);
    g_ui32BenchResult = g_ui32Ticks;
    BenchDone();
}
