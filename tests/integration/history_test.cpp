// Reverse execution's history on the real image, in process: typed input is
// fed again at its time when a stretch is re-executed and when the run goes
// forward through it again; the bytes shown are not shown again; typing
// behind the furthest point makes another future, whose bytes are new.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "sim/app/history.h"
#include "tests/integration/firmware_fixture.h"

namespace vandrel::sim::testing {
namespace {

constexpr SimTime kSlice = 100 * kMillisecond;
constexpr std::uint32_t kSram = 0x20000000;

class HistoryTest : public FirmwareTest {
 protected:
  // As the runner runs: in slices, the history at rest after each.
  void forward(History& history, SimTime t) {
    board_->machine().control().resume();
    while (board_->now() < t) {
      const RunResult r = board_->run(history.sliceEnd(std::min(t, board_->now() + kSlice)));
      ASSERT_EQ(r.reason, StopReason::TimeLimit) << r.message;
      history.atRest();
    }
  }
  std::vector<std::uint8_t> sram() { return board_->machine().readMemory(kSram, 4096); }

  void SetUp() override {
    FirmwareTest::SetUp();
    // Snapshots 20,000 executed cycles apart: several over the boot (most of
    // its cycles are the skipped pause).
    history_.emplace(*board_, HistoryLimits{std::size_t{64} << 20, 20'000});
  }

  std::optional<History> history_;
};

TEST_F(HistoryTest, TypedInputIsFedAgainGoingBackAndForward) {
  history_->atRest();
  forward(*history_, 3500 * kMillisecond);
  ASSERT_GT(history_->snapshots(), 1u);
  history_->typed(0, "hi", false);
  forward(*history_, 4 * kSecond);
  const std::string shown = text();
  ASSERT_NE(shown.find("hi"), std::string::npos) << "the console echoes what was typed";
  const std::vector<std::uint8_t> at4s = sram();
  const std::uint32_t written = word("g_ui32UARTRxWriteIndex");

  // Back to the handler's store of the receive ring's write index for the
  // last typed byte: only there if re-execution typed the bytes again.
  RunControl& rc = board_->machine().control();
  rc.halt();
  rc.addWatchpoint(symbol("g_ui32UARTRxWriteIndex"), 4, WatchKind::Write);
  const ReverseStop back = history_->reverseContinue();
  ASSERT_EQ(back.kind, ReverseStop::Kind::Hit);
  EXPECT_EQ(word("g_ui32UARTRxWriteIndex"), written);  // just after the store
  EXPECT_GT(board_->now(), 3500 * kMillisecond);
  EXPECT_LT(board_->now(), 3600 * kMillisecond);
  rc.removeWatchpoint(symbol("g_ui32UARTRxWriteIndex"), 4, WatchKind::Write);

  // Forward again: the same state at the same time, nothing shown twice.
  forward(*history_, 4 * kSecond);
  EXPECT_EQ(sram(), at4s);
  EXPECT_EQ(text(), shown);
}

TEST_F(HistoryTest, TypingBehindTheFrontierMakesANewFutureWhoseBytesAreShown) {
  history_->atRest();
  forward(*history_, 3500 * kMillisecond);
  history_->typed(0, "a", false);
  forward(*history_, 5 * kSecond);
  const std::size_t shown = tx_.size();
  const std::size_t snapshots = history_->snapshots();

  // Back to before the typing (the start of history), then another key.
  RunControl& rc = board_->machine().control();
  rc.halt();
  ASSERT_EQ(history_->reverseContinue().kind, ReverseStop::Kind::Begin);
  forward(*history_, 3600 * kMillisecond);  // "a" fed again on the way
  history_->typed(0, "b", false);
  EXPECT_LE(history_->snapshots(), snapshots);  // those beyond this point went
  forward(*history_, 5 * kSecond);
  // The old future's bytes up to 3.6 s were shown; from there on the new
  // one's, the echo of "b" among them.
  ASSERT_GT(tx_.size(), shown);
  std::string fresh;
  for (std::size_t i = shown; i < tx_.size(); ++i) fresh += static_cast<char>(tx_[i].byte);
  EXPECT_NE(fresh.find('b'), std::string::npos) << fresh;
  EXPECT_TRUE(std::all_of(tx_.begin() + static_cast<std::ptrdiff_t>(shown), tx_.end(),
                          [](const LineByte& b) { return b.time > 3600 * kMillisecond; }));
}

TEST_F(HistoryTest, BeyondItsBudgetTheOldestSnapshotsGoAndHistoryBeginsLater) {
  // The first snapshot is whole (about 1.3 MiB, the memories); the later
  // ones share most pages: a budget of 1.5 MiB holds some of them.
  constexpr std::size_t kBudget = std::size_t{3} << 19;
  history_.emplace(*board_, HistoryLimits{kBudget, 20'000});
  history_->atRest();
  forward(*history_, 5 * kSecond);
  EXPECT_LE(history_->bytesHeld(), kBudget);
  EXPECT_GT(history_->snapshots(), 1u);
  ASSERT_TRUE(history_->beginTime());
  const SimTime begin = *history_->beginTime();
  EXPECT_GT(begin, 0u) << "the first snapshots went";

  // Back with nothing to hit: the start of what is left, and no further.
  board_->machine().control().halt();
  EXPECT_EQ(history_->reverseContinue().kind, ReverseStop::Kind::Begin);
  EXPECT_EQ(board_->now(), begin);
  const std::vector<std::uint8_t> there = sram();
  EXPECT_EQ(history_->reverseStep().kind, ReverseStop::Kind::Begin);
  EXPECT_EQ(board_->now(), begin);
  EXPECT_EQ(sram(), there);
}

}  // namespace
}  // namespace vandrel::sim::testing
