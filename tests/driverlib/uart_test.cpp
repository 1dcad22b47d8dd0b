// UART set-up, characters and interrupt flags against the fake register file.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/uart.h"
#include "tests/driverlib/reg_file.h"

namespace {

constexpr uint32_t kUart = 0x4000D000; // UART1: any UART behaves alike
// These are absolute addresses because the fake register file is asked for registers by full
// address, not by offset from kUart.
constexpr uint32_t kDr = kUart + 0x000, kFr = kUart + 0x018, kIbrd = kUart + 0x024,
                   kFbrd = kUart + 0x028, kLcrh = kUart + 0x02C, kCtl = kUart + 0x030,
                   kIfls = kUart + 0x034, kIm = kUart + 0x038, kRis = kUart + 0x03C,
                   kMis = kUart + 0x040, kIcr = kUart + 0x044, kCc = kUart + 0xFC8;

constexpr uint32_t kBusy = 1u << 3, kRxfe = 1u << 4, kTxff = 1u << 5;
constexpr uint32_t kFen = 1u << 4;
constexpr uint32_t kUartEn = 1u << 0, kHse = 1u << 5, kTxe = 1u << 8, kRxe = 1u << 9;

constexpr uint32_t k8N1 = UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE;

using UartTest = RegFileTest;

TEST_F(UartTest, DivisorIsRoundedToTheNearest64th)
{
    // IBRD is the whole part of clock / (16 * baud) and FBRD the remainder in 64ths. 80 MHz at
    // 921600 gives 5.425, and 0.425 * 64 = 27.2 becomes 27. With HSE the divider is 8, so 16 MHz
    // at 1500000 gives 1.333, and 21.3 becomes 21.
    const struct {
        uint32_t ui32Clk;
        uint32_t ui32Baud;
        uint32_t ui32Ibrd;
        uint32_t ui32Fbrd;
        bool bHse;
    } cases[] = {
        {120000000, 115200, 65, 7, false},  // 65.104: 6.67/64 rounds up
        {120000000, 9600, 781, 16, false},  // 781.25 exactly
        {16000000, 115200, 8, 44, false},   // 8.681: 43.6/64
        {25000000, 115200, 13, 36, false},  // 13.563: 36.06/64 rounds down
        {80000000, 921600, 5, 27, false},
        {16000000, 1000000, 1, 0, false},   // clock / 16 is still the normal mode
        {16000000, 2000000, 1, 0, true},    // above it: / 8
        {16000000, 1500000, 1, 21, true},   // 1.333 in / 8 mode
    };
    for (const auto &c : cases)
    {
        // The rows share one register file, so it is reset here lest HSE from one row be taken for
        // the result of the next.
        g_sRegs.Reset();
        SCOPED_TRACE(::testing::Message() << c.ui32Clk << " / " << c.ui32Baud);
        UARTConfigSetExpClk(kUart, c.ui32Clk, c.ui32Baud, k8N1);
        EXPECT_EQ(regs.Get(kIbrd), c.ui32Ibrd);
        EXPECT_EQ(regs.Get(kFbrd), c.ui32Fbrd);
        // The masked value is 0x20 when HSE is set, so it has to become a bool before it can equal
        // bHse.
        EXPECT_EQ((regs.Get(kCtl) & kHse) != 0, c.bHse);
    }
}

TEST_F(UartTest, ReconfigurationStopsTheUartThenLatchesTheDivisorWithLcrh)
{
    // Running, with a frame still on the line for two more polls.
    regs.Set(kCtl, kUartEn | kTxe | kRxe);
    // FEN starts out set, which makes the later write of 0x60 visible as the FIFOs being turned
    // off.
    regs.Set(kLcrh, kFen | 0x60);
    // The count lives on the heap so that the handler can change it without being mutable, and
    // copies of the handler share it.
    auto pnBusy = std::make_shared<int>(2);
    regs.OnRead([pnBusy](uint32_t ui32Addr) -> std::optional<uint32_t> {
        if (ui32Addr == kFr)
        {
            // The count is tested before it drops: reads at 2 and 1 report busy and the read at 0
            // reports idle, which makes the three polls expected below.
            return (*pnBusy)-- > 0 ? kBusy : 0u;
        }
        return std::nullopt;
    });

    UARTConfigSetExpClk(kUart, 120000000, 115200, k8N1);

    // Every poll of the busy flag comes before the UART is stopped.
    EXPECT_EQ(regs.ReadsOf(kFr), 3u);
    const std::vector<RegAccess> &log = regs.Log();
    // Gives the log index of the first matching write, or log.size() if there is none. A missing
    // stop, IBRD or FBRD write therefore breaks one of the order checks below instead of passing
    // unseen.
    auto first = [&](auto bMatch) {
        for (size_t i = 0; i < log.size(); i++)
        {
            if (log[i].eKind == RegAccess::kWrite && bMatch(log[i])) return i;
        }
        return log.size();
    };
    const size_t nStop = first([](const RegAccess &a) {
        return a.ui32Addr == kCtl && (a.ui32Value & kUartEn) == 0;
    });
    const size_t nIbrd = first([](const RegAccess &a) { return a.ui32Addr == kIbrd; });
    const size_t nFbrd = first([](const RegAccess &a) { return a.ui32Addr == kFbrd; });
    // LCRH is also written earlier, to turn the FIFOs off, so the address alone would find the
    // wrong write. The entry's distance from the start of the log is its index; this works because
    // first() passes the element itself by reference.
    const size_t nLatch = first([&](const RegAccess &a) {
        return a.ui32Addr == kLcrh && (&a - log.data()) > static_cast<ptrdiff_t>(nFbrd);
    });
    EXPECT_LT(nStop, nIbrd);
    EXPECT_LT(nIbrd, nFbrd);
    EXPECT_LT(nFbrd, nLatch);
    // Without this check a missing latch write would pass, as log.size() is also greater than
    // nFbrd.
    EXPECT_LT(nLatch, log.size());

    EXPECT_EQ(regs.WritesTo(kLcrh).front(), 0x60u); // FIFOs off flushes them
    EXPECT_EQ(regs.Get(kLcrh), 0x60u);              // 8N1, FIFOs left to UARTEnable
    EXPECT_EQ(regs.Get(kIbrd), 65u);
    EXPECT_EQ(regs.Get(kFbrd), 7u);
    EXPECT_EQ(regs.Get(kCtl) & (kUartEn | kTxe | kRxe), 0u);
}

TEST_F(UartTest, StoppedUartIsNotWaitedFor)
{
    // FR reports busy for good while UARTEN has not been set, so a driver that polled here would
    // never return.
    regs.OnRead([](uint32_t ui32Addr) -> std::optional<uint32_t> {
        return ui32Addr == kFr ? std::optional<uint32_t>(kBusy) : std::nullopt;
    });
    UARTConfigSetExpClk(kUart, 120000000, 115200, k8N1);
    EXPECT_EQ(regs.ReadsOf(kFr), 0u);
    EXPECT_EQ(regs.Get(kIbrd), 65u);
}

TEST_F(UartTest, FrameFormatTakesOnlyLcrhFormatBits)
{
    // Of the low byte, bit 0 (break) and bit 4 (FEN) must be dropped, which turns 0xFF into 0xEE.
    UARTConfigSetExpClk(kUart, 120000000, 115200, 0xFFFFFFFF);
    EXPECT_EQ(regs.Get(kLcrh), 0xEEu); // no break, no FIFO enable
}

TEST_F(UartTest, EnableTurnsOnFifosTransmitterAndReceiver)
{
    // HSE and the word length are set beforehand to show that UARTEnable adds its bits and keeps
    // those that configuration left.
    regs.Set(kCtl, kHse);
    regs.Set(kLcrh, 0x60);
    UARTEnable(kUart);
    EXPECT_EQ(regs.Get(kLcrh), 0x70u);
    EXPECT_EQ(regs.Get(kCtl), kHse | kUartEn | kTxe | kRxe);
}

TEST_F(UartTest, FifoLevelsAndClockSource)
{
    UARTFIFOLevelSet(kUart, UART_FIFO_TX1_8, UART_FIFO_RX1_8);
    // The expected value is 0, which an untouched register could also read as, so the log has to
    // prove that a write took place.
    EXPECT_EQ(regs.WritesTo(kIfls), std::vector<uint32_t>{0});
    // The transmit level sits in the low bits and the receive level starts at bit 3: 4 + (2 << 3)
    // = 0x14.
    UARTFIFOLevelSet(kUart, 4, 2u << 3); // 7/8 and 1/2
    EXPECT_EQ(regs.Get(kIfls), 0x14u);

    UARTClockSourceSet(UART0_BASE, UART_CLOCK_SYSTEM);
    UARTClockSourceSet(kUart, UART_CLOCK_PIOSC);
    EXPECT_EQ(regs.WritesTo(0x4000CFC8), std::vector<uint32_t>{0});
    EXPECT_EQ(regs.Get(kCc), 5u);
}

TEST_F(UartTest, CharactersFollowTheFifoFlags)
{
    const struct {
        uint32_t ui32Fr;
        bool bCharsAvail;
        bool bSpaceAvail;
    } cases[] = {
        {kRxfe, false, true},
        {kTxff, true, false},
        {kRxfe | kTxff, false, false},
        {0, true, true},
    };
    for (const auto &c : cases)
    {
        g_sRegs.Reset();
        regs.Set(kFr, c.ui32Fr);
        regs.Set(kDr, 0x841); // 'A' with an overrun flag
        SCOPED_TRACE(::testing::Message() << "FR 0x" << std::hex << c.ui32Fr);

        EXPECT_EQ(UARTCharsAvail(kUart), c.bCharsAvail);
        EXPECT_EQ(UARTSpaceAvail(kUart), c.bSpaceAvail);
        // The error flag comes back with the character, and -1 cannot be mistaken for either.
        EXPECT_EQ(UARTCharGetNonBlocking(kUart), c.bCharsAvail ? 0x841 : -1);
        regs.ClearLog();
        EXPECT_EQ(UARTCharPutNonBlocking(kUart, 'z'), c.bSpaceAvail);
        EXPECT_EQ(regs.WritesTo(kDr),
                  c.bSpaceAvail ? std::vector<uint32_t>{'z'} : std::vector<uint32_t>{});
    }
}

TEST_F(UartTest, EmptyFifoIsNotRead)
{
    regs.Set(kFr, kRxfe);
    EXPECT_EQ(UARTCharGetNonBlocking(kUart), -1);
    EXPECT_EQ(regs.ReadsOf(kDr), 0u); // a read would pop the FIFO on the chip
}

TEST_F(UartTest, InterruptMaskStatusAndClear)
{
    // Bits already in the mask must survive: 0x780 with RX (0x10) and RT (0x40) added is 0x7D0,
    // and taking RX away leaves 0x7C0.
    regs.Set(kIm, 0x780);
    UARTIntEnable(kUart, UART_INT_RX | UART_INT_RT);
    EXPECT_EQ(regs.Get(kIm), 0x7D0u);
    UARTIntDisable(kUart, UART_INT_RX);
    EXPECT_EQ(regs.Get(kIm), 0x7C0u);
    UARTIntDisable(kUart, 0xFFFFFFFF);
    EXPECT_EQ(regs.Get(kIm), 0u);

    // The raw and masked registers get different values so that the result tells which one was
    // read.
    regs.Set(kRis, 0x70);
    regs.Set(kMis, 0x10);
    EXPECT_EQ(UARTIntStatus(kUart, true), 0x10u);
    EXPECT_EQ(UARTIntStatus(kUart, false), 0x70u);

    regs.ClearLog();
    UARTIntClear(kUart, UART_INT_TX | UART_INT_RX);
    // Write-one-to-clear: a single write of the flags, nothing read.
    EXPECT_EQ(regs.Log(), (std::vector<RegAccess>{{RegAccess::kWrite, kIcr, 0x30}}));
}

} // namespace
