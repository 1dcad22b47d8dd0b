// Race hunting: interrupts between instructions (or, for those raised by
// time, at their own instruction) with a seeded arrival jitter find a planted
// read-modify-write race that block-granularity delivery cannot hit, and each
// hunt is reproduced exactly by its seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <optional>

#include "sim/board/board.h"
#include "sim/cpu/elf_image.h"
#include "tests/integration/firmware_fixture.h"

namespace vandrel::sim::testing {
namespace {

struct Hunt {
  IrqGranularity granularity;
  std::optional<std::uint64_t> seed;  // jitter up to kJitterCycles
};
constexpr std::uint32_t kJitterCycles = 1000;

// One run of the planted race with one byte typed while main's loop runs;
// the updates it lost.
std::uint32_t lostUpdates(const Hunt& h) {
  const ElfImage image = ElfImage::load(targetOut() / "test" / "planted-race.elf");
  const ElfImage rom = ElfImage::load(targetOut() / "vandrel-rom.elf");
  Board board(image, rom);
  board.machine().setIrqGranularity(h.granularity);
  if (h.seed) board.machine().setIrqJitter({*h.seed, kJitterCycles});
  board.scheduler().at(10 * kMillisecond, [&] { board.type("x"); });
  const RunResult r = board.run(60 * kMillisecond);
  EXPECT_EQ(r.reason, StopReason::TimeLimit) << r.message;
  EXPECT_EQ(board.machine().readWord(image.symbol("g_ui32Done").value()), 1u) << "main's loop did not finish";
  EXPECT_EQ(board.machine().readWord(image.symbol("g_ui32Received").value()), 1u);
  return board.machine().readWord(image.symbol("g_ui32Lost").value());
}

// Seeds 1..kSeeds; the planted race is found within them (last measured: by
// 9 of the 20 seeds, first at seed 1; the window is three of the loop's five
// instruction boundaries).
constexpr std::uint64_t kSeeds = 20;

TEST(RaceHunt, ThePlantedRaceIsFoundOnlyWhenInterruptsComeBetweenInstructions) {
  EXPECT_EQ(lostUpdates({IrqGranularity::Block, std::nullopt}), 0u) << "block boundaries fall outside the window";
  std::optional<std::uint64_t> firstFound;
  for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE(seed);
    EXPECT_EQ(lostUpdates({IrqGranularity::Block, seed}), 0u) << "jitter alone still delivers at block boundaries";
    const std::uint32_t lost = lostUpdates({IrqGranularity::Instruction, seed});
    // The receive interrupt is raised by time (the byte's arrival, then its
    // delay): by time it comes at the same instruction.
    EXPECT_EQ(lostUpdates({IrqGranularity::Time, seed}), lost) << "by time as between instructions";
    if (!firstFound && lost == 1) firstFound = seed;
  }
  ASSERT_TRUE(firstFound.has_value()) << "no seed of 1.." << kSeeds << " found the race";
  EXPECT_EQ(lostUpdates({IrqGranularity::Instruction, *firstFound}), 1u) << "the seed reproduces the run";
}

TEST(RaceHunt, SeedsExploreDifferentInterleavings) {
  // Over the seeds both outcomes occur: the jitter moves the arrival across
  // the window and out of it.
  unsigned found = 0;
  std::string which;
  for (std::uint64_t seed = 1; seed <= kSeeds; ++seed)
    if (lostUpdates({IrqGranularity::Instruction, seed}) != 0) {
      ++found;
      which += " " + std::to_string(seed);
    }
  std::printf("the planted race lost an update with seeds%s (%u of %llu)\n", which.c_str(), found,
              static_cast<unsigned long long>(kSeeds));
  EXPECT_GT(found, 0u);
  EXPECT_LT(found, kSeeds);
}

}  // namespace
}  // namespace vandrel::sim::testing
