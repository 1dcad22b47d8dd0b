//*****************************************************************************
// uartstdio.cpp - A buffered, interrupt-driven serial console on one UART.
//
// Output is queued in a 1024-byte transmit ring and moved into the UART's
// FIFO by UARTwrite and by the interrupt handler. Input is moved by the
// handler from the receive FIFO into a 128-byte receive ring, with echo and
// line editing, and taken from there by UARTgets and UARTgetc.
//
// Two contexts share the rings: the main context and the UART interrupt.
// The main context excludes the handler from a step it must not split by
// masking processor interrupts for that step alone, a bounded one (a run of
// at most UART_TX_APPEND_RUN bytes, one FIFO fill, one take), and gives back
// the masking it found: a caller that had interrupts masked, or the port's
// interrupt disabled, finds them so afterwards. The handler masks nothing: the
// main context cannot run before it returns. The indices are volatile words
// read and written with plain loads and stores.
//
// Every UART, system-control and interrupt-controller call goes through the
// chip's ROM routine table.
//*****************************************************************************

#include "utils/uartstdio.h"

#include "driverlib/hw/hw_ints.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/sysctl.h"
#include "driverlib/uart.h"
#include "rom/rom.h"

//*****************************************************************************
// Sizes of the two rings. Both are powers of two, so an index advances with
// an addition and a mask. A ring holds at most one byte less than its size.
//*****************************************************************************
#define UART_TX_BUFFER_SIZE 1024u
#define UART_RX_BUFFER_SIZE 128u

#define ADVANCE_TX_INDEX(ui32Index) (((ui32Index) + 1u) & (UART_TX_BUFFER_SIZE - 1u))
#define ADVANCE_RX_INDEX(ui32Index) (((ui32Index) + 1u) & (UART_RX_BUFFER_SIZE - 1u))

// Bytes of the caller's text that UARTwrite appends in one masked run (at most
// twice as many ring bytes, when every one is a line feed): a few
// microseconds at 120 MHz, far inside the 1.39 ms in which the 16-byte
// receive FIFO fills at 115200 baud.
#define UART_TX_APPEND_RUN 16u

// Every UART interrupt source, for turning them all off.
#define UART_INT_ALL 0xFFFFFFFFu

// Control bytes of the console.
#define CHAR_BS  0x08
#define CHAR_LF  0x0A
#define CHAR_CR  0x0D
#define CHAR_ESC 0x1B
#define CHAR_SP  0x20

//*****************************************************************************
// A ring index: a volatile 32-bit word. In the host build each load and store
// of one is also a point at which the test fixture may run the interrupt
// handler, so that tests can place a preemption between any two steps of an
// algorithm. The target build is a plain volatile word.
//*****************************************************************************
#ifdef VANDREL_HOST
extern "C" {
void (*g_pfnUARTStdioTestPoint)(void) = nullptr;
}

class RingIndex
{
public:
    operator uint32_t() const
    {
        TestPoint();
        return m_ui32Value;
    }

    RingIndex &operator=(uint32_t ui32Value)
    {
        TestPoint();
        m_ui32Value = ui32Value;
        return *this;
    }

private:
    static void TestPoint(void)
    {
        if(g_pfnUARTStdioTestPoint)
        {
            g_pfnUARTStdioTestPoint();
        }
    }

    volatile uint32_t m_ui32Value;
};
#else
typedef volatile uint32_t RingIndex;
#endif

//*****************************************************************************
// The rings and their indices.
//*****************************************************************************
static char g_pcUARTTxBuffer[UART_TX_BUFFER_SIZE];
static RingIndex g_ui32UARTTxWriteIndex;
static RingIndex g_ui32UARTTxReadIndex;

static char g_pcUARTRxBuffer[UART_RX_BUFFER_SIZE];
static RingIndex g_ui32UARTRxWriteIndex;
static RingIndex g_ui32UARTRxReadIndex;

//*****************************************************************************
// Console state.
//*****************************************************************************
// Register base of the configured UART; 0 until a port has been configured.
static uint32_t g_ui32Base;

// True turns off the echo of received characters.
static bool g_bDisableEcho;

// The handler's memory of a CR received with echo on: the next LF is
// swallowed, so that a terminal sending CR LF gets one line end.
static bool bLastWasCR;

// True while UARTStdioIntHandler runs. Code shared by both contexts masks
// interrupts only when called from the main context: the handler is never
// preempted by the main context nor by itself.
static volatile bool g_bInIntHandler;

//*****************************************************************************
// The three ports the console can drive, indexed by port number.
//*****************************************************************************
#define UART_NUM_PORTS 3u

static const uint32_t g_ui32UARTBase[UART_NUM_PORTS] = {
    UART0_BASE, UART1_BASE, UART2_BASE,
};

// The interrupt of each port as its vector-table position (16 + IRQ).
static const uint32_t g_ui32UARTInt[UART_NUM_PORTS] = {
    INT_UART0, INT_UART1, INT_UART2,
};

static const uint32_t g_ui32UARTPeriph[UART_NUM_PORTS] = {
    SYSCTL_PERIPH_UART0, SYSCTL_PERIPH_UART1, SYSCTL_PERIPH_UART2,
};

// Digits of every base the console prints; %X prints these lowercase too.
static const char *const g_pcHex = "0123456789abcdef";

//*****************************************************************************
// Ring queries. Each reads the write index once and then the read index once,
// and decides on those copies, so the answer belongs to one consistent pair
// even when the other context moves an index in between.
//
// A ring is full when its write index, advanced, meets the read index. The
// two writers test that on their own copy of the write index, which only they
// move (UARTTxAppend and the handler's store).
//*****************************************************************************
static bool IsBufferEmpty(RingIndex *pui32Read, RingIndex *pui32Write)
{
    uint32_t ui32Write = *pui32Write;
    uint32_t ui32Read = *pui32Read;

    return ui32Write == ui32Read;
}

static uint32_t GetBufferCount(RingIndex *pui32Read, RingIndex *pui32Write, uint32_t ui32Size)
{
    uint32_t ui32Write = *pui32Write;
    uint32_t ui32Read = *pui32Read;

    return (ui32Read > ui32Write) ? (ui32Write + (ui32Size - ui32Read))
                                  : (ui32Write - ui32Read);
}

#define TX_BUFFER_EMPTY IsBufferEmpty(&g_ui32UARTTxReadIndex, &g_ui32UARTTxWriteIndex)
#define RX_BUFFER_EMPTY IsBufferEmpty(&g_ui32UARTRxReadIndex, &g_ui32UARTRxWriteIndex)

//*****************************************************************************
// Begins a step of the main context that the handler must not split: masks
// processor interrupts and returns whether they were masked already.
// UARTCriticalEnd(that result) gives back exactly the masking found, so a
// caller's own masking survives, and neither touches the interrupt
// controller, so a port interrupt that the caller disabled stays disabled. In
// the handler neither does anything.
//*****************************************************************************
static inline __attribute__((always_inline)) bool UARTCriticalBegin(void)
{
    return g_bInIntHandler || ROM_IntMasterDisable();
}

static inline __attribute__((always_inline)) void UARTCriticalEnd(bool bWasMasked)
{
    if(!bWasMasked)
    {
        ROM_IntMasterEnable();
    }
}

//*****************************************************************************
// Moves bytes from the transmit ring into the UART's FIFO while both allow,
// as one critical step: a fill in the main context and one in the handler
// never interleave, and nothing else moves either index meanwhile, so both
// are read once and the read index is written back once. The two routines
// of the loop are looked up once: a ROM's table does not change. False, with
// nothing masked and the UART untouched, when the ring was empty.
//*****************************************************************************
static inline __attribute__((always_inline)) bool UARTPrimeTransmit(uint32_t ui32Base)
{
    if(TX_BUFFER_EMPTY)
    {
        return false;
    }

    bool bWasMasked = UARTCriticalBegin();
    bool (*const pfnSpaceAvail)(uint32_t) = ROM_UARTSpaceAvail;
    bool (*const pfnCharPut)(uint32_t, unsigned char) = ROM_UARTCharPutNonBlocking;
    uint32_t ui32Write = g_ui32UARTTxWriteIndex;
    uint32_t ui32Read = g_ui32UARTTxReadIndex;

    // The ring is tested first: the UART is asked for room only for a byte
    // that is waiting.
    while((ui32Read != ui32Write) && pfnSpaceAvail(ui32Base))
    {
        // Room was reported just before, so the put cannot fail.
        pfnCharPut(ui32Base, static_cast<unsigned char>(g_pcUARTTxBuffer[ui32Read]));
        ui32Read = ADVANCE_TX_INDEX(ui32Read);
    }

    g_ui32UARTTxReadIndex = ui32Read;
    UARTCriticalEnd(bWasMasked);

    return true;
}

//*****************************************************************************
// Configures port ui32PortNum (0 to 2) as the console: the UART clocked,
// 8N1 at ui32Baud from a ui32SrcClock clock, both rings emptied, receive
// interrupts on. An absent UART, or a port number the console does not know,
// leaves everything as it was.
//*****************************************************************************
void UARTStdioConfig(uint32_t ui32PortNum, uint32_t ui32Baud, uint32_t ui32SrcClock)
{
    if(ui32PortNum >= UART_NUM_PORTS)
    {
        return;
    }

    if(!ROM_SysCtlPeripheralPresent(g_ui32UARTPeriph[ui32PortNum]))
    {
        return;
    }

    g_ui32Base = g_ui32UARTBase[ui32PortNum];

    ROM_SysCtlPeripheralEnable(g_ui32UARTPeriph[ui32PortNum]);
    ROM_UARTConfigSetExpClk(g_ui32Base, ui32SrcClock, ui32Baud,
                            UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    ROM_UARTFIFOLevelSet(g_ui32Base, UART_FIFO_TX1_8, UART_FIFO_RX1_8);

    UARTFlushRx();
    UARTFlushTx(true);

    // The transmit source stays off until there is something to send.
    ROM_UARTIntDisable(g_ui32Base, UART_INT_ALL);
    ROM_UARTIntEnable(g_ui32Base, UART_INT_RX | UART_INT_RT);
    ROM_IntEnable(g_ui32UARTInt[ui32PortNum]);

    ROM_UARTEnable(g_ui32Base);
}

//*****************************************************************************
// Ring state.
//*****************************************************************************
int UARTRxBytesAvail(void)
{
    return static_cast<int>(
        GetBufferCount(&g_ui32UARTRxReadIndex, &g_ui32UARTRxWriteIndex, UART_RX_BUFFER_SIZE));
}

// 1024 minus the count: 1 when the ring is full, 1024 when it is empty.
int UARTTxBytesFree(void)
{
    return static_cast<int>(
        UART_TX_BUFFER_SIZE -
        GetBufferCount(&g_ui32UARTTxReadIndex, &g_ui32UARTTxWriteIndex, UART_TX_BUFFER_SIZE));
}

// The flushes reset a ring with every interrupt masked, and unmask only when
// interrupts were unmasked on entry.
void UARTFlushRx(void)
{
    bool bMasked = ROM_IntMasterDisable();

    g_ui32UARTRxReadIndex = 0u;
    g_ui32UARTRxWriteIndex = 0u;

    if(!bMasked)
    {
        ROM_IntMasterEnable();
    }
}

void UARTFlushTx(bool bDiscard)
{
    if(bDiscard)
    {
        // Bytes already in the UART's FIFO still go out.
        bool bMasked = ROM_IntMasterDisable();

        g_ui32UARTTxReadIndex = 0u;
        g_ui32UARTTxWriteIndex = 0u;

        if(!bMasked)
        {
            ROM_IntMasterEnable();
        }
    }
    else
    {
        // The handler empties the ring into the FIFO.
        while(!TX_BUFFER_EMPTY)
        {
        }
    }
}

void UARTEchoSet(bool bEnable)
{
    g_bDisableEcho = !bEnable;
}

//*****************************************************************************
// Stores one byte at *pui32Write, the caller's copy of the transmit write
// index, and advances the copy, unless the ring is full; true if stored. The
// full test reads the read index afresh. Called inside a critical step, where
// the caller's copy is the write index: no other append can run meanwhile.
//*****************************************************************************
static inline __attribute__((always_inline)) bool UARTTxAppend(uint32_t *pui32Write,
                                                              char cChar)
{
    uint32_t ui32Next = ADVANCE_TX_INDEX(*pui32Write);

    if(ui32Next == g_ui32UARTTxReadIndex)
    {
        return false;
    }

    g_pcUARTTxBuffer[*pui32Write] = cChar;
    *pui32Write = ui32Next;

    return true;
}

//*****************************************************************************
// Queues ui32Len bytes of pcBuf, each LF as CR LF, and starts sending them.
// Takes what fits and returns how many bytes of pcBuf it took; an LF counts
// only when both its bytes were stored. Never waits. Before a port has been
// configured it takes nothing, returns 0 and touches no hardware.
//
// The bytes are appended in runs of UART_TX_APPEND_RUN, each one critical
// step that publishes its bytes with one store of the write index: room that
// the handler makes during a long write is used from the next run on.
//*****************************************************************************
int UARTwrite(const char *pcBuf, uint32_t ui32Len)
{
    uint32_t uIdx = 0u;

    if(g_ui32Base == 0u)
    {
        return 0;
    }

    if(ui32Len != 0u)
    {
        uint32_t ui32RunLeft = UART_TX_APPEND_RUN;
        bool bWasMasked = UARTCriticalBegin();
        uint32_t ui32Write = g_ui32UARTTxWriteIndex;

        for(; uIdx < ui32Len; uIdx++)
        {
            // A run is over: publish it and let the handler in before the
            // next one. An echo may append meanwhile, so the index is read
            // again.
            if(ui32RunLeft-- == 0u)
            {
                g_ui32UARTTxWriteIndex = ui32Write;
                UARTCriticalEnd(bWasMasked);
                bWasMasked = UARTCriticalBegin();
                ui32Write = g_ui32UARTTxWriteIndex;
                ui32RunLeft = UART_TX_APPEND_RUN - 1u;
            }

            if(((pcBuf[uIdx] == CHAR_LF) && !UARTTxAppend(&ui32Write, CHAR_CR)) ||
               !UARTTxAppend(&ui32Write, pcBuf[uIdx]))
            {
                break;
            }
        }

        g_ui32UARTTxWriteIndex = ui32Write;
        UARTCriticalEnd(bWasMasked);
    }

    // Whenever the ring holds bytes, also when nothing was taken: bytes queued
    // earlier still get a start. The prime's own emptiness test decides.
    if(UARTPrimeTransmit(g_ui32Base))
    {
        ROM_UARTIntEnable(g_ui32Base, UART_INT_TX);
    }

    return static_cast<int>(uIdx);
}

//*****************************************************************************
// Formatted output: %c %d %i %p %s %u %x %X and %%, an optional decimal
// field width, and zero fill when the width starts with '0'. Anything else
// after a '%' prints "ERROR".
//*****************************************************************************
void UARTprintf(const char *pcString, ...)
{
    va_list vaArgP;

    va_start(vaArgP, pcString);
    UARTvprintf(pcString, vaArgP);
    va_end(vaArgP);
}

// Largest numeric field: 14 fill characters (fill is dropped from 15 on), a
// sign and the 10 digits of a 32-bit value.
#define UART_FIELD_MAX (14u + 1u + 10u)

void UARTvprintf(const char *pcString, va_list vaArgP)
{
    uint32_t ui32Idx, ui32Value, ui32Pos, ui32Count, ui32Base, ui32Neg;
    char *pcStr, pcBuf[UART_FIELD_MAX], cFill;

    while(*pcString)
    {
        // The literal run up to the next '%' or the end, possibly empty.
        for(ui32Idx = 0u; (pcString[ui32Idx] != '%') && (pcString[ui32Idx] != '\0'); ui32Idx++)
        {
        }
        UARTwrite(pcString, ui32Idx);

        pcString += ui32Idx;
        if(*pcString == '\0')
        {
            break;
        }
        pcString++;

        ui32Count = 0u;
        cFill = ' ';
        ui32Neg = 0u;
        ui32Base = 10u;
        ui32Value = 0u;

    again:
        switch(*pcString++)
        {
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
            {
                // A '0' before any other width digit selects zero fill.
                if((pcString[-1] == '0') && (ui32Count == 0u))
                {
                    cFill = '0';
                }
                ui32Count *= 10u;
                ui32Count += static_cast<uint32_t>(pcString[-1] - '0');
                goto again;
            }

            case 'c':
            {
                char cChar = static_cast<char>(va_arg(vaArgP, uint32_t));

                UARTwrite(&cChar, 1u);
                break;
            }

            case 'd':
            case 'i':
            {
                int32_t i32Value = va_arg(vaArgP, int32_t);

                if(i32Value < 0)
                {
                    // Two's-complement magnitude; right for the most negative value too.
                    ui32Value = 0u - static_cast<uint32_t>(i32Value);
                    ui32Neg = 1u;
                }
                else
                {
                    ui32Value = static_cast<uint32_t>(i32Value);
                    ui32Neg = 0u;
                }
                ui32Base = 10u;
                goto convert;
            }

            case 's':
            {
                pcStr = va_arg(vaArgP, char *);

                for(ui32Idx = 0u; pcStr[ui32Idx] != '\0'; ui32Idx++)
                {
                }
                UARTwrite(pcStr, ui32Idx);

                // Left-justified: the width is made up with trailing spaces.
                if(ui32Count > ui32Idx)
                {
                    ui32Count -= ui32Idx;
                    while(ui32Count--)
                    {
                        UARTwrite(" ", 1u);
                    }
                }
                break;
            }

            case 'u':
            {
                ui32Value = va_arg(vaArgP, uint32_t);
                ui32Base = 10u;
                ui32Neg = 0u;
                goto convert;
            }

            case 'x':
            case 'X':
            case 'p':
            {
                ui32Value = va_arg(vaArgP, uint32_t);
                ui32Base = 16u;
                ui32Neg = 0u;

            convert:
                // The highest power of the base not above the value; every
                // digit after the first uses up one position of the field.
                for(ui32Idx = 1u;
                    (((ui32Idx * ui32Base) <= ui32Value) &&
                     (((ui32Idx * ui32Base) / ui32Base) == ui32Idx));
                    ui32Idx *= ui32Base, ui32Count--)
                {
                }

                if(ui32Neg)
                {
                    ui32Count--;
                }

                ui32Pos = 0u;

                // With zero fill the sign goes before the zeros.
                if(ui32Neg && (cFill == '0'))
                {
                    pcBuf[ui32Pos++] = '-';
                    ui32Neg = 0u;
                }

                // ui32Count is unsigned: a number wider than its field wraps
                // it to a large value and gets no fill, as does a fill of 15
                // or more.
                if((ui32Count > 1u) && (ui32Count < 16u))
                {
                    for(ui32Count--; ui32Count; ui32Count--)
                    {
                        pcBuf[ui32Pos++] = cFill;
                    }
                }

                // With space fill the sign goes right before the digits.
                if(ui32Neg)
                {
                    pcBuf[ui32Pos++] = '-';
                }

                for(; ui32Idx; ui32Idx /= ui32Base)
                {
                    pcBuf[ui32Pos++] = g_pcHex[(ui32Value / ui32Idx) % ui32Base];
                }

                UARTwrite(pcBuf, ui32Pos);
                break;
            }

            case '%':
            {
                UARTwrite(pcString - 1, 1u);
                break;
            }

            default:
            {
                // Outside the grammar, the terminating NUL included.
                UARTwrite("ERROR", 5u);
                if(pcString[-1] == '\0')
                {
                    return;
                }
                break;
            }
        }
    }
}

//*****************************************************************************
// Line input.
//*****************************************************************************

// Waits for the receive ring to hold a byte, takes it and returns it. The
// deciding emptiness test and the advance of the read index are one critical
// step, so a backspace in the handler cannot withdraw the byte while it is
// being taken. The wait itself polls unmasked.
static char UARTRxTake(void)
{
    char cChar;
    bool bWasMasked;

    for(;;)
    {
        while(RX_BUFFER_EMPTY)
        {
        }

        bWasMasked = UARTCriticalBegin();
        if(!RX_BUFFER_EMPTY)
        {
            break;
        }

        // A backspace withdrew the byte before the mask took hold.
        UARTCriticalEnd(bWasMasked);
    }

    cChar = g_pcUARTRxBuffer[g_ui32UARTRxReadIndex];
    g_ui32UARTRxReadIndex = ADVANCE_RX_INDEX(g_ui32UARTRxReadIndex);

    UARTCriticalEnd(bWasMasked);

    return cChar;
}

// Reads one line ended by CR, LF or ESC. Stores at most ui32Len - 1 of its
// bytes and a zero byte and returns how many it stored; the rest of a long
// line and the line end are taken and dropped. With ui32Len 0 nothing at all
// is stored, the line is still taken, and the result is 0.
int UARTgets(char *pcBuf, uint32_t ui32Len)
{
    uint32_t ui32Count = 0u;
    uint32_t ui32Limit = (ui32Len != 0u) ? (ui32Len - 1u) : 0u;
    char cChar;

    for(;;)
    {
        cChar = UARTRxTake();

        if((cChar == CHAR_CR) || (cChar == CHAR_LF) || (cChar == CHAR_ESC))
        {
            break;
        }

        if(ui32Count < ui32Limit)
        {
            pcBuf[ui32Count++] = cChar;
        }
    }

    if(ui32Len != 0u)
    {
        pcBuf[ui32Count] = '\0';
    }

    return static_cast<int>(ui32Count);
}

unsigned char UARTgetc(void)
{
    return static_cast<unsigned char>(UARTRxTake());
}

// Position of the first unread byte equal to ucChar, 0 for the next one to be
// taken, or -1. Bytes arriving during the search are not looked at.
int UARTPeek(unsigned char ucChar)
{
    int iCount;
    int iAvail =
        static_cast<int>(GetBufferCount(&g_ui32UARTRxReadIndex, &g_ui32UARTRxWriteIndex,
                                        UART_RX_BUFFER_SIZE));
    uint32_t ui32ReadIndex = g_ui32UARTRxReadIndex;

    for(iCount = 0; iCount < iAvail; iCount++)
    {
        if(static_cast<unsigned char>(g_pcUARTRxBuffer[ui32ReadIndex]) == ucChar)
        {
            return iCount;
        }
        ui32ReadIndex = ADVANCE_RX_INDEX(ui32ReadIndex);
    }

    return -1;
}

//*****************************************************************************
// The console UART's interrupt handler: refills the transmit FIFO, and moves
// every received byte into the receive ring with echo and line editing.
//*****************************************************************************
void UARTStdioIntHandler(void)
{
    uint32_t ui32Ints;
    int32_t i32Char;
    int8_t cChar;

    g_bInIntHandler = true;

    // Clear exactly what was read, before any work.
    ui32Ints = ROM_UARTIntStatus(g_ui32Base, true);
    ROM_UARTIntClear(g_ui32Base, ui32Ints);

    if(ui32Ints & UART_INT_TX)
    {
        UARTPrimeTransmit(g_ui32Base);

        // Nothing left to send: stop the transmit interrupt until UARTwrite
        // queues more.
        if(TX_BUFFER_EMPTY)
        {
            ROM_UARTIntDisable(g_ui32Base, UART_INT_TX);
        }
    }

    if(ui32Ints & (UART_INT_RX | UART_INT_RT))
    {
        while(ROM_UARTCharsAvail(g_ui32Base))
        {
            i32Char = ROM_UARTCharGetNonBlocking(g_ui32Base);
            cChar = static_cast<int8_t>(i32Char & 0xFF);

            // Read once per character: nothing in the pass changes it.
            bool bEcho = !g_bDisableEcho;

            // The bytes the echo edits are all control bytes, below SP; a
            // printable byte passes with one test.
            if(bEcho && (static_cast<uint8_t>(cChar) < CHAR_SP))
            {
                if(cChar == CHAR_BS)
                {
                    // Rub out the last stored character, if any.
                    if(!RX_BUFFER_EMPTY)
                    {
                        uint32_t ui32Write = g_ui32UARTRxWriteIndex;

                        UARTwrite("\b \b", 3u);
                        g_ui32UARTRxWriteIndex =
                            (ui32Write == 0u) ? (UART_RX_BUFFER_SIZE - 1u) : (ui32Write - 1u);
                    }
                    continue;
                }

                // The LF of a CR LF pair: the CR already ended the line.
                if((cChar == CHAR_LF) && bLastWasCR)
                {
                    bLastWasCR = false;
                    continue;
                }

                // Every line end echoes as a new line; the ring keeps the
                // byte that arrived.
                if((cChar == CHAR_CR) || (cChar == CHAR_LF) || (cChar == CHAR_ESC))
                {
                    if(cChar == CHAR_CR)
                    {
                        bLastWasCR = true;
                    }
                    cChar = CHAR_CR;
                    UARTwrite("\n", 1u);
                }
            }

            // Stored unless the ring is full. The handler is the only writer
            // of the write index, so one copy serves the full test and the
            // store.
            uint32_t ui32Write = g_ui32UARTRxWriteIndex;
            uint32_t ui32Next = ADVANCE_RX_INDEX(ui32Write);

            if(ui32Next != g_ui32UARTRxReadIndex)
            {
                g_pcUARTRxBuffer[ui32Write] = static_cast<char>(i32Char & 0xFF);
                g_ui32UARTRxWriteIndex = ui32Next;

                if(bEcho)
                {
                    UARTwrite(reinterpret_cast<const char *>(&cChar), 1u);
                }
            }
        }

        UARTPrimeTransmit(g_ui32Base);
        ROM_UARTIntEnable(g_ui32Base, UART_INT_TX);
    }

    g_bInIntHandler = false;
}

#ifdef VANDREL_HOST
//*****************************************************************************
// Host tests only: puts the console back in its state after reset.
//*****************************************************************************
extern "C" void UARTStdioTestReset(void)
{
    g_ui32UARTTxWriteIndex = 0u;
    g_ui32UARTTxReadIndex = 0u;
    g_ui32UARTRxWriteIndex = 0u;
    g_ui32UARTRxReadIndex = 0u;
    g_ui32Base = 0u;
    g_bDisableEcho = false;
    bLastWasCR = false;
    g_bInIntHandler = false;
}
#endif
