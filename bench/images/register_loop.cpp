//*****************************************************************************
// register_loop.cpp - CPU-bound work on registers only: 200 million passes of
// five instructions (one billion), no memory access in the loop.
//*****************************************************************************
#include "bench/images/bench_done.h"
#include "bench/images/register_work.h"

extern "C" int main(void)
{
    uint32_t ui32A = 1, ui32B = 2, ui32C = 3;
    RegisterPasses(ui32A, ui32B, ui32C, 200000000);
    g_ui32BenchResult = ui32A ^ ui32B ^ ui32C;
    BenchDone();
}
