//*****************************************************************************
// bench_done.cpp - Where every benchmark image ends.
//*****************************************************************************
#include "bench/images/bench_done.h"

extern "C" {
volatile uint32_t g_ui32BenchResult;

void BenchDone(void)
{
    // Spins for ever: BenchDone is declared noreturn, so its callers have nothing to run after it.
    for(;;)
    {
    }
}
}
