// The input log: in the run's order, and read from any place on (a replay
// from the start, a re-execution from a snapshot's place).
#include "sim/core/input_log.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace vandrel::sim {
namespace {

InputEvent typed(SimTime t, std::uint64_t cycles, std::string bytes) {
  return {RunPlace{t, cycles}, InputKind::Typed, 0, std::move(bytes)};
}

TEST(InputLog, KeepsTheRunsOrderAndReadsFromAnyPlace) {
  InputLog log;
  std::vector<InputEvent> heard;
  log.onAppend([&](const InputEvent& e) { heard.push_back(e); });
  log.append(typed(10, 100, "a"));
  log.append(typed(20, 200, "b"));
  log.append({RunPlace{20, 200}, InputKind::WriteMemory, 0x20000000, "\x01"});  // the same place: after it
  log.append(typed(20, 250, "c"));  // a debugger's stop: the core ahead, the board's time the same
  log.append(typed(30, 300, "d"));
  EXPECT_EQ(heard, log.events());

  struct Case {
    RunPlace from;
    std::size_t first;
  };
  for (const Case& c : {Case{{0, 0}, 0}, Case{{10, 100}, 0}, Case{{10, 101}, 1}, Case{{20, 200}, 1},
                        Case{{20, 201}, 3}, Case{{30, 300}, 4}, Case{{30, 301}, 5}}) {
    SCOPED_TRACE(testing::Message() << "from " << c.from.time << "/" << c.from.cycles);
    EXPECT_EQ(log.indexAt(c.from), c.first);
    EXPECT_EQ(log.from(c.from).size(), log.size() - c.first);
  }
  EXPECT_EQ(log.fromTime(20).size(), 4u) << "every input at that time";
  EXPECT_THROW(log.append(typed(30, 299, "e")), std::logic_error);
  EXPECT_THROW(log.append(typed(29, 400, "e")), std::logic_error);
}

TEST(InputLog, EveryKindHasAName) {
  for (auto k = static_cast<int>(InputKind::Typed); k <= static_cast<int>(InputKind::ConsoleRead); ++k) {
    const auto kind = static_cast<InputKind>(k);
    InputKind back = InputKind::End;
    EXPECT_TRUE(inputKindFromName(inputKindName(kind), back)) << k;
    EXPECT_EQ(back, kind);
  }
  InputKind none{};
  EXPECT_FALSE(inputKindFromName("typed", none));
}

}  // namespace
}  // namespace vandrel::sim
