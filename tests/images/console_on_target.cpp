//*****************************************************************************
// console_on_target.cpp - The console's formatter and rings tested on the
// ARM core itself: what a host build of the same code cannot show (the ARM
// va_list, alignment, the -Os code). It compiles the console's source into
// itself, so that it can read the transmit ring a call filled, runs a table of
// formats and the rings' edge cases, reports each failure and a summary
// through semihosting and exits with the number of failures. Run with
// --semihosting (ctest does).
//
// UART0 is configured but its pins are not routed: the bytes leave the FIFO
// at the line rate and never reach the simulator's output.
//*****************************************************************************

#include <stdarg.h>
#include <stdint.h>

#include "driverlib/interrupt.h"
#include "tests/images/semihost.h"
#include "utils/uartstdio.cpp"

namespace {

uint32_t g_ui32Cases;
uint32_t g_ui32Failures;
uint32_t g_ui32Wraps;  // captures whose bytes wrapped round the ring's end

// The bytes a call put in the transmit ring, read behind the console's back
// from its write index before and after, then sent on before the next call.
struct Capture
{
    char pcBytes[UART_TX_BUFFER_SIZE];
    uint32_t ui32Len;
};
Capture g_sCapture;

void CaptureRun(void (*pfnCall)(void))
{
    const uint32_t ui32Before = g_ui32UARTTxWriteIndex;
    pfnCall();
    const uint32_t ui32After = g_ui32UARTTxWriteIndex;
    g_sCapture.ui32Len = (ui32After + UART_TX_BUFFER_SIZE - ui32Before) % UART_TX_BUFFER_SIZE;
    if (ui32After < ui32Before)
    {
        g_ui32Wraps++;
    }
    for (uint32_t i = 0; i < g_sCapture.ui32Len; i++)
    {
        g_sCapture.pcBytes[i] = g_pcUARTTxBuffer[(ui32Before + i) % UART_TX_BUFFER_SIZE];
    }
    UARTFlushTx(false);  // the handler sends them on
}

// No C library here: the image's own comparison.
bool SameBytes(const char *pcA, const char *pcB, uint32_t ui32Len)
{
    for (uint32_t i = 0; i < ui32Len; i++)
    {
        if (pcA[i] != pcB[i])
        {
            return false;
        }
    }
    return true;
}

void PutEscaped(const char *pcBytes, uint32_t ui32Len)
{
    static const char pcHex[] = "0123456789abcdef";
    char pcOne[5] = {0};
    SemihostPuts("\"");
    for (uint32_t i = 0; i < ui32Len; i++)
    {
        const unsigned char c = (unsigned char)pcBytes[i];
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
        {
            pcOne[0] = (char)c;
            pcOne[1] = 0;
        }
        else
        {
            pcOne[0] = '\\';
            pcOne[1] = 'x';
            pcOne[2] = pcHex[c >> 4];
            pcOne[3] = pcHex[c & 15];
            pcOne[4] = 0;
        }
        SemihostPuts(pcOne);
    }
    SemihostPuts("\"");
}

void Check(bool bPassed, const char *pcWhat)
{
    g_ui32Cases++;
    if (!bPassed)
    {
        g_ui32Failures++;
        SemihostPuts("FAIL: ");
        SemihostPuts(pcWhat);
        SemihostPuts("\n");
    }
}

void CheckEqual(int32_t i32Got, int32_t i32Want, const char *pcWhat)
{
    Check(i32Got == i32Want, pcWhat);
    if (i32Got != i32Want)
    {
        SemihostPuts("  got ");
        SemihostPutInt(i32Got);
        SemihostPuts(", want ");
        SemihostPutInt(i32Want);
        SemihostPuts("\n");
    }
}

//*****************************************************************************
// Formats: (expected bytes, the call), as in the host tests' table, with the
// cases where the ARM's argument passing matters most: 64-bit-aligned
// va_list slots after a string, many arguments spilling to the stack,
// extremes of every conversion.
//*****************************************************************************
struct FormatCase
{
    const char *pcCall;
    void (*pfnPrint)(void);
    const char *pcExpected;
    uint32_t ui32ExpectedLen;
};

#define FORMAT(expected, ...) \
    {#__VA_ARGS__, [] { UARTprintf(__VA_ARGS__); }, expected, sizeof(expected) - 1}

const FormatCase g_psFormats[] = {
    FORMAT("0", "%d", 0),
    FORMAT("-42", "%d", -42),
    FORMAT("  -42", "%5d", -42),
    FORMAT("-0042", "%05d", -42),
    FORMAT("-2147483648", "%d", INT32_MIN),
    FORMAT("-1", "%d", 0xFFFFFFFFu),
    FORMAT("4294967295", "%u", 0xFFFFFFFFu),
    FORMAT("   7", "%4u", 7u),
    FORMAT("a5", "%x", 0xA5u),
    FORMAT("a5", "%X", 0xA5u),
    FORMAT("000000a5", "%08x", 0xA5u),
    FORMAT("ffffffff", "%x", 0xFFFFFFFFu),
    FORMAT("a5", "%p", 0xA5u),
    FORMAT("A", "%c", 0x141),
    FORMAT("\r\n", "%c", 10),
    FORMAT("\0", "%c", 0),
    FORMAT("ab      ", "%8s", "ab"),
    FORMAT("abcdef", "%3s", "abcdef"),
    FORMAT("   ", "%3s", ""),
    FORMAT("\r\n  ", "%3s", "\n"),
    FORMAT("%", "%%"),
    FORMAT("ERROR", "%q"),
    FORMAT("aERRORb7", "a%qb%d", 7),
    FORMAT("ERRORd", "%ld", 3),
    FORMAT("abcERROR", "abc%"),
    FORMAT("", ""),
    FORMAT("5", "%4294967297d", 5),
    FORMAT("          -123456789", "%20d", -123456789),
    FORMAT("-000000000000002147483648", "%025d", INT32_MIN),
    FORMAT("              4294967295", "%24u", 0xFFFFFFFFu),
    FORMAT("x=5, y=-3, s=hi, c=!", "x=%d, y=%i, s=%s, c=%c", 5, -3, "hi", '!'),
    // Past the four argument registers: the rest come from the stack.
    FORMAT("1 2 3 4 5 6 7 8 9 10", "%d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10),
    FORMAT("s1 -1 ffffffff s2 4294967295 Z s3", "%s %d %x %s %u %c %s", "s1", -1, 0xFFFFFFFFu, "s2",
           0xFFFFFFFFu, 'Z', "s3"),
    FORMAT("Duty Cycle: 25% on PF2\r\n", "Duty Cycle: %d%% on PF%d\n", 25, 2),
};

// UARTvprintf through a va_list built by a variadic caller of our own, as
// an application's logging wrapper would.
void Logf(const char *pcFormat, ...)
{
    va_list vaArgs;
    va_start(vaArgs, pcFormat);
    UARTvprintf(pcFormat, vaArgs);
    va_end(vaArgs);
}

void RunFormats(void)
{
    for (const FormatCase &c : g_psFormats)
    {
        CaptureRun(c.pfnPrint);
        const bool bSame = g_sCapture.ui32Len == c.ui32ExpectedLen &&
                           SameBytes(g_sCapture.pcBytes, c.pcExpected, c.ui32ExpectedLen);
        Check(bSame, "UARTprintf");
        if (!bSame)
        {
            SemihostPuts("  UARTprintf(");
            SemihostPuts(c.pcCall);
            SemihostPuts("): got ");
            PutEscaped(g_sCapture.pcBytes, g_sCapture.ui32Len);
            SemihostPuts(", want ");
            PutEscaped(c.pcExpected, c.ui32ExpectedLen);
            SemihostPuts("\n");
        }
    }
    CaptureRun([] { Logf("%s=%d (%x)\n", "answer", 42, 42u); });
    Check(g_sCapture.ui32Len == 16 && SameBytes(g_sCapture.pcBytes, "answer=42 (2a)\r\n", 16),
          "UARTvprintf through a caller's va_list");
}

//*****************************************************************************
// The rings at their edges. Interrupts are masked for the transmit cases, so
// only the prime at the end of each UARTwrite moves bytes out of the ring.
//*****************************************************************************
char g_pcFill[1500];

void RunTxRing(void)
{
    for (uint32_t i = 0; i < sizeof(g_pcFill); i++)
    {
        g_pcFill[i] = (char)('a' + i % 26);
    }
    const bool bWasMasked = IntMasterDisable();

    UARTFlushTx(true);
    CheckEqual(UARTTxBytesFree(), 1024, "an emptied transmit ring has 1024 free");
    CheckEqual(UARTwrite(g_pcFill, sizeof(g_pcFill)), 1023, "a write into an empty ring takes 1023 bytes");
    const int iFree = UARTTxBytesFree();
    Check(iFree >= 1, "after a full write, free is 1 plus what the prime moved on");
    CheckEqual(UARTwrite(g_pcFill, 100), iFree - 1, "a write into a nearly full ring takes what is free");
    CheckEqual(UARTTxBytesFree(), 1, "then the ring is full");
    CheckEqual(UARTwrite("+", 1), 0, "a full ring takes nothing");

    // A line feed at the last slot: both its bytes or it does not count.
    // The ring placed as a handler would leave it: room for one byte.
    UARTFlushTx(true);
    g_ui32UARTTxWriteIndex = UART_TX_BUFFER_SIZE - 2;
    CheckEqual(UARTTxBytesFree(), 2, "a ring with room for one byte");
    CheckEqual(UARTwrite("\n", 1), 0, "a line feed with room for its CR alone is not taken");

    // Round the end: a write that starts near the last index wraps.
    UARTFlushTx(true);
    g_ui32UARTTxReadIndex = g_ui32UARTTxWriteIndex = UART_TX_BUFFER_SIZE - 3;
    CheckEqual(UARTwrite("wrapped", 7), 7, "a write across the ring's end is taken whole");
    CheckEqual((int32_t)g_ui32UARTTxWriteIndex, 4, "the write index wraps to the start");
    Check(g_pcUARTTxBuffer[UART_TX_BUFFER_SIZE - 3] == 'w' && g_pcUARTTxBuffer[3] == 'd',
          "the bytes sit from the old write index on, round the end");
    UARTFlushTx(true);

    if (!bWasMasked)
    {
        IntMasterEnable();
    }
}

// The receive ring, filled behind the console's back as its handler would.
void Receive(const char *pcBytes)
{
    while (*pcBytes != '\0')
    {
        g_pcUARTRxBuffer[g_ui32UARTRxWriteIndex] = *pcBytes++;
        g_ui32UARTRxWriteIndex = ADVANCE_RX_INDEX(g_ui32UARTRxWriteIndex);
    }
}

void RunRxRing(void)
{
    char pcLine[16];

    UARTFlushRx();
    CheckEqual(UARTRxBytesAvail(), 0, "an emptied receive ring holds nothing");
    g_ui32UARTRxReadIndex = g_ui32UARTRxWriteIndex = UART_RX_BUFFER_SIZE - 2;
    Receive("hello\rnext\n");
    CheckEqual(UARTRxBytesAvail(), 11, "a count across the ring's end");
    CheckEqual(UARTPeek('\r'), 5, "UARTPeek finds the line end across the end");
    CheckEqual(UARTPeek('z'), -1, "UARTPeek of an absent byte");
    CheckEqual(UARTgets(pcLine, sizeof(pcLine)), 5, "UARTgets reads the line across the end");
    Check(SameBytes(pcLine, "hello", 6), "UARTgets stores the line and a zero byte");
    CheckEqual(UARTgets(pcLine, 3), 2, "a long line is cut to the buffer");
    Check(SameBytes(pcLine, "ne", 3), "the cut line keeps its start");
    CheckEqual(UARTRxBytesAvail(), 0, "the rest of the long line and its end are taken");

    UARTFlushRx();
    for (uint32_t i = 0; i < UART_RX_BUFFER_SIZE - 1; i++)
    {
        Receive("r");
    }
    CheckEqual(UARTRxBytesAvail(), 127, "a full receive ring holds 127 bytes");
    CheckEqual(UARTgetc(), 'r', "UARTgetc takes the oldest byte");
    UARTFlushRx();
}

}  // namespace

extern "C" {
int main(void)
{
    // The console on UART0 at the reset clock; PA0/PA1 stay unrouted.
    UARTStdioConfig(0, 115200, 16000000u);
    IntMasterEnable();

    RunFormats();
    // Enough output has gone through the ring to wrap it at least once.
    for (int i = 0; i < 40 && g_ui32Wraps == 0; i++)
    {
        RunFormats();
    }
    Check(g_ui32Wraps > 0, "the captures wrapped round the transmit ring");
    RunTxRing();
    RunRxRing();

    SemihostPutInt((int32_t)g_ui32Failures);
    SemihostPuts(" of ");
    SemihostPutInt((int32_t)g_ui32Cases);
    SemihostPuts(" on-target console cases failed\n");
    SemihostExit(g_ui32Failures);
}
}
