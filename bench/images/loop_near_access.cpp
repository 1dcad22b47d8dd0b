//*****************************************************************************
// loop_near_access.cpp - The register loop of register_loop.cpp (100 million
// passes of five instructions) in a function that also reads a SysTick
// register, once before each million passes: the loop's code lies right
// beside the peripheral access. loop_far_access.cpp is the same work with the
// access in a function far away.
//*****************************************************************************
#include "bench/images/bench_done.h"
#include "bench/images/register_work.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"
#include "driverlib/hwreg.h"

extern "C" int main(void)
{
    uint32_t ui32A = 1, ui32B = 2, ui32C = 3, ui32Seen = 0;
    for(uint32_t ui32Round = 0; ui32Round < 100; ui32Round++)
    {
        ui32Seen += HwRegRead(NVIC_BASE + NVIC_O_ST_VAL);
        RegisterPasses(ui32A, ui32B, ui32C, 1000000);
    }
    g_ui32BenchResult = ui32A ^ ui32B ^ ui32C ^ ui32Seen;
    BenchDone();
}
