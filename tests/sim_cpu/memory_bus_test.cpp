// Loading images into the memories, host access, and the peripheral bus as
// the core sees it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/cpu/machine.h"
#include "sim/cpu/sim_error.h"
#include "tests/sim_cpu/test_machine.h"

namespace vandrel::sim {
namespace {

using test::kCycleAt16MHz;
using test::Probe;
using test::TestMachine;

// The name given here is the prefix the refusal test looks for at the start of SimError's message.
ElfImage imageWith(std::vector<ElfSegment> segments) {
  return ElfImage("test.elf", 0, std::move(segments), {});
}

// The parameters put the file size before the memory size, while ElfSegment takes the memory size
// before the bytes. With memory larger than fileBytes, the segment has a tail that no file bytes
// cover. The 0xAB fill tells loaded bytes apart from zeroed ones and from the 0xFF the tests write
// beforehand.
ElfSegment segment(std::uint32_t load, std::uint32_t address, std::size_t fileBytes, std::uint32_t memory) {
  return {load, address, memory, std::vector<std::uint8_t>(fileBytes, 0xAB)};
}

// Both "past the end" cases begin inside their memory, so checking the start address alone would
// let them through: 0x000FFF00 + 0x200 ends at 0x00100100, and 0x20000000 + 0x40004 ends one word
// past 256 KiB. The .bss case has no file bytes at all, so the memory size must be checked as well
// as the file size.
TEST(Memory, RefusesSegmentsThatDoNotLieInTheirMemoriesAndLoadsNothingThen) {
  const struct {
    const char* name;
    ElfSegment segment;
    bool rom;
    const char* problem;
  } cases[] = {
      {"between the memories", segment(0x10000000, 0x10000000, 16, 16), false, "lies outside flash"},
      {"past the end of flash", segment(0x000FFF00, 0x000FFF00, 0x200, 0x200), false, "does not fit in flash"},
      {".bss past the end of SRAM", segment(0x20000000, 0x20000000, 0, 0x40004), false, "does not fit in SRAM"},
      {"in the ROM", segment(0x01000000, 0x01000000, 16, 16), false, "lies outside flash"},
      {"a ROM image in flash", segment(0x100, 0x100, 16, 16), true, "lies outside ROM"},
  };
  for (const auto& c : cases) {
    // Each case gets its own machine, so the zero checked at the end can't be affected by what an
    // earlier case loaded.
    Scheduler scheduler;
    Machine machine(scheduler);
    // A good segment first: a refusal must leave it unwritten too.
    const ElfImage image = imageWith({segment(c.rom ? 0x01000000 : 0, c.rom ? 0x01000000 : 0, 4, 4), c.segment});
    try {
      c.rom ? machine.loadRom(image) : machine.loadImage(image);
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const SimError& e) {
      const std::string what = e.what();
      // rfind with position 0 can match only at the start, which makes this a starts-with test.
      EXPECT_EQ(what.rfind("test.elf: ", 0), 0u) << what;
      EXPECT_NE(what.find(c.problem), std::string::npos) << c.name << ": " << what;
    }
    // Had the good first segment been written before the bad one was refused, this word would read
    // 0xABABABAB.
    EXPECT_EQ(machine.readWord(c.rom ? 0x01000000 : 0), 0u) << c.name;
  }
}

TEST(Memory, ProgramsFileBytesAtTheLoadAddressAndZeroesTheRestWhereTheProgramUsesIt) {
  Scheduler scheduler;
  Machine machine(scheduler);
  // Filled with 0xFF first, so that zeros found later must have been written by the load.
  machine.writeMemory(0x20000100, std::vector<std::uint8_t>(16, 0xFF));
  // .data-like: the bytes go to flash; the zero tail (.bss) to SRAM.
  machine.loadImage(imageWith({segment(0x1000, 0x20000100, 4, 12)}));
  EXPECT_EQ(machine.readWord(0x1000), 0xABABABABu);
  // The segment covers 0x20000100 to 0x2000010B. Its 4 file bytes go to flash, so the zeroed tail
  // is the 8 bytes from 0x20000104; the last 4 bytes read here lie past the segment and keep their
  // 0xFF.
  EXPECT_EQ(machine.readMemory(0x20000104, 12),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(Memory, HostAccessOutsideTheMemoriesThrows) {
  Scheduler scheduler;
  Machine machine(scheduler);
  EXPECT_THROW(machine.readWord(0x40000000), SimError);
  // Two of these four bytes are in SRAM and two lie past its end: a range that only starts inside
  // is refused as well.
  EXPECT_THROW(machine.readMemory(0x2003FFFE, 4), SimError);
  EXPECT_THROW(machine.writeMemory(0x10000000, std::vector<std::uint8_t>{1}), SimError);
}

TEST(Memory, TheCoresStoresToFlashAreIgnored) {
  TestMachine m("flash_store");
  const std::uint32_t before = m.machine.readWord(0x100);
  m.run();
  // The program's one mark equals the word the host read before the run.
  EXPECT_EQ(m.marks(), std::vector<std::uint32_t>{before});
  EXPECT_EQ(m.machine.readWord(0x100), before);
}

// The addresses come in pairs on either side of an edge, such as 0x3FFFFFFF and 0x40000000, or
// 0x9FFFFFFF and 0xA0000000, so a bound that is off by one fails.
TEST(Memory, ExecuteNeverCoversThePeripheralRegionAndEverythingFromTheDeviceRegionUp) {
  const struct {
    std::uint32_t address;
    bool executeNever;
  } cases[] = {
      {0x00000000, false}, {0x000FFFFE, false}, {0x01000000, false}, {0x20000000, false}, {0x2003FFFE, false},
      {0x3FFFFFFF, false}, {0x40000000, true},  {0x400FE000, true},  {0x5FFFFFFF, true},  {0x60000000, false},
      {0x9FFFFFFF, false}, {0xA0000000, true},  {0xE000E000, true},  {0xFFFFFFFE, true},  {0xFFFFFFFF, true},
  };
  for (const auto& c : cases) EXPECT_EQ(isExecuteNever(c.address), c.executeNever) << fmt::format("0x{:08x}", c.address);
}

TEST(Bus, AnUnmodelledAccessSaysEachAddressOnce) {
  // A block the chip has no name for is named by its address, once.
  const struct {
    UnmodelledAccess access;
    const char* says;
  } cases[] = {
      {{"the block", 0x5FFFF000, 0x5FFFF004, 0x100, false}, "the block at 0x5ffff000 is not modelled (read of 0x5ffff004)"},
      {{"UART3", 0x4000F000, 0x4000F018, 0x100, true}, "UART3 at 0x4000f000 is not modelled (write of 0x4000f018)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.access.describe(), c.says);
}

TEST(Bus, EachAccessReachesItsBlockOnceWithTheExactInstructionTimeAndPc) {
  TestMachine m("mmio", 0xC0FFEE);
  m.run();
  const std::uint32_t storeByte = m.address("store_byte");
  const struct {
    std::uint32_t pc, address, value;
    std::uint8_t size;
    bool write;
    const char* block;
    std::uint64_t cycle;
  } want[] = {
      // mov.w r4, movs, movs: the store starts at cycle 3.
      {m.address("store_data"), Probe::kBase, 0x5A, 4, true, "probe", 3},
      {m.address("load_data"), Probe::kBase, 0xC0FFEE, 4, false, "probe", 4},
      {m.address("load_data") + 2, Probe::kBase + Probe::kMark, 0xC0FFEE, 4, true, "probe", 5},
      {storeByte, Probe::kBase + Probe::kMark + 1, 0xA5, 1, true, "probe", 6},
      {storeByte + 4, 0xE000ED00, 0x410FC241, 4, false, "SCS", 8},
      {storeByte + 6, Probe::kBase + Probe::kMark, 0x410FC241, 4, true, "probe", 9},
  };
  // An ASSERT, because the loop below indexes accesses by the table's size and would run past the
  // end of a shorter list. The exact count also shows that the narrow store's read of the word is
  // not reported as an access of its own.
  ASSERT_EQ(m.accesses.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const MmioAccess& a = m.accesses[i];
    const auto& w = want[i];
    EXPECT_EQ(a.pc, w.pc) << i;
    EXPECT_EQ(a.address, w.address) << i;
    EXPECT_EQ(a.value, w.value) << i;
    EXPECT_EQ(a.size, w.size) << i;
    EXPECT_EQ(a.write, w.write) << i;
    EXPECT_EQ(a.block, w.block) << i;
    // The table counts in cycles; the factor turns them into the scheduler's time.
    EXPECT_EQ(a.time, w.cycle * kCycleAt16MHz) << i;
  }
  // The narrow store merged its byte into the word it read.
  EXPECT_EQ(m.probe.writes[2], (std::pair<std::uint32_t, std::uint32_t>{Probe::kMark, 0xC0A5EE}));
}

TEST(Bus, AReadThroughAPointerLoadedJustBeforeHasItsExactInstructionFromTheSecondPassOn) {
  // The first read is found from the block's bytes, where the pointer's own
  // load reaches the probe as well; both loads then get a code hook.
  TestMachine m("pointer_load", 7);
  m.run();
  std::vector<std::uint32_t> readPcs;
  for (const MmioAccess& a : m.accesses)
    if (!a.write) readPcs.push_back(a.pc);
  ASSERT_EQ(readPcs.size(), 4u);
  // Starts at 1 because the first read's PC is not promised to be exact; only its presence is
  // checked, by the count above.
  for (std::size_t i = 1; i < readPcs.size(); ++i) EXPECT_EQ(readPcs[i], m.address("probe_read")) << i;
  // Four reads of the probe's 7 make 28, which a lost or doubled value would change.
  EXPECT_EQ(m.marks(), (std::vector<std::uint32_t>{28}));
}

TEST(Bus, AStoreIsPerformedOnceEvenWhenItsObserverStopsTheRun) {
  TestMachine m("mmio", 7);
  bool stopped = false;
  m.machine.onMmio([&](const MmioAccess& a) {
    // The flag limits this to the first write; without it the second run would be stopped by its
    // own first store.
    if (!stopped && a.write) {
      stopped = true;
      m.machine.requestStop();
    }
  });
  EXPECT_EQ(m.run().reason, StopReason::Requested);
  m.run();
  EXPECT_EQ(m.probe.writes.front(), (std::pair<std::uint32_t, std::uint32_t>{Probe::kData, 0x5A}));
  // The first run ends on this store and the second resumes after it. Were the stopped instruction
  // executed again on resuming, the same pair would be counted twice.
  EXPECT_EQ(std::count(m.probe.writes.begin(), m.probe.writes.end(), m.probe.writes.front()), 1);
  EXPECT_EQ(m.marks(), (std::vector<std::uint32_t>{7, 0x410FC241}));
  EXPECT_EQ(m.probe.mark, 0x410FC241u);
}

TEST(Bus, RefusesBlocksThatOverlapOrAreNotWholePages) {
  Scheduler scheduler;
  Machine machine(scheduler);
  Probe a, b;
  machine.attach(0x40000000, a);
  EXPECT_THROW(machine.attach(0x40000000, b), SimError);
  EXPECT_THROW(machine.attach(0x20000000, b), SimError);
  // 0x800 into a 4 KiB page, so the base is not on a page boundary.
  EXPECT_THROW(machine.attach(0x40000800, b), SimError);
  EXPECT_THROW(machine.attach(0xE000E000, b), SimError) << "the system control space is there";
}

}  // namespace
}  // namespace vandrel::sim
