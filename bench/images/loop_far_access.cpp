//*****************************************************************************
// loop_far_access.cpp - The work of loop_near_access.cpp with the SysTick
// read in a function of its own, kept at least 4 KiB away from the loop (both
// start on a 4 KiB boundary): the reference for the loop beside an access.
//*****************************************************************************
#include "bench/images/bench_done.h"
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
        uint32_t ui32Passes = 1000000;
        __asm volatile("1:\n"
                       "    adds %0, %0, %1\n"
                       "    eor  %1, %1, %0, ror #3\n"
                       "    add  %2, %2, %0, lsl #1\n"
                       "    subs %3, %3, #1\n"
                       "    bne  1b\n"
                       : "+r"(ui32A), "+r"(ui32B), "+r"(ui32C), "+r"(ui32Passes)
                       :
                       : "cc");
    }
    g_ui32BenchResult = ui32A ^ ui32B ^ ui32C ^ ui32Seen;
    BenchDone();
}
