// The runner's seam for a debugger, in process on the real image: while
// halted the board's time stands still and the endpoint is still served; a
// fault can be taken by the debugger instead of ending the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/app/runner.h"
#include "sim/app/stop_signals.h"
#include "tests/integration/firmware_fixture.h"

namespace vandrel::sim::testing {
namespace {

// UART0's far end as a script sees it: counts its turns, keeps what it got.
class RecordingEndpoint : public SerialEndpoint {
 public:
  void want(std::vector<pollfd>&) const override {}
  SerialInput take() override {
    ++turns;
    return {};
  }
  void send(std::string_view bytes) override { received += bytes; }
  void say(const std::string& line) override { said += line + "\n"; }

  int turns = 0;
  std::string received;
  std::string said;
};

// A debugger that plays a fixed part, turn by turn.
class ScriptedDebugger : public Debugger {
 public:
  explicit ScriptedDebugger(std::function<void(Runner&, int turn)> play) : play_(std::move(play)) {}
  void want(std::vector<pollfd>&) const override {}
  void serve(Runner& runner) override { play_(runner, ++turn_); }
  bool takeStop(Runner&, const RunResult& r) override {
    stops.push_back(r.reason);
    return true;
  }
  std::vector<StopReason> stops;

 private:
  std::function<void(Runner&, int)> play_;
  int turn_ = 0;
};

struct Rig {
  explicit Rig(const std::filesystem::path& elf)
      : image(ElfImage::load(elf)), rom(ElfImage::load(targetOut() / "vandrel-rom.elf")), board(image, rom) {}
  ElfImage image;
  ElfImage rom;
  Board board;
  RecordingEndpoint serial;
  std::vector<std::unique_ptr<Watcher>> watchers;
  StopSignals signals;
};

TEST(RunnerSeam, WhileHaltedTimeStandsStillAndTheEndpointIsServed) {
  Rig rig(targetOut() / "vandrel.elf");
  Runner runner(rig.board, rig.image, rig.serial, rig.watchers, RunLimits{true, 10 * kSecond});
  std::vector<SimTime> whileHalted;
  int turnsBeforeHalt = 0;
  ScriptedDebugger debugger([&](Runner& r, int turn) {
    if (turn == 1) {
      r.halt();
      turnsBeforeHalt = rig.serial.turns;
    } else if (turn <= 4) {
      EXPECT_TRUE(r.halted());
      whileHalted.push_back(r.board().now());
      if (turn == 4) r.resume();
    } else if (r.board().now() >= 3100 * kMillisecond) {
      r.end(Ending{kExitOk, "the debugger ended it"});
    }
  });
  runner.attach(debugger);
  EXPECT_EQ(runner.run(), kExitOk);
  ASSERT_EQ(whileHalted.size(), 3u);
  EXPECT_GT(whileHalted[0], 0u);
  EXPECT_EQ(whileHalted[2], whileHalted[0]);
  EXPECT_GE(rig.serial.turns, turnsBeforeHalt + 3);  // served on every halted turn
  EXPECT_THAT(rig.serial.received, ::testing::HasSubstr("PWM ->"));  // and it ran on once resumed
  EXPECT_THAT(rig.serial.said, ::testing::HasSubstr("the debugger ended it"));
}

TEST(RunnerSeam, AFaultGoesToTheDebuggerWhenOneIsAttachedAndEndsTheRunOtherwise) {
  const auto faulty = targetOut() / "test" / "unclocked-read.elf";
  {
    Rig rig(faulty);
    Runner runner(rig.board, rig.image, rig.serial, rig.watchers, RunLimits{true, 1 * kSecond});
    EXPECT_EQ(runner.run(), kExitFirmwareFault);
    EXPECT_THAT(rig.serial.said, ::testing::HasSubstr("FaultISR"));
  }
  Rig rig(faulty);
  Runner runner(rig.board, rig.image, rig.serial, rig.watchers, RunLimits{true, 1 * kSecond});
  bool haltedAfterFault = false;
  ScriptedDebugger debugger([&](Runner& r, int) {
    if (r.halted()) {
      haltedAfterFault = true;
      r.end(Ending{kExitOk, ""});
    }
  });
  runner.attach(debugger);
  EXPECT_EQ(runner.run(), kExitOk);
  EXPECT_TRUE(haltedAfterFault);
  EXPECT_EQ(debugger.stops, std::vector<StopReason>{StopReason::Fault});
}

}  // namespace
}  // namespace vandrel::sim::testing
