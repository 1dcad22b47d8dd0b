// The board's own behaviours, each shown by a small test image
// (tests/images/): pins and port clocks, the UART line at the UART's own
// settings, bit-band aliases, blocks the board does not model, and a reset
// request.
#include "sim/board/board.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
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
  EXPECT_THROW(board_->block("FPB"), std::out_of_range);  // on the chip, not modelled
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

TEST_F(TestImage, AnEdgeInterruptCountsButtonPressesAndTheLedFollowsAtItsPin) {
  boot("button-count");
  std::vector<Edge> d2;
  board_->pin("d2").subscribe([&](SimTime t, bool level) { d2.push_back({t, level}); });
  // SW1 twice, SW2 once (its pin has no interrupt enabled); each press 20 ms.
  Scheduler& s = board_->scheduler();
  for (const auto& [at, button] : {std::pair{100 * kMillisecond, "SW1"}, {300 * kMillisecond, "sw2"},
                                   {400 * kMillisecond, "SW1"}}) {
    s.at(at, [this, b = button] { board_->setButton(b, true); });
    s.at(at + 20 * kMillisecond, [this, b = button] { board_->setButton(b, false); });
  }
  runUntil(kSecond);
  EXPECT_EQ(word("g_ui32Presses"), 2u);
  EXPECT_THAT(text_, HasSubstr("buttons\r\npress 1\r\npress 2\r\n"));
  // D2 (PN0) toggles once per SW1 press, soon after the press: the handler's
  // latency, well under a millisecond.
  ASSERT_EQ(d2.size(), 2u);
  EXPECT_TRUE(d2[0].level);
  EXPECT_FALSE(d2[1].level);
  EXPECT_GT(d2[0].time, 100 * kMillisecond);
  EXPECT_LT(d2[0].time, 101 * kMillisecond);
  EXPECT_GT(d2[1].time, 400 * kMillisecond);
  EXPECT_LT(d2[1].time, 401 * kMillisecond);
  // Released, SW1's pin reads its pull-up: 1.
  EXPECT_TRUE(board_->pin("sw1").level());
  EXPECT_TRUE(board_->pin("pj0").level());
}

TEST_F(TestImage, RunUntilReturnsAtTheStopItsConditionAskedForAndRunsOnPastALeftOverOne) {
  boot("button-count");
  // A press at 100 ms; the LED's rising edge asks for the stop.
  board_->scheduler().at(100 * kMillisecond, [this] { board_->setButton("SW1", true); });
  SimTime lit = 0;
  board_->pin("d2").subscribe([&](SimTime t, bool level) {
    if (level && lit == 0) {
      lit = t;
      board_->machine().requestStop();
    }
  });
  const auto isLit = [&] { return lit != 0; };
  const RunResult r = board_->runUntil(kSecond, isLit);
  EXPECT_EQ(r.reason, StopReason::Requested);
  // Stopped at the block boundary after the store that lit it: the handler's
  // latency, well before the limit.
  EXPECT_GT(board_->now(), 100 * kMillisecond);
  EXPECT_LT(board_->now(), 101 * kMillisecond);
  EXPECT_GE(board_->now(), lit);

  // A stop asked for with the condition false runs on to the limit.
  board_->machine().requestStop();
  const RunResult rest = board_->runUntil(200 * kMillisecond, [] { return false; });
  EXPECT_EQ(rest.reason, StopReason::TimeLimit);
  EXPECT_EQ(board_->now(), 200 * kMillisecond);
}

TEST_F(TestImage, APeriodicTimerTogglesD1AtItsPinEvery500Milliseconds) {
  boot("timer-blink");
  std::vector<Edge> d1;
  board_->pin("pn1").subscribe([&](SimTime t, bool level) { d1.push_back({t, level}); });
  runUntil(3 * kSecond);
  ASSERT_EQ(d1.size(), 5u);
  for (std::size_t i = 1; i < d1.size(); ++i) {
    EXPECT_EQ(d1[i].time - d1[i - 1].time, 500 * kMillisecond) << i;
    EXPECT_NE(d1[i].level, d1[i - 1].level) << i;
  }
}

TEST(PinStimuli, PinAtAndPressDriveThePinsAndTheLedReportMeasuresThem) {
  const auto elf = testImage("button-count");
  ASSERT_TRUE(std::filesystem::exists(elf)) << elf;
  const auto vcd = std::filesystem::temp_directory_path() / ("vandrel-gpio-" + std::to_string(::getpid()) + ".vcd");
  // PJ0 low at 200 ms and released at 300 ms: one press; SW1 at 600 ms for
  // the default 100 ms: the second. D2 is lit from the first to the second.
  const SimRun r = runSim({"--fast", "--until", "1s", "--pin-at", "200ms:pj0=0", "--pin-at", "300ms:PJ0=z", "--press",
                           "600ms:SW1", "--led-report", "--vcd", vcd.string(), "--vcd-signals", "sw1,d2,pn1",
                           elf.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("press 2"));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("D2 \\(PN0\\): on 0\\.4[0-9]+ s \\(40\\.[0-9]+ %\\), lit 1 time\\(s\\)"));
  EXPECT_THAT(r.out, HasSubstr("D1 (PN1): on 0.000000 s (0.000 %), lit 0 time(s)"));
  const std::string dump = readFile(vcd);
  std::filesystem::remove(vcd);
  EXPECT_THAT(dump, HasSubstr("$var wire 1 ! sw1 $end\n$var wire 1 \" d2 $end\n$var wire 1 # pn1 $end\n$upscope"));
  EXPECT_THAT(dump, HasSubstr("\n#200000000\n0!\n"));  // the pin driven low at 200 ms exactly
  EXPECT_THAT(dump, HasSubstr("\n#300000000\n1!\n"));  // let go: the pull-up
  EXPECT_THAT(dump, HasSubstr("\n#600000000\n0!\n"));
  EXPECT_THAT(dump, HasSubstr("\n#700000000\n1!\n"));
}

TEST(PinStimuli, UnknownPinsAndButtonsAndBadLevelsAreUsageErrors) {
  const auto elf = testImage("button-count").string();
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--pin-at", "1ms:px9=1"}, "--pin-at: no pin 'px9'"},
      {{"--pin-at", "1ms:pj0=2"}, "--pin-at: expected TIME:PIN=0|1|z, got '1ms:pj0=2'"},
      {{"--press", "1ms:SW3"}, "--press: no button 'SW3' (buttons: SW1 SW2)"},
      {{"--vcd", "/tmp/unused.vcd", "--vcd-signals", "pf2,nowhere"}, "--vcd-signals: no pin 'nowhere'"},
      {{"--vcd-signals", "pf2"}, "--vcd-signals needs --vcd FILE"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--fast", "--until", "1ms"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(elf);
    const SimRun r = runSim(args);
    EXPECT_EQ(r.exitCode, 2) << c.message << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

TEST(UnmodelledBlock, TheRunEndsNamingTheBlockTheAddressAndTheSymbol) {
  const auto elf = testImage("unmodelled-block");
  ASSERT_TRUE(std::filesystem::exists(elf)) << elf;
  const SimRun r = runSim({"--fast", "--until", "1s", elf.string()});
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_THAT(r.err, HasSubstr("FPB at 0xe0002000 is not modelled (read of 0xe0002000)"));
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
