//*****************************************************************************
// register_loop.cpp - CPU-bound work on registers only: 200 million passes of
// five instructions (one billion), no memory access in the loop.
//*****************************************************************************
#include "bench/images/bench_done.h"

extern "C" int main(void)
{
    uint32_t ui32A = 1, ui32B = 2, ui32C = 3;
    uint32_t ui32Passes = 200000000;
    // Written out so that the compiler can neither shorten nor vectorise it.
    __asm volatile("1:\n"
                   "    adds %0, %0, %1\n"
                   "    eor  %1, %1, %0, ror #3\n"
                   "    add  %2, %2, %0, lsl #1\n"
                   "    subs %3, %3, #1\n"
                   "    bne  1b\n"
                   : "+r"(ui32A), "+r"(ui32B), "+r"(ui32C), "+r"(ui32Passes)
                   :
                   : "cc");
    g_ui32BenchResult = ui32A ^ ui32B ^ ui32C;
    BenchDone();
}
