// Snapshots end to end: a run restored from a snapshot taken at T gives, from
// T on, the same UART bytes at the same times, the same MMIO trace and the
// same VCD as the run that took it; the board's whole state agrees after
// both have run on; and a snapshot of another image, ROM, version or jitter
// is refused with one line.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "driverlib/hw/hw_sysctl.h"
#include "firmware_fixture.h"
#include "sim/board/chip_map.h"
#include "sim/board/board.h"
#include "sim/core/state.h"
#include "sim_process.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::HasSubstr;

std::string image(const std::string& name) {
  return (name == "vandrel" ? targetOut() / "vandrel.elf" : targetOut() / "test" / (name + ".elf")).string();
}

// The lines of a log or trace at or after `from` seconds (their first column).
std::vector<std::string> linesFrom(const std::string& text, double from) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (std::stod(line.substr(0, line.find(' '))) >= from) out.push_back(line);
  }
  return out;
}

// A VCD as each signal's level at `from` ns and its changes after it.
struct Waves {
  std::map<std::string, char> at;
  std::vector<std::string> changes;  // "time id level"
  bool operator==(const Waves&) const = default;
};

Waves wavesFrom(const std::string& vcd, std::uint64_t fromNs) {
  Waves w;
  std::istringstream in(vcd);
  std::uint64_t t = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '$') continue;
    if (line[0] == '#') {
      t = std::stoull(line.substr(1));
      continue;
    }
    const std::string id = line.substr(1);
    if (t <= fromNs) w.at[id] = line[0];
    else w.changes.push_back(std::to_string(t) + " " + id + " " + line[0]);
  }
  return w;
}

// Where two sets of records first differ: the field's path, for a message.
std::string firstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::vector<std::string> path;
  std::size_t i = 0;
  const auto get = [&](std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < n && i < a.size(); ++k) v |= std::uint64_t{a[i++]} << (8 * k);
    return v;
  };
  while (i < a.size()) {
    const std::size_t start = i;
    const auto type = static_cast<StateIo::Type>(a[i++]);
    const std::size_t length = a[i++];
    const std::string name(a.begin() + static_cast<std::ptrdiff_t>(i), a.begin() + static_cast<std::ptrdiff_t>(i + length));
    i += length;
    switch (type) {
      case StateIo::Type::Begin: path.push_back(name); break;
      case StateIo::Type::End: path.pop_back(); break;
      case StateIo::Type::Bool:
      case StateIo::Type::U8: i += 1; break;
      case StateIo::Type::U16: i += 2; break;
      case StateIo::Type::U32: i += 4; break;
      case StateIo::Type::U64: i += 8; break;
      case StateIo::Type::Bytes: i += get(4); break;
      case StateIo::Type::Sequence: {
        const std::size_t width = get(1);
        i += width * get(4);
        break;
      }
    }
    if (i > b.size() || !std::equal(a.begin() + static_cast<std::ptrdiff_t>(start), a.begin() + static_cast<std::ptrdiff_t>(i),
                                    b.begin() + static_cast<std::ptrdiff_t>(start))) {
      std::string where;
      for (const auto& p : path) where += p + ".";
      return where + name;
    }
  }
  return a.size() == b.size() ? "none" : "the length";
}

struct Case {
  const char* name;
  std::string image;
  std::vector<std::string> flags;  // both runs
  const char* saveAt;
  double saveSeconds;
  const char* until;
};

class RestoredRun : public ::testing::TestWithParam<Case> {};

TEST_P(RestoredRun, GivesTheSameBytesTraceAndWavesFromTheSnapshotOn) {
  const Case& c = GetParam();
  TempDir dir;
  const auto run = [&](const std::string& tag, std::vector<std::string> extra) {
    std::vector<std::string> args{"--fast", "--until", c.until, "--log-uart", dir / (tag + ".log"), "--trace-mmio",
                                  dir / (tag + ".mmio"), "--vcd", dir / (tag + ".vcd")};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(image(c.image));
    return runSim(args);
  };
  const SimRun taking = run("a", {"--save-at", std::string(c.saveAt) + ":" + (dir / "s.snap")});
  ASSERT_EQ(taking.exitCode, 0) << taking.err;
  EXPECT_THAT(taking.err, HasSubstr("snapshot at "));
  const SimRun restored = run("b", {"--restore", dir / "s.snap"});
  ASSERT_EQ(restored.exitCode, 0) << restored.err;

  const auto log = linesFrom(readFile(dir / "b.log"), 0);
  EXPECT_EQ(linesFrom(readFile(dir / "a.log"), c.saveSeconds), log);
  const auto trace = linesFrom(readFile(dir / "b.mmio"), 0);
  EXPECT_EQ(linesFrom(readFile(dir / "a.mmio"), c.saveSeconds), trace);
  EXPECT_GT(trace.size(), 10u);
  const auto fromNs = static_cast<std::uint64_t>(c.saveSeconds * 1e9 + 0.5);
  const Waves restoredWaves = wavesFrom(readFile(dir / "b.vcd"), fromNs);
  EXPECT_EQ(wavesFrom(readFile(dir / "a.vcd"), fromNs), restoredWaves);
  EXPECT_GE(restoredWaves.at.size(), 4u);  // every signal's level at T
  EXPECT_THAT(readFile(dir / "b.vcd"), HasSubstr("#" + std::to_string(fromNs) + "\n$dumpvars"));
  EXPECT_EQ(restored.out, taking.out.substr(taking.out.size() - restored.out.size()));
}

// Typing is on the line at the snapshot (a frame half sent), and more comes
// after it; the PWM and the console are running.
INSTANTIATE_TEST_SUITE_P(
    Snapshot, RestoredRun,
    ::testing::Values(
        Case{"Console", "vandrel", {"--send-at", "3.4999s:hello world\\r", "--send-at", "4s:again\\r"}, "3.5s", 3.5, "5s"},
        Case{"InstructionGranularity", "vandrel",
             {"--irq-granularity", "instruction", "--send-at", "3.4999s:hello\\r"}, "3.5s", 3.5, "4.5s"},
        Case{"Jitter", "vandrel", {"--irq-jitter", "7:500", "--send-at", "3.4999s:hello\\r"}, "3.5s", 3.5, "4.5s"},
        Case{"TimeGranularityWithJitter", "vandrel",
             {"--irq-granularity", "time", "--irq-jitter", "7:500", "--send-at", "3.4999s:hello\\r"}, "3.5s", 3.5,
             "4.5s"},
        // Taken with the watchdog counting to its second time-out: the
        // restored run resets the chip at the same instant.
        Case{"AcrossAWatchdogReset", "watchdog-reset", {}, "6.5s", 6.5, "8.5s"},
        Case{"AfterAReset", "watchdog-reset", {}, "7.8s", 7.8, "8.5s"},
        Case{"TimerMidPeriod", "timer-blink", {}, "1.2345s", 1.2345, "2s"},
        // In the middle of a delay that CYCCNT counts.
        Case{"CycleCounterMidDelay", "cyccnt-delay", {}, "0.2345s", 0.2345, "0.45s"},
        // The MPU on, its fault to come: the restored run faults the same.
        Case{"MpuOnBeforeItsFault", "mpu-fault", {}, "0.05s", 0.05, "0.4s"}),
    [](const auto& info) { return std::string(info.param.name); });

// In the same process: the twin restored from the snapshot and the board that
// took it hold the same state, every field of every model, after both have
// run on (a field a load gets wrong, or a pending event it does not bring
// back, shows there even when no output shows it yet).
TEST(Snapshot, TheRestoredBoardAndTheOriginalAgreeInEveryFieldAfterRunningOn) {
  for (const std::string name : {"vandrel", "watchdog-reset", "timer-blink"}) {
    SCOPED_TRACE(name);
    const ElfImage elf = ElfImage::load(image(name));
    const ElfImage rom = ElfImage::load(targetOut() / "vandrel-rom.elf");
    Board original(elf, rom), twin(elf, rom);
    std::vector<std::pair<SimTime, std::uint8_t>> a, b;
    original.onTransmit([&](SimTime t, std::uint8_t x) { a.emplace_back(t, x); });
    twin.onTransmit([&](SimTime t, std::uint8_t x) { b.emplace_back(t, x); });
    for (SimTime t = 0; t < 3300 * kMillisecond;) original.run(t += 100 * kMillisecond);
    original.type("typed\r");
    original.run(3301 * kMillisecond);
    const auto saved = saveState(original);
    loadState(twin, saved);
    // A load then a save gives the same records.
    EXPECT_EQ(firstDifference(saveState(twin), saved), "none");
    a.clear();
    for (SimTime t = 3301 * kMillisecond; t < 7501 * kMillisecond;) {
      t += 100 * kMillisecond;
      original.run(t);
      twin.run(t);
    }
    EXPECT_EQ(a, b);
    EXPECT_EQ(firstDifference(saveState(twin), saveState(original)), "none");
    EXPECT_EQ(twin.resets(), original.resets());
  }
}

// Every register of `a` that reads otherwise in `b` (without a read's side
// effects): "UART0+0x024: 0x00000011, 0x00000000".
std::vector<std::string> registersThatDiffer(std::string_view name, Peripheral& a, Peripheral& b) {
  std::vector<std::string> out;
  for (std::uint32_t offset = 0; offset < a.size(); offset += 4) {
    if (!a.implements(offset)) continue;
    const std::uint32_t x = a.peek(offset), y = b.peek(offset);
    if (x != y) out.push_back(fmt::format("{}+0x{:03x}: 0x{:08x}, 0x{:08x}", name, offset, x, y));
  }
  return out;
}

// A value in every register the model implements, another for each one.
// Returns how many of them then read otherwise than after reset.
std::size_t scribble(Peripheral& p, std::uint32_t seed) {
  std::size_t changed = 0;
  for (std::uint32_t offset = 0; offset < p.size(); offset += 4) {
    if (!p.implements(offset)) continue;
    const std::uint32_t before = p.peek(offset);
    try {
      p.write(offset, (seed ^ offset) * 0x9E3779B1u);
    } catch (const std::exception&) {
      // A mode the model refuses: that register keeps what it had.
    }
    if (p.peek(offset) != before) ++changed;
  }
  return changed;
}

// A model with two registers whose state() can forget one of them: the
// read-back below is what catches it.
template <bool kListsBoth>
class TwoRegisters : public Peripheral {
 public:
  std::string_view name() const override { return "TWO"; }
  std::uint32_t read(std::uint32_t offset) override { return offset == 0 ? a_ : offset == 4 ? b_ : 0; }
  void write(std::uint32_t offset, std::uint32_t value) override { (offset == 0 ? a_ : b_) = value; }
  bool implements(std::uint32_t offset) const override { return offset <= 4; }
  void reset() override { a_ = b_ = 0; }
  void state(StateIo& io) override {
    io.field("a", a_);
    if constexpr (kListsBoth) io.field("b", b_);
  }

 private:
  std::uint32_t a_ = 0, b_ = 0;
};

template <class Model>
std::vector<std::string> readBackAfterALoad() {
  Model original, twin;
  scribble(original, 1);
  loadState(twin, saveState(original));
  return registersThatDiffer("TWO", original, twin);
}

TEST(Snapshot, AFieldThatAModelForgetsToListReadsBackWrongAfterALoad) {
  EXPECT_THAT(readBackAfterALoad<TwoRegisters<true>>(), ::testing::IsEmpty());
  EXPECT_THAT(readBackAfterALoad<TwoRegisters<false>>(), ::testing::ElementsAre(HasSubstr("TWO+0x004: ")));
}

// Every register of every block the board models, and of the system control
// space, holding a value of its own (each block clocked), reads back the
// same from a board loaded from the snapshot: no model leaves a register
// out of its state.
TEST(Snapshot, EveryRegisterOfEveryBlockReadsBackTheSameFromALoadedBoard) {
  const ElfImage elf = ElfImage::load(image("vandrel"));
  const ElfImage rom = ElfImage::load(targetOut() / "vandrel-rom.elf");
  Board original(elf, rom), twin(elf, rom);
  Peripheral& sysctl = original.block("SYSCTL");
  std::size_t changed = scribble(sysctl, 0);
  for (std::uint32_t gate = SYSCTL_O_RCGC_GROUP; gate < SYSCTL_O_RCGC_GROUP + 0x80; gate += 4)
    if (sysctl.implements(gate)) sysctl.write(gate, 0xFFFFFFFFu);
  std::uint32_t seed = 1;
  for (const BlockRow& row : kBlocks) {
    if (row.model == BlockModel::None || row.name == "SYSCTL") continue;
    changed += scribble(original.block(row.name), seed++);
  }
  // The system control space through the debugger's port (as its writes act).
  Machine& core = original.machine();
  constexpr std::uint32_t kScs = 0xE000E000, kScsEnd = 0xE000F000;
  constexpr std::uint32_t kStir = 0xE000EF00, kAircr = 0xE000ED0C;
  for (std::uint32_t a = kScs; a < kScsEnd; a += 4) {
    // The software trigger acts rather than holds; AIRCR takes its key, and
    // a priority grouping without a reset.
    if (a == kStir) continue;
    const std::uint32_t v = a == kAircr ? 0x05FA0500u : (seed ^ a) * 0x9E3779B1u;
    const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    core.debugWrite(a, bytes);
  }
  EXPECT_GT(changed, 300u) << "the blocks took the values";

  loadState(twin, saveState(original));
  std::vector<std::string> differ;
  for (const BlockRow& row : kBlocks) {
    if (row.model == BlockModel::None) continue;
    const auto d = registersThatDiffer(row.name, original.block(row.name), twin.block(row.name));
    differ.insert(differ.end(), d.begin(), d.end());
  }
  const auto scs = core.debugRead(kScs, kScsEnd - kScs), twinScs = twin.machine().debugRead(kScs, kScsEnd - kScs);
  ASSERT_TRUE(scs && twinScs);
  for (std::uint32_t i = 0; i < scs->size(); i += 4)
    if (!std::equal(scs->begin() + i, scs->begin() + i + 4, twinScs->begin() + i))
      differ.push_back(fmt::format("SCS 0x{:08x}", kScs + i));
  EXPECT_THAT(differ, ::testing::IsEmpty());
}

TEST(Snapshot, ASnapshotThatDoesNotFitIsRefusedWithOneLine) {
  TempDir dir;
  const std::string snap = dir / "s.snap";
  ASSERT_EQ(runSim({"--fast", "--until", "0.2s", "--save-at", "0.1s:" + snap, image("vandrel")}).exitCode, 0);
  const auto refused = [&](const std::string& file, std::vector<std::string> flags, const std::string& img) {
    std::vector<std::string> args{"--fast", "--until", "0.3s", "--restore", file};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back(img);
    const SimRun r = runSim(args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    return r.err;
  };
  EXPECT_THAT(refused(snap, {}, image("timer-blink")), HasSubstr("was taken with another image (vandrel.elf)"));
  // The same ROM with one byte more at its end: another file.
  const std::string otherRom = dir / "other-rom.elf";
  std::ofstream(otherRom, std::ios::binary) << readFile(targetOut() / "vandrel-rom.elf") << '\0';
  EXPECT_THAT(refused(snap, {"--rom", otherRom}, image("vandrel")),
              HasSubstr("was taken with another ROM (vandrel-rom.elf), not this other-rom.elf"));
  EXPECT_THAT(refused(snap, {"--irq-jitter", "3"}, image("vandrel")),
              HasSubstr("was taken without --irq-jitter; give the same --irq-jitter (this run: 3:1000)"));
  EXPECT_THAT(refused(image("vandrel"), {}, image("vandrel")), HasSubstr("is not a vandrel-sim snapshot"));
  EXPECT_THAT(refused(dir / "missing.snap", {}, image("vandrel")), HasSubstr("cannot read"));

  std::string bytes = readFile(snap);
  const std::string::size_type version = bytes.find("version") + 7;  // the u32 after the name
  std::string other = bytes;
  other[version] = 9;
  const std::string otherVersion = dir / "v9.snap";
  std::ofstream(otherVersion, std::ios::binary) << other;
  EXPECT_THAT(refused(otherVersion, {}, image("vandrel")),
              HasSubstr("is a snapshot of format version 9; this simulator reads version 1"));
  const std::string cut = dir / "cut.snap";
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  EXPECT_THAT(refused(cut, {}, image("vandrel")), HasSubstr("the snapshot does not fit this simulator"));

  const SimRun early = runSim({"--fast", "--until", "0.3s", "--restore", snap, "--save-at", "0.05s:" + (dir / "x"),
                               image("vandrel")});
  EXPECT_EQ(early.exitCode, 2);
  EXPECT_THAT(early.err, HasSubstr("--save-at 0.050000 s: the run starts at 0.100000 s, from its snapshot"));
}

}  // namespace
}  // namespace vandrel::sim::testing
