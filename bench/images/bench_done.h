//*****************************************************************************
// bench_done.h - The end of a benchmark image's work: the bare-emulator tool
// runs up to BenchDone, the simulator idles in it.
//*****************************************************************************
#ifndef BENCH_IMAGES_BENCH_DONE_H
#define BENCH_IMAGES_BENCH_DONE_H

#include <stdint.h>

extern "C" {
// What the work computed, so that none of it can be optimised away.
extern volatile uint32_t g_ui32BenchResult;
__attribute__((noinline, noreturn)) void BenchDone(void);
}

#endif
