//*****************************************************************************
// loop_far_access.cpp - The work of loop_near_access.cpp with the SysTick
// read in a function of its own, kept at least 4 KiB away from the loop (both
// start on a 4 KiB boundary): the reference for the loop beside an access.
//*****************************************************************************
#include "bench/images/bench_done.h"
#include "bench/images/register_work.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"
#include "driverlib/hwreg.h"

namespace {
__attribute__((noinline, aligned(4096))) uint32_t ReadSysTick(void)
{
    return HwRegRead(NVIC_BASE + NVIC_O_ST_VAL);
}
}  // namespace

extern "C" __attribute__((aligned(4096))) int main(void)
{
    uint32_t ui32A = 1, ui32B = 2, ui32C = 3, ui32Seen = 0;
    for(uint32_t ui32Round = 0; ui32Round < 100; ui32Round++)
    {
        ui32Seen += ReadSysTick();
        RegisterPasses(ui32A, ui32B, ui32C, 1000000);
    }
    g_ui32BenchResult = ui32A ^ ui32B ^ ui32C ^ ui32Seen;
    BenchDone();
}
