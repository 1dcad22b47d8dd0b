#include "sim/models/uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vandrel::sim {
namespace {

// Offsets and fields as the register reference gives them.
constexpr std::uint32_t DR = 0x000, RSR = 0x004, FR = 0x018, IBRD = 0x024, FBRD = 0x028,
                        LCRH = 0x02C, CTL = 0x030, IFLS = 0x034, IM = 0x038, RIS = 0x03C,
                        MIS = 0x040, ICR = 0x044, CC = 0xFC8;
constexpr std::uint32_t BUSY = 1u << 3, RXFE = 1u << 4, TXFF = 1u << 5, RXFF = 1u << 6,
                        TXFE = 1u << 7;
constexpr std::uint32_t PEN = 1u << 1, STP2 = 1u << 3, FEN = 1u << 4, WLEN8 = 3u << 5;
constexpr std::uint32_t UARTEN = 1u << 0, EOT = 1u << 4, HSE = 1u << 5, TXE = 1u << 8,
                        RXE = 1u << 9;
constexpr std::uint32_t RX = 1u << 4, TX = 1u << 5, RT = 1u << 6, OE = 1u << 10;
constexpr std::uint32_t DR_OE = 1u << 11, RSR_OE = 1u << 3;

// 120 MHz, IBRD 65, FBRD 7: 16 × (65 + 7/64) / 120 MHz = 4167 / 480 MHz = 8.68125 µs,
// that is 115,190.8 baud.
constexpr SimTime kBit = 8'681'250;
constexpr SimTime kFrame = 10 * kBit;  // 8N1

struct FakeClocks : ClockTree {
  std::uint32_t hz = 120'000'000;
  std::uint32_t systemClockHz() const override { return hz; }
  void onSystemClockChange(std::function<void(std::uint32_t)>) override {}
};

struct Frame {
  SimTime start;
  std::uint8_t byte;
  SimTime bit;
  bool operator==(const Frame&) const = default;
};

struct UartTest : ::testing::Test {
  Scheduler sched;
  FakeClocks clocks;
  bool irq = false;
  int irqChanges = 0;
  Uart uart{"UART0", sched, clocks, [this](bool level) {
              irq = level;
              ++irqChanges;
            }};
  std::vector<Frame> frames;

  UartTest() {
    uart.setTxSink([this](SimTime s, std::uint8_t b, SimTime bit) {
      frames.push_back({s, b, bit});
    });
  }

  // 115200 8N1 at 120 MHz with trigger levels at 1/8, as the console sets it up.
  void configure(std::uint32_t lcrh = WLEN8 | FEN, std::uint32_t ctl = UARTEN | TXE | RXE) {
    uart.write(CTL, 0);
    uart.write(IBRD, 65);
    uart.write(FBRD, 7);
    uart.write(LCRH, lcrh);
    uart.write(IFLS, 0);
    uart.write(CTL, ctl);
  }
  void send(unsigned count, std::uint8_t first = 'a') {
    for (unsigned i = 0; i < count; ++i) uart.write(DR, static_cast<std::uint8_t>(first + i));
  }
  void runUntil(SimTime t) { sched.advanceTo(t); }
};

TEST_F(UartTest, ResetValues) {
  EXPECT_EQ(uart.read(CTL), 0x300u);
  EXPECT_EQ(uart.read(IFLS), 0x12u);
  EXPECT_EQ(uart.read(FR), RXFE | TXFE);
  EXPECT_EQ(uart.bitTime(), 0u);  // divisor 0
  EXPECT_FALSE(uart.enabled());
}

TEST_F(UartTest, BitTimeFromTheLatchedDivisorAndTheUartClock) {
  struct Row {
    std::uint32_t cc, ctl;
    std::uint32_t systemHz;
    SimTime want;
    const char* why;
  };
  const Row rows[] = {
      {0, 0, 120'000'000, kBit, "system clock, 115,191 baud"},
      {0, HSE, 120'000'000, kBit / 2, "HSE divides by 8, not 16"},
      {5, 0, 120'000'000, 65'109'375, "CC = 5: PIOSC, 4167 / 64 MHz"},
      {0, 0, 16'000'000, 65'109'375, "system clock at 16 MHz"},
  };
  for (const auto& r : rows) {
    clocks.hz = r.systemHz;
    configure();
    uart.write(CC, r.cc);
    uart.write(CTL, UARTEN | TXE | RXE | r.ctl);
    EXPECT_EQ(uart.bitTime(), r.want) << r.why;
  }
  EXPECT_EQ((kSecond + kBit / 2) / kBit, 115'191u);  // 115,190.8 baud, to the nearest

  clocks.hz = 120'000'000;
  uart.write(CC, 0);
  uart.write(CTL, UARTEN | TXE | RXE);
  uart.write(IBRD, 1);
  EXPECT_EQ(uart.bitTime(), kBit);  // IBRD waits for an LCRH write
  uart.write(LCRH, WLEN8 | FEN);
  EXPECT_EQ(uart.bitTime(), 147'916u);  // 71 sixty-fourths / 480 MHz, rounded down
}

TEST_F(UartTest, BurstGoesOutBackToBackOneFrameApart) {
  configure();
  runUntil(3 * kSecond);
  send(5);
  const SimTime t0 = sched.now();
  runUntil(t0 + 4 * kFrame + kFrame / 2);
  EXPECT_EQ(uart.read(FR) & BUSY, BUSY);  // the last frame is still on the line
  runUntil(t0 + 5 * kFrame);
  EXPECT_EQ(uart.read(FR), RXFE | TXFE);  // idle: BUSY fell with the last stop bit
  ASSERT_EQ(frames.size(), 5u);
  for (unsigned k = 0; k < 5; ++k)
    EXPECT_EQ(frames[k], (Frame{t0 + k * kFrame, static_cast<std::uint8_t>('a' + k), kBit}));
}

TEST_F(UartTest, FifoHoldsSixteenBehindTheFrameOnTheLineAndLosesTheRest) {
  configure();
  send(18);
  EXPECT_EQ(uart.read(FR) & (TXFF | TXFE), TXFF);  // 'a' left at once, 16 wait
  runUntil(20 * kFrame);
  ASSERT_EQ(frames.size(), 17u);  // the 18th byte was lost
  EXPECT_EQ(frames.back().byte, 'a' + 16);
  EXPECT_EQ(frames.back().start, 16 * kFrame);
}

TEST_F(UartTest, FrameLengthFollowsLcrh) {
  struct Row {
    std::uint32_t lcrh;
    unsigned bits;
  };
  for (const Row r : {Row{WLEN8, 10}, Row{WLEN8 | PEN, 11}, Row{WLEN8 | STP2, 11},
                      Row{0, 7} /* 5 data bits */, Row{(2u << 5) | PEN | STP2, 11}}) {
    Scheduler s;
    std::vector<SimTime> starts;
    Uart u{"UART1", s, clocks, nullptr};
    u.setTxSink([&](SimTime start, std::uint8_t, SimTime) { starts.push_back(start); });
    u.write(IBRD, 65);
    u.write(FBRD, 7);
    u.write(LCRH, r.lcrh | FEN);
    u.write(CTL, UARTEN | TXE);
    u.write(DR, 'x');
    u.write(DR, 'y');
    s.advanceTo(kSecond);
    EXPECT_EQ(u.frameBits(), r.bits) << r.lcrh;
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1] - starts[0], r.bits * kBit) << r.lcrh;
  }
}

TEST_F(UartTest, TxInterruptIsAnEdgeOnFallingToTheTrigger) {
  configure();
  uart.write(IM, TX);
  EXPECT_EQ(uart.read(RIS), 0u);  // already at or below the trigger: no edge, nothing set
  send(10);                       // 'a' on the line, 9 in the FIFO
  // Frame k starts at k frames and takes a byte, leaving 9 - k: 3 -> 2 at k = 7.
  runUntil(7 * kFrame - 1);
  EXPECT_EQ(uart.read(RIS) & TX, 0u);
  runUntil(7 * kFrame);
  EXPECT_EQ(uart.read(RIS) & TX, TX);
  EXPECT_TRUE(irq);
  send(1);  // 3 entries again: above the trigger
  EXPECT_EQ(uart.read(RIS) & TX, 0u);
  EXPECT_FALSE(irq);
  runUntil(8 * kFrame);  // 3 -> 2 once more
  EXPECT_TRUE(irq);
  uart.write(ICR, TX);
  EXPECT_EQ(uart.read(RIS), 0u);
  EXPECT_FALSE(irq);
}

TEST_F(UartTest, EndOfTransmissionModeRaisesTxWhenTheLastBitHasLeft) {
  configure(WLEN8 | FEN, UARTEN | TXE | RXE | EOT);
  uart.write(IM, TX);
  send(2);
  runUntil(2 * kFrame - 1);
  EXPECT_FALSE(irq);  // the FIFO emptying does not count in EOT mode
  runUntil(2 * kFrame);
  EXPECT_TRUE(irq);  // the second stop bit is out
}

TEST_F(UartTest, DisablingTheTransmitterFinishesTheFrameAndHoldsTheRest) {
  configure();
  send(3);
  runUntil(kFrame / 2);
  uart.write(CTL, UARTEN | RXE);
  runUntil(5 * kFrame);
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_EQ(uart.read(FR) & (BUSY | TXFE), BUSY);  // two bytes still wait
  uart.write(CTL, UARTEN | TXE | RXE);
  runUntil(10 * kFrame);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].start, 5 * kFrame);  // resumes at the re-enable
}

TEST_F(UartTest, RxInterruptAtTheTriggerLevel) {
  struct Row {
    std::uint32_t ifls;
    unsigned entries;
  };
  for (const Row r :
       {Row{0u << 3, 2}, Row{1u << 3, 4}, Row{2u << 3, 8}, Row{3u << 3, 12}, Row{4u << 3, 14}}) {
    configure();
    uart.write(IFLS, r.ifls);
    uart.write(IM, RX);
    for (unsigned i = 0; i + 1 < r.entries; ++i) uart.receive('0');
    EXPECT_FALSE(irq) << r.entries;
    uart.receive('0');
    EXPECT_TRUE(irq) << r.entries;  // at the trigger level
    uart.read(DR);
    EXPECT_FALSE(irq) << r.entries;  // read below it
    while (!(uart.read(FR) & RXFE)) uart.read(DR);
  }
}

TEST_F(UartTest, ReceiveTimeoutAfter32BitTimesWithoutAFrame) {
  configure();
  uart.write(IM, RT);
  uart.receive('a');  // below the RX trigger of 2: only the time-out reports it
  runUntil(20 * kBit);
  uart.receive('b');  // the count starts again
  uart.read(DR);      // one left, so the time-out still runs
  runUntil(52 * kBit - 1);
  EXPECT_EQ(uart.read(RIS) & RT, 0u);
  runUntil(52 * kBit);
  EXPECT_EQ(uart.read(RIS) & RT, RT);  // 32 bit times after 'b'
  EXPECT_TRUE(irq);
  EXPECT_EQ(uart.read(DR), std::uint32_t{'b'});
  EXPECT_EQ(uart.read(RIS) & RT, 0u);  // read empty
  EXPECT_FALSE(irq);

  uart.receive('c');
  runUntil(sched.now() + 32 * kBit);
  uart.write(ICR, RT);
  runUntil(sched.now() + 100 * kBit);
  EXPECT_EQ(uart.read(RIS) & RT, 0u);  // cleared, and no new frame restarted the count
}

TEST_F(UartTest, OverrunLosesTheFrameAndFlagsIt) {
  configure();
  for (unsigned i = 0; i < 17; ++i) uart.receive(static_cast<std::uint8_t>('A' + i));
  EXPECT_EQ(uart.read(FR) & RXFF, RXFF);
  EXPECT_EQ(uart.read(RIS) & OE, OE);
  EXPECT_EQ(uart.read(RSR), RSR_OE);
  for (unsigned i = 0; i < 15; ++i) EXPECT_EQ(uart.read(DR), 'A' + i);  // in arrival order
  EXPECT_EQ(uart.read(DR), DR_OE | ('A' + 15));  // the frame after this one was lost
  EXPECT_EQ(uart.read(FR) & RXFE, RXFE);
  uart.write(RSR, 0);  // ECR: any write clears
  EXPECT_EQ(uart.read(RSR), 0u);
}

TEST_F(UartTest, IcrClearsOnlyTheBitsWrittenAsOne) {
  configure();
  for (unsigned i = 0; i < 17; ++i) uart.receive('x');  // RX and OE
  ASSERT_EQ(uart.read(RIS), RX | OE);
  uart.write(ICR, OE);
  EXPECT_EQ(uart.read(RIS), RX);
  uart.write(ICR, 0);
  EXPECT_EQ(uart.read(RIS), RX);
}

TEST_F(UartTest, IrqLineFollowsRisAndIm) {
  configure();
  uart.receive('1');
  uart.receive('2');  // RIS.RX, masked
  EXPECT_EQ(uart.read(MIS), 0u);
  EXPECT_FALSE(irq);
  uart.write(IM, RX | TX);
  EXPECT_EQ(uart.read(MIS), RX);
  EXPECT_TRUE(irq);
  uart.write(IM, TX);
  EXPECT_FALSE(irq);
  uart.write(IM, RX);
  EXPECT_TRUE(irq);
  uart.write(ICR, RX);
  EXPECT_FALSE(irq);
  EXPECT_EQ(irqChanges, 4);  // the line is driven on changes only
}

TEST_F(UartTest, WithoutFifosEachSideHoldsOneEntry) {
  configure(WLEN8, UARTEN | RXE);  // FEN = 0, transmitter held
  uart.write(IM, TX | RX);
  send(2);
  EXPECT_EQ(uart.read(FR) & TXFF, TXFF);  // full after one: the second byte was lost
  uart.write(CTL, UARTEN | TXE | RXE);
  EXPECT_TRUE(irq);  // TX: the holding register emptied into the line
  runUntil(5 * kFrame);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].byte, 'a');

  uart.write(ICR, TX);
  uart.write(IM, RX);
  uart.receive('p');
  EXPECT_TRUE(irq);  // RX at one entry
  uart.receive('q');
  EXPECT_EQ(uart.read(RIS) & OE, OE);
  EXPECT_EQ(uart.read(DR) & 0xFF, std::uint32_t{'p'});
}

TEST_F(UartTest, ReceiverDropsFramesWhileDisabled) {
  struct Row {
    std::uint32_t ctl;
    bool kept;
  };
  for (const Row r : {Row{UARTEN | TXE | RXE, true}, Row{UARTEN | TXE, false}, Row{RXE, false}}) {
    configure(WLEN8 | FEN, r.ctl);
    uart.receive('z');
    EXPECT_EQ((uart.read(FR) & RXFE) == 0, r.kept) << r.ctl;
    while (!(uart.read(FR) & RXFE)) uart.read(DR);
  }
}

TEST_F(UartTest, ResetCutsTheFrameOffAndRestoresEveryRegister) {
  configure();
  uart.write(IM, RX | TX);
  send(4);
  uart.receive('r');
  runUntil(kBit * 3 / 2);  // inside the first frame's data bits
  uart.reset();
  EXPECT_TRUE(uart.txLine().level());  // the line idles
  EXPECT_FALSE(irq);
  struct Row {
    std::uint32_t offset, value;
  };
  for (const Row r : {Row{CTL, 0x300}, Row{IFLS, 0x12}, Row{LCRH, 0}, Row{IBRD, 0}, Row{FBRD, 0}, Row{IM, 0},
                      Row{RIS, 0}, Row{RSR, 0}, Row{CC, 0}, Row{FR, TXFE | RXFE}})
    EXPECT_EQ(uart.read(r.offset), r.value) << std::hex << r.offset;
  const std::size_t before = frames.size();
  runUntil(kSecond);
  EXPECT_EQ(frames.size(), before);  // nothing left to send
  EXPECT_TRUE(uart.txLine().level());
}

TEST_F(UartTest, ErrorsOnTheLineReachDrRsrAndRis) {
  // Frames driven onto the receive input at the UART's own bit time: levels
  // of start, data LSB first, parity and stop bits.
  struct Row {
    const char* what;
    std::uint32_t lcrh;
    std::string bits;
    std::uint32_t dr, rsr, ris;
  };
  const Row rows[] = {
      {"good 8N1 'a'", WLEN8, "0" "10000110" "1", 0x61, 0, 0},
      {"low stop bit", WLEN8, "0" "10000110" "0", 0x161, 0x1, 1u << 7},
      {"8E1 'a' with parity 0", WLEN8 | PEN | 0x04, "0" "10000110" "0" "1", 0x261, 0x2, 1u << 8},
      {"break", WLEN8, "0" "00000000" "0", 0x500, 0x5, (1u << 9) | (1u << 7)},
  };
  for (const Row& r : rows) {
    Scheduler s;
    Signal line{"rx", true};
    Uart u{"UART0", s, clocks, nullptr};
    u.listenTo(line);
    u.write(IBRD, 65);
    u.write(FBRD, 7);
    u.write(LCRH, r.lcrh | FEN);
    u.write(CTL, UARTEN | RXE);
    for (std::size_t i = 0; i < r.bits.size(); ++i) {
      s.advanceTo(kSecond + i * kBit);
      line.set(s.now(), r.bits[i] == '1');
    }
    s.advanceTo(s.now() + kBit);
    line.set(s.now(), true);
    s.advanceTo(s.now() + kFrame);
    EXPECT_EQ(u.read(RSR), r.rsr) << r.what;
    EXPECT_EQ(u.read(RIS) & 0x780, r.ris) << r.what;
    EXPECT_EQ(u.read(DR), r.dr) << r.what;
    EXPECT_NE(u.read(FR) & RXFE, 0u) << r.what;  // one frame, one entry
  }
}

TEST_F(UartTest, PeekingAtDataTakesNothingFromTheReceiveFifo) {
  // A byte store to DR merges into a peek of the word, which must not eat input.
  configure();
  uart.receive('k');
  uart.peek(DR);
  EXPECT_EQ(uart.read(FR) & RXFE, 0u);
  EXPECT_EQ(uart.read(DR) & 0xFF, std::uint32_t{'k'});
  EXPECT_EQ(uart.peek(FR), uart.read(FR));  // other registers peek as they read
}

}  // namespace
}  // namespace vandrel::sim
