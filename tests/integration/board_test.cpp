// The board's own behaviours, each shown by a small test image
// (tests/images/): pins and port clocks, the UART line at the UART's own
// settings, bit-band aliases, blocks the board does not model, and a reset
// request.
#include "sim/board/board.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/cpu/elf_image.h"
#include "tests/integration/firmware_fixture.h"
#include "tests/integration/sim_process.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::HasSubstr;

std::filesystem::path testImage(const std::string& name) { return targetOut() / "test" / (name + ".elf"); }

class TestImage : public ::testing::Test {
 protected:
  void boot(const std::string& name) {
    const auto elf = testImage(name);
    ASSERT_TRUE(std::filesystem::exists(elf)) << elf << " missing: build the target world first";
    image_ = std::make_unique<ElfImage>(ElfImage::load(elf));
    rom_ = std::make_unique<ElfImage>(ElfImage::load(targetOut() / "vandrel-rom.elf"));
    board_ = std::make_unique<Board>(*image_, *rom_);
    board_->onTransmit([this](SimTime, std::uint8_t b) { text_ += static_cast<char>(b); });
    board_->pin("u0tx").subscribe([this](SimTime t, bool level) { txEdges_.push_back({t, level}); });
  }
  void runUntil(SimTime t) {
    const RunResult r = board_->run(t);
    ASSERT_NE(r.reason, StopReason::Fault) << r.fault->describe(image_.get());
    ASSERT_NE(r.reason, StopReason::Error) << r.message;
    ASSERT_EQ(board_->now(), t);
  }
  std::uint32_t address(const std::string& symbol) {
    const auto a = image_->symbol(symbol);
    if (!a) ADD_FAILURE() << "no symbol " << symbol;
    return a.value_or(0);
  }
  std::uint32_t word(const std::string& symbol) { return board_->machine().readWord(address(symbol)); }
  void patch(const std::string& symbol, std::uint32_t value) {
    const std::vector<std::uint8_t> b{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    board_->machine().writeMemory(address(symbol), b);
  }
  // The u0tx pin sampled in the middle of each of `bits` bit times from the
  // first start bit.
  std::string sampleTx(SimTime bit, unsigned bits) const {
    std::string s;
    if (txEdges_.empty()) return s;
    const SimTime start = txEdges_.front().time;
    for (unsigned i = 0; i < bits; ++i) {
      const SimTime at = start + bit / 2 + i * bit;
      bool level = true;
      for (const auto& e : txEdges_)
        if (e.time <= at) level = e.level;
      s += level ? '1' : '0';
    }
    return s;
  }

  struct Edge {
    SimTime time;
    bool level;
  };
  std::unique_ptr<ElfImage> image_;
  std::unique_ptr<ElfImage> rom_;
  std::unique_ptr<Board> board_;
  std::string text_;
  std::vector<Edge> txEdges_;
};

TEST_F(TestImage, APinLetsGoOfItsSignalWhenItsPortsClockStops) {
  boot("unclocked-port");
  runUntil(10 * kMillisecond);
  EXPECT_EQ(text_, "on");
  // The pin's edges span two frames (8.6875 us bits from 16 MHz), not five,
  // and it rests high.
  ASSERT_FALSE(txEdges_.empty());
  EXPECT_LE(txEdges_.back().time - txEdges_.front().time, 2 * 10 * SimTime{8'687'500});
  EXPECT_TRUE(board_->pin("u0tx").level());
}

TEST_F(TestImage, TheUartDrivesItsLineAsLcrhSays) {
  // "UU" (0x55) at 115200 from 16 MHz: IBRD 8, FBRD 44, 8.6875 us a bit.
  // Each frame: start, data LSB first, parity, stop bits; then the line idles.
  constexpr SimTime kBit = 8'687'500;
  struct Row {
    const char* what;
    std::uint32_t lcrh;
    std::string frame;
  };
  const Row rows[] = {
      {"8N1", 0x60,
       "0"
       "10101010"
       "1"},
      {"7E2: four ones, even parity 0", 0x40 | 0x06 | 0x08,
       "0"
       "1010101"
       "0"
       "11"},
      {"5O1: three ones, odd parity 0", 0x00 | 0x02,
       "0"
       "10101"
       "0"
       "1"},
      {"8, stick parity 1", 0x60 | 0x02 | 0x80,
       "0"
       "10101010"
       "1"
       "1"},
      {"8, stick parity 0", 0x60 | 0x02 | 0x04 | 0x80,
       "0"
       "10101010"
       "0"
       "1"},
  };
  for (const Row& r : rows) {
    txEdges_.clear();
    text_.clear();
    boot("uart-line");
    patch("g_ui32LineControl", r.lcrh);
    runUntil(2 * kMillisecond);
    EXPECT_EQ(sampleTx(kBit, 2 * r.frame.size() + 2), r.frame + r.frame + "11") << r.what;
  }
}

TEST_F(TestImage, TheUartSamplesTypedInputAtItsOwnRateAndFormat) {
  struct Row {
    const char* what;
    std::uint32_t baud, lcrh;
    std::string typed;
    std::vector<std::uint32_t> received;  // DR: the character, FE 8, PE 9, BE 10
  };
  const Row rows[] = {
      {"the terminal's own settings", 115200, 0x60, "a", {0x61}},
      // 10 us bits sample the 8.68 us bits of 0x61 at 15, 25, ... 85 us.
      {"a slower UART reads other bits", 100000, 0x60, "a", {0xB1}},
      // 4.34 us bits: nine low bits of 0x00 outlast a whole frame.
      {"a faster UART sees a break", 230400, 0x60, std::string(1, '\0'), {0x500}},
      // 'c' has four ones: even parity wants 0, and finds the stop bit.
      {"a parity the terminal does not send", 115200, 0x60 | 0x06, "c", {0x263}},
  };
  for (const Row& r : rows) {
    boot("uart-line");
    patch("g_ui32Baud", r.baud);
    patch("g_ui32LineControl", r.lcrh);
    board_->typeWhenReceiverReady(r.typed);
    runUntil(5 * kMillisecond);
    const std::uint32_t count = word("g_ui32ReceivedCount");
    std::vector<std::uint32_t> got;
    for (std::uint32_t i = 0; i < count && i < 16; ++i)
      got.push_back(board_->machine().readWord(address("g_pui32Received") + 4 * i));
    EXPECT_EQ(got, r.received) << r.what;
  }
}

TEST_F(TestImage, BitBandAliasesSetAndClearSingleBits) {
  boot("bit-band");
  runUntil(kMillisecond);
  ASSERT_EQ(word("g_ui32Done"), 1u);
  EXPECT_EQ(word("g_ui32Flags"), 0x0000F80Eu);  // bit 0 cleared, bit 11 set, bit 3 kept
  EXPECT_EQ(word("g_ui32FlagBit3"), 1u);
  EXPECT_EQ(word("g_ui32FlagBit0"), 0u);
  EXPECT_EQ(word("g_ui32UartCtl"), 0x300u);  // UART0 answered: its gate was opened through the alias
}

TEST_F(TestImage, EachModelIsNamedByItsRowAndThePresentBitsComeFromTheRows) {
  boot("reset-request");
  for (const char* name : {"SYSCTL", "GPIOA", "GPIOQ", "UART0", "UART2", "PWM0"})
    EXPECT_EQ(board_->block(name).name(), name);
  EXPECT_EQ(&board_->block<Uart>("UART1"), &board_->uart(1));
  EXPECT_EQ(&board_->block<Uart>("UART7"), &board_->uart(7));
  EXPECT_THROW(board_->block("TPIU"), std::out_of_range);  // on the chip, not modelled
  EXPECT_THROW(board_->block<Uart>("GPIOA"), std::bad_cast);
  // PPGPIO, PPUART, PPPWM: ports A..Q, UART0..7, PWM0.
  SystemControl& sc = board_->systemControl();
  EXPECT_EQ(sc.read(0x308), 0x7FFFu);
  EXPECT_EQ(sc.read(0x318), 0xFFu);
  EXPECT_EQ(sc.read(0x340), 0x1u);
}

TEST_F(TestImage, AResetRequestRebootsTheChipWithTimeRunningOn) {
  boot("reset-request");
  std::vector<SimTime> resets;
  std::vector<std::uint32_t> ctlAfterReset;
  std::vector<bool> portClockedAfterReset;
  board_->onReset([&](SimTime t) {
    resets.push_back(t);
    ctlAfterReset.push_back(board_->uart(0).read(0x030));
    portClockedAfterReset.push_back(board_->gpio('A').clocked());
  });
  runUntil(20 * kMillisecond);
  ASSERT_GE(resets.size(), 2u);
  EXPECT_LT(resets[0], resets[1]);
  EXPECT_THAT(text_, HasSubstr("boot\r\nboot\r\nboot\r\n"));
  EXPECT_EQ(ctlAfterReset[0], 0x300u);  // UART0 back at its reset value: TXE, RXE, not enabled
  EXPECT_FALSE(portClockedAfterReset[0]);  // port A lets go of PA1 until the image gates it on again
  // The line idles high across each reset; the next "boot" starts after it.
  for (const SimTime t : resets) {
    bool level = true;
    for (const auto& e : txEdges_)
      if (e.time <= t) level = e.level;
    EXPECT_TRUE(level) << t;
  }
  ASSERT_FALSE(txEdges_.empty());
  EXPECT_GT(txEdges_.back().time, resets[0]);
  EXPECT_EQ(board_->systemControl().systemClockHz(), 16'000'000u);
}

TEST_F(TestImage, ASysTickTickAndAWfiIdleLoopRunAtTheClocksRateAndSleepBetweenTicks) {
  boot("systick-idle");
  std::vector<SimTime> lineStarts;
  bool atLineStart = true;
  board_->onTransmit([&](SimTime t, std::uint8_t b) {
    if (atLineStart) lineStarts.push_back(t);
    atLineStart = b == '\n';
  });
  runUntil(3500 * kMillisecond);
  EXPECT_EQ(text_, "1\r\n2\r\n3\r\n");
  // A tick every 16,000 cycles of the 16 MHz clock from SysTick's start, a
  // fraction of a millisecond after reset: the 3,500th is still to come.
  EXPECT_EQ(word("g_ui32Ticks"), 3499u);
  ASSERT_EQ(lineStarts.size(), 3u);
  EXPECT_GT(lineStarts[0], kSecond);
  EXPECT_LT(lineStarts[0], kSecond + kMillisecond);
  // Every 1,000th tick takes the same path to the line.
  EXPECT_EQ(lineStarts[1] - lineStarts[0], kSecond);
  EXPECT_EQ(lineStarts[2] - lineStarts[1], kSecond);
  // Each wfi returns once a tick: the core slept until the interrupt.
  EXPECT_EQ(word("g_ui32Wakes"), 3499u);
}

TEST(UnmodelledBlock, TheRunEndsNamingTheBlockTheAddressAndTheSymbol) {
  const auto elf = testImage("unmodelled-block");
  ASSERT_TRUE(std::filesystem::exists(elf)) << elf;
  const SimRun r = runSim({"--fast", "--until", "1s", elf.string()});
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_THAT(r.err, HasSubstr("TPIU at 0xe0040000 is not modelled (read of 0xe0040004)"));
  EXPECT_THAT(r.err, HasSubstr("main"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("FaultISR")));
}

TEST(UnimplementedRegister, AccessesAreCountedAndReportedAndStrictStopsAtTheFirst) {
  const auto elf = testImage("unimplemented-register");
  ASSERT_TRUE(std::filesystem::exists(elf)) << elf;
  const SimRun counted = runSim({"--fast", "--until", "10ms", elf.string()});
  EXPECT_EQ(counted.exitCode, 0) << counted.err;
  EXPECT_THAT(counted.err, HasSubstr("UART0 register at offset 0x020 (0x4000c020) is not implemented by the model: "
                                     "2 read(s), 0 write(s)"));
  EXPECT_THAT(counted.err, HasSubstr("UART0 register at offset 0x048 (0x4000c048) is not implemented by the model: "
                                     "0 read(s), 1 write(s)"));

  const SimRun strict = runSim({"--fast", "--strict", "--until", "10ms", elf.string()});
  EXPECT_EQ(strict.exitCode, 6) << strict.err;
  EXPECT_THAT(strict.err, HasSubstr("UART0 at 0x4000c000 does not implement the register at offset 0x020 "
                                    "(read of 0x4000c020)"));
  EXPECT_THAT(strict.err, HasSubstr("main"));
}

}  // namespace
}  // namespace vandrel::sim::testing
