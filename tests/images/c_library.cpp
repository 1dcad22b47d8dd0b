//*****************************************************************************
// c_library.cpp - A test image that calls the C library functions compilers
// emit calls to: a zeroed local array (memset), strlen, memcpy, an
// overlapping memmove and memcmp, on data the compiler cannot see through.
// They come from newlib-nano. It says "C library: ok" or what went wrong on
// UART0, then stops.
//*****************************************************************************

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "tests/images/uart0_pins.h"

extern "C" {
// Behind a volatile pointer: the calls stay calls.
const char *volatile g_pcText = "newlib-nano";

int main(void)
{
    StartUart0(115200u, UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);

    char pcLine[64] = {};
    const char *pcText = g_pcText;
    const size_t szLength = strlen(pcText);
    memcpy(pcLine, pcText, szLength);
    memmove(pcLine + 1, pcLine, szLength); // overlapping, forwards
    bool bOk = szLength == 11 && pcLine[0] == 'n' && memcmp(pcLine + 1, pcText, szLength) == 0 &&
               pcLine[szLength + 1] == '\0' && pcLine[63] == '\0';
    PutUart0(bOk ? "C library: ok\r\n" : "C library: wrong\r\n");
    for (;;)
    {
    }
}
}
