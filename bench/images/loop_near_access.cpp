//*****************************************************************************
// loop_near_access.cpp - The register loop of register_loop.cpp (100 million
// passes of five instructions) in a function that also reads a SysTick
// register, once before each million passes: the loop's code lies right
// beside the peripheral access. loop_far_access.cpp is the same work with the
// access in a function far away.
//*****************************************************************************
#include "bench/images/bench_done.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"
#include "driverlib/hwreg.h"

extern "C" int main(void)
{
    uint32_t ui32A = 1, ui32B = 2, ui32C = 3, ui32Seen = 0;
    for(uint32_t ui32Round = 0; ui32Round < 100; ui32Round++)
    {
        ui32Seen += HwRegRead(NVIC_BASE + NVIC_O_ST_VAL);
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
