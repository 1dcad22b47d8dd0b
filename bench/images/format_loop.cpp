//*****************************************************************************
// format_loop.cpp - CPU-bound formatting: 200,000 numbers written in
// decimal and in hexadecimal into a line buffer, as a printf would.
//*****************************************************************************
#include "bench/images/bench_done.h"

namespace {
constexpr uint32_t kNumbers = 200000;
const char *const g_pcDigits = "0123456789abcdef";

char g_pcLine[32];

// Writes ui32Value in ui32Base at pcOut; returns the length.
__attribute__((noinline)) uint32_t FormatNumber(char *pcOut, uint32_t ui32Value, uint32_t ui32Base)
{
    char pcReversed[12];
    uint32_t ui32Count = 0;
    do
    {
        pcReversed[ui32Count++] = g_pcDigits[ui32Value % ui32Base];
        ui32Value /= ui32Base;
    } while(ui32Value != 0);
    for(uint32_t ui32I = 0; ui32I < ui32Count; ui32I++)
    {
        pcOut[ui32I] = pcReversed[ui32Count - 1 - ui32I];
    }
    return ui32Count;
}
}  // namespace

extern "C" int main(void)
{
    uint32_t ui32Value = 1;
    uint32_t ui32Sum = 0;
    for(uint32_t ui32N = 0; ui32N < kNumbers; ui32N++)
    {
        ui32Value = ui32Value * 1664525u + 1013904223u;
        uint32_t ui32Length = FormatNumber(g_pcLine, ui32Value, 10);
        g_pcLine[ui32Length++] = ' ';
        ui32Length += FormatNumber(g_pcLine + ui32Length, ui32Value, 16);
        ui32Sum += static_cast<uint8_t>(g_pcLine[ui32Length - 1]) + ui32Length;
    }
    g_ui32BenchResult = ui32Sum;
    BenchDone();
}
