//*****************************************************************************
// register_work.h - The register-only work of the CPU-bound benchmark images:
// passes of five instructions (four of work, the loop's branch), written out
// so that the compiler can neither shorten nor vectorise them. Inlined, so
// that the loop lies in the caller's code.
//*****************************************************************************
#ifndef BENCH_IMAGES_REGISTER_WORK_H
#define BENCH_IMAGES_REGISTER_WORK_H

#include <stdint.h>

__attribute__((always_inline)) inline void RegisterPasses(uint32_t &ui32A, uint32_t &ui32B, uint32_t &ui32C,
                                                          uint32_t ui32Passes)
{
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

#endif
