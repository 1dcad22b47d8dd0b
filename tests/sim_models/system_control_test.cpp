#include "sim/models/system_control.h"

#include <gtest/gtest.h>

#include <bit>
#include <tuple>
#include <vector>

namespace vandrel::sim {
namespace {

// Offsets and fields as the register reference gives them.
constexpr std::uint32_t RIS = 0x050, MISC = 0x058, MOSCCTL = 0x07C, RSCLKCFG = 0x0B0,
                        MEMTIM0 = 0x0C0, PLLFREQ0 = 0x160, PLLFREQ1 = 0x164, PLLSTAT = 0x168;
constexpr std::uint32_t PP = 0x300, SR = 0x500, RCGC = 0x600, PR = 0xA00;
constexpr std::uint32_t MOSCPUPRIS = 1u << 8, PLLLRIS = 1u << 6;
constexpr std::uint32_t MEMTIMU = 1u << 31, NEWFREQ = 1u << 30, USEPLL = 1u << 28;
constexpr std::uint32_t PLLSRC_MOSC = 3u << 24, OSCSRC_MOSC = 3u << 20;
constexpr std::uint32_t PLLPWR = 1u << 23;
constexpr std::uint32_t kCrystalHz = 25'000'000;  // the board's
// The gating groups as the register reference lists them: GPIO ports A..Q
// (r = 0x08, 15 bits), UART0..7 (0x18), PWM0 (0x40).
const std::vector<SystemControl::GateGroup> kGroups{{0x08, 0x7FFF}, {0x18, 0xFF}, {0x40, 0x1}};

struct SystemControlTest : ::testing::Test {
  Scheduler sched;
  SystemControl sc{sched, kCrystalHz, kGroups};
  std::vector<std::uint32_t> clockChanges;

  SystemControlTest() {
    // Only changes are recorded, not the 16 MHz the model starts with, so an empty vector means
    // the clock never moved.
    sc.onSystemClockChange([this](std::uint32_t hz) { clockChanges.push_back(hz); });
  }
  void runFor(SimTime t) { sched.advanceTo(sched.now() + t); }
};

TEST_F(SystemControlTest, ResetStateRunsFromPioscWithTheOscillatorAndPllOff) {
  EXPECT_EQ(sc.systemClockHz(), 16'000'000u);
  EXPECT_EQ(sc.read(MOSCCTL), 0x0Cu);  // NOXTAL and PWRDN set
  runFor(10 * kMillisecond);
  EXPECT_EQ(sc.read(RIS), 0u);  // nothing starts on its own
  EXPECT_EQ(sc.read(PLLSTAT), 0u);
}

TEST_F(SystemControlTest, MainOscillatorPowersUpAfterItsStartupTime) {
  sc.write(MOSCCTL, 0x10);  // the application's write: range high, crystal present, powered
  runFor(SystemControl::kMoscStartupTime - 1);
  EXPECT_EQ(sc.read(RIS) & MOSCPUPRIS, 0u);
  runFor(1);
  EXPECT_EQ(sc.read(RIS) & MOSCPUPRIS, MOSCPUPRIS);
  sc.write(MISC, MOSCPUPRIS);  // W1C
  EXPECT_EQ(sc.read(RIS), 0u);
}

TEST_F(SystemControlTest, ApplicationSequenceLocksThePllAndSwitchesTo120MHz) {
  sc.write(MOSCCTL, 0x10);
  runFor(SystemControl::kMoscStartupTime);
  // The divider and multiplier are set before NEWFREQ, because the lock time is counted from that
  // write.
  sc.write(PLLFREQ1, 0x04);         // N = 4, Q = 0: divide by 5
  sc.write(PLLFREQ0, PLLPWR | 96);  // MINT = 96: f_VCO = 25 MHz × 96 / 5 = 480 MHz
  sc.write(RSCLKCFG, NEWFREQ | PLLSRC_MOSC | OSCSRC_MOSC);
  EXPECT_EQ(sc.systemClockHz(), 25'000'000u);  // not on the PLL yet: MOSC / (OSYSDIV + 1)
  runFor(SystemControl::kPllLockTime - 1);
  EXPECT_EQ(sc.read(PLLSTAT), 0u);
  runFor(1);
  EXPECT_EQ(sc.read(PLLSTAT), 1u);  // settled 0.5 ms after NEWFREQ
  EXPECT_EQ(sc.read(RIS) & PLLLRIS, PLLLRIS);

  // This value is only staged here; MEMTIMU in the next write puts it into effect, which
  // appliedMemoryTiming() confirms.
  sc.write(MEMTIM0, 0x01950195);
  sc.write(RSCLKCFG, MEMTIMU | USEPLL | PLLSRC_MOSC | OSCSRC_MOSC | 3);  // PSYSDIV 3
  EXPECT_EQ(sc.systemClockHz(), 120'000'000u);                           // 480 MHz / 4
  EXPECT_EQ(clockChanges, (std::vector<std::uint32_t>{25'000'000, 120'000'000}));
  EXPECT_EQ(sc.appliedMemoryTiming(), 0x01950195u);
  EXPECT_EQ(sc.read(RSCLKCFG) & (MEMTIMU | NEWFREQ), 0u);  // action bits read as 0
}

TEST_F(SystemControlTest, PllFromAPoweredDownOscillatorWaitsUntilItRuns) {
  sc.write(PLLFREQ1, 0x04);
  sc.write(PLLFREQ0, PLLPWR | 96);
  // OSCSRC is left at 0 (PIOSC), which is why the system clock has 16 MHz to stay on while the PLL
  // has no input.
  sc.write(RSCLKCFG, NEWFREQ | PLLSRC_MOSC);  // MOSCCTL still 0x0C: no input
  runFor(100 * kMillisecond);
  EXPECT_EQ(sc.read(PLLSTAT), 0u);
  // The USEPLL request is remembered: no further RSCLKCFG write follows, yet the clock moves to 25
  // × 96 / 5 / 4 = 120 MHz once the lock completes.
  sc.write(RSCLKCFG, USEPLL | PLLSRC_MOSC | 3);
  EXPECT_EQ(sc.systemClockHz(), 16'000'000u);  // the PLL is not selected unlocked
  EXPECT_TRUE(clockChanges.empty());

  // Once the crystal runs, the pending lock completes 0.5 ms later.
  sc.write(MOSCCTL, 0x10);
  runFor(SystemControl::kMoscStartupTime + SystemControl::kPllLockTime);
  EXPECT_EQ(sc.read(PLLSTAT), 1u);
  EXPECT_EQ(sc.systemClockHz(), 120'000'000u);
}

TEST_F(SystemControlTest, PoweringThePllDownDropsTheLockAndTheClock) {
  sc.write(PLLFREQ1, 0x00);
  sc.write(PLLFREQ0, PLLPWR | 30);  // from PIOSC: 16 MHz × 30 = 480 MHz
  // NEWFREQ and USEPLL in one write: the switch to 480 MHz / 4 happens by itself at lock.
  sc.write(RSCLKCFG, NEWFREQ | USEPLL | 3);
  runFor(SystemControl::kPllLockTime);
  ASSERT_EQ(sc.systemClockHz(), 120'000'000u);
  sc.write(PLLFREQ0, 30);  // PLLPWR = 0
  EXPECT_EQ(sc.read(PLLSTAT), 0u);
  EXPECT_EQ(sc.systemClockHz(), 16'000'000u);  // back on OSCSRC = PIOSC
}

TEST_F(SystemControlTest, SystemClockFollowsTheSelectedPath) {
  struct Row {
    std::uint32_t pllFreq0, pllFreq1, rsclkcfg, hz;
    const char* why;
    std::uint32_t crystalHz = kCrystalHz;
  };
  const Row rows[] = {
      {PLLPWR | 96, 0x004, USEPLL | PLLSRC_MOSC | 3, 120'000'000, "25 × 96 / 5 / 4"},
      {PLLPWR | 96, 0x004, USEPLL | PLLSRC_MOSC | 7, 60'000'000, "480 MHz / 8"},
      {PLLPWR | 96, 0x104, USEPLL | PLLSRC_MOSC | 3, 60'000'000, "Q = 1 halves f_VCO"},
      {PLLPWR | (512 << 10) | 19, 0x000, USEPLL | 1, 156'000'000, "16 × 19.5 / 2"},
      {PLLPWR | 96, 0x004, OSCSRC_MOSC | (4 << 10), 5'000'000, "no PLL: 25 MHz / (OSYSDIV 4 + 1)"},
      {PLLPWR | 96, 0x004, PLLSRC_MOSC | (1 << 10) | 3, 8'000'000, "no PLL: PIOSC / 2"},
      {PLLPWR | 96, 0x004, OSCSRC_MOSC | (4 << 10), 2'000'000, "another board's 10 MHz crystal / 5", 10'000'000},
  };
  for (const auto& r : rows) {
    Scheduler s;
    SystemControl c{s, r.crystalHz, kGroups};
    c.write(MOSCCTL, 0x10);
    s.advanceTo(SystemControl::kMoscStartupTime);
    c.write(PLLFREQ1, r.pllFreq1);
    c.write(PLLFREQ0, r.pllFreq0);
    c.write(RSCLKCFG, NEWFREQ | r.rsclkcfg);
    s.advanceTo(s.now() + SystemControl::kPllLockTime);
    EXPECT_EQ(c.systemClockHz(), r.hz) << r.why;
  }
}

TEST_F(SystemControlTest, GatingPresentAndReadyBitsForEachGroup) {
  struct Row {
    std::uint32_t group, present;
    unsigned bit;
    const char* what;
  };
  const Row rows[] = {
      {0x08, 0x7FFF, 5, "GPIO F (ports A..Q)"},
      {0x18, 0x00FF, 0, "UART0 (UART0..7)"},
      {0x40, 0x0001, 0, "PWM0"},
  };
  std::vector<std::tuple<std::uint32_t, unsigned, bool>> heard;
  sc.onClockGateChange([&](std::uint32_t g, unsigned b, bool on) { heard.emplace_back(g, b, on); });
  for (const auto& r : rows) {
    // Dropping the previous row's calls makes front() and back() below refer to this row alone.
    heard.clear();
    EXPECT_EQ(sc.read(PP + r.group), r.present) << r.what;
    EXPECT_FALSE(sc.clocked(r.group, r.bit)) << r.what;
    sc.write(RCGC + r.group, 1u << r.bit);
    EXPECT_TRUE(sc.clocked(r.group, r.bit)) << r.what;
    EXPECT_EQ(sc.read(PR + r.group), 1u << r.bit) << r.what;  // ready as soon as clocked
    sc.write(RCGC + r.group, 0xFFFFFFFF);
    EXPECT_EQ(sc.read(RCGC + r.group), r.present) << r.what;  // absent peripherals have no gate
    sc.write(RCGC + r.group, 0);
    EXPECT_FALSE(sc.clocked(r.group, r.bit)) << r.what;
    EXPECT_EQ(heard.front(), std::make_tuple(r.group, r.bit, true)) << r.what;
    // The last call comes from closing all gates, so it names the highest present bit:
    // bit_width(0x7FFF) - 1 = 14 for GPIO, and 0 for PWM0.
    EXPECT_EQ(heard.back(), std::make_tuple(r.group, std::bit_width(r.present) - 1, false))
        << r.what;  // one call per changed bit, in bit order
  }
}

TEST_F(SystemControlTest, ResetReturnsToPioscAndClosesEveryGate) {
  sc.write(MOSCCTL, 0x10);
  runFor(SystemControl::kMoscStartupTime);
  sc.write(PLLFREQ1, 0x004);
  sc.write(PLLFREQ0, PLLPWR | 96);
  sc.write(RSCLKCFG, NEWFREQ | USEPLL | PLLSRC_MOSC | 3);
  runFor(SystemControl::kPllLockTime);
  sc.write(RCGC + 0x08, 0x21);  // GPIO A and F
  ASSERT_EQ(sc.systemClockHz(), 120'000'000u);
  // Listening starts only after the gates were opened, so what is heard comes from the reset
  // alone: 0x21 is bits 0 and 5, hence two closing calls.
  std::vector<std::tuple<std::uint32_t, unsigned, bool>> heard;
  sc.onClockGateChange([&](std::uint32_t g, unsigned b, bool on) { heard.emplace_back(g, b, on); });

  sc.reset();
  EXPECT_EQ(sc.systemClockHz(), 16'000'000u);
  EXPECT_EQ(clockChanges.back(), 16'000'000u);
  EXPECT_EQ(heard, (std::vector<std::tuple<std::uint32_t, unsigned, bool>>{{0x08, 0, false}, {0x08, 5, false}}));
  for (const std::uint32_t r : {RIS, RSCLKCFG, PLLFREQ0, PLLFREQ1, PLLSTAT, RCGC + 0x08, PR + 0x08})
    EXPECT_EQ(sc.read(r), 0u) << std::hex << r;
  EXPECT_EQ(sc.read(MOSCCTL), 0x0Cu);
  runFor(10 * kMillisecond);  // nothing that was under way before completes
  EXPECT_EQ(sc.read(RIS), 0u);
}

TEST_F(SystemControlTest, UnknownOffsetsReadZeroAndIgnoreWrites) {
  // 0x304 and 0x60C fall inside the PP and RCGC banks but match no group, so decoding has to check
  // the group offset and not just the bank.
  for (std::uint32_t offset : {0x000u, 0x054u, 0x300u + 0x04, RCGC + 0x0C, 0xFFCu}) {
    sc.write(offset, 0xFFFFFFFF);
    EXPECT_EQ(sc.read(offset), 0u) << std::hex << offset;
  }
  // 0x101 sets bits 0 and 8; UART has bits 0 to 7 present, so bit 8 is dropped and 0x01 remains.
  sc.write(SR + 0x18, 0x101);  // SRUART: kept for present bits only
  EXPECT_EQ(sc.read(SR + 0x18), 0x01u);
  EXPECT_FALSE(sc.clocked(0x20, 0));  // not a group
}

TEST_F(SystemControlTest, ResetCauseKeepsItsBitsAcrossResetsUntilWrittenZero) {
  constexpr std::uint32_t RESC = 0x05C;
  EXPECT_EQ(sc.read(RESC), 0x02u);  // POR after power-on
  sc.reset();
  sc.recordReset(0x08);  // WDT0
  EXPECT_EQ(sc.read(RESC), 0x0Au);
  sc.write(RESC, 0xFFFFFFFF);  // writing 1s sets nothing
  EXPECT_EQ(sc.read(RESC), 0x0Au);
  sc.write(RESC, ~0x02u);  // a 0 clears its bit
  EXPECT_EQ(sc.read(RESC), 0x08u);
  sc.reset();
  sc.recordReset(0x10);  // SW
  EXPECT_EQ(sc.read(RESC), 0x18u);
}

}  // namespace
}  // namespace vandrel::sim
