//*****************************************************************************
// console_write.cpp - One UARTwrite of a long text into the empty transmit
// ring, for the console's cost per byte (the bench reads it from the
// simulator's profile). At the reset clock the line takes the first bytes
// while the rest are queued, as in any long write.
//*****************************************************************************
#include <stdint.h>

#include "bench/images/bench_done.h"
#include "tests/images/uart0_pins.h"
#include "utils/uartstdio.h"

namespace {
// Well inside the ring's 1,023 bytes: the write never waits for room.
constexpr uint32_t kTextBytes = 768;

char g_pcText[kTextBytes];
}  // namespace

extern "C" int main(void)
{
    StartConsoleOnUart0();

    for(uint32_t ui32I = 0; ui32I < kTextBytes; ui32I++)
    {
        g_pcText[ui32I] = static_cast<char>('A' + ui32I % 26);
    }
    g_ui32BenchResult = static_cast<uint32_t>(UARTwrite(g_pcText, kTextBytes));
    BenchDone();
}
