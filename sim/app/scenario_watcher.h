// Runs a scenario against the board while it runs: one step at a time, each
// started when the one before is done, with its own time-out; the run ends
// when the last step is done, a step fails or a fail text appears. Every
// step's result, with its simulated start and end, can be written as a JUnit
// report (--junit).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/app/output_file.h"
#include "sim/app/scenario.h"
#include "sim/app/watchers.h"
#include "sim/board/board.h"
#include "sim/core/scheduled_event.h"
#include "sim/waves/pwm_measurement.h"

namespace vandrel::sim {

struct StepResult {
  enum class Status { NotRun, Running, Passed, Failed };
  Status status = Status::NotRun;
  SimTime start = 0, end = 0;
  std::string message;  // a failure's
};

class ScenarioWatcher : public Watcher {
 public:
  // `junit`: where to write the report at the end (opened now).
  ScenarioWatcher(Board& board, Scenario scenario, std::optional<std::filesystem::path> junit,
                  std::string suite);
  ~ScenarioWatcher() override;

  std::optional<Ending> afterSlice() override;
  std::optional<Ending> atTimeLimit(SimTime now) override;
  void ended(const Ending& ending) override;
  std::optional<Ending> finish(SimTime end) override;

  const std::vector<StepResult>& results() const { return results_; }

 private:
  void start(SimTime t);
  void complete(SimTime t);
  void fail(SimTime t, int exitCode, std::string line);
  void onByte(unsigned uart, SimTime t, std::uint8_t byte);
  void onPwmEdge(SimTime t, bool level);
  void stopPwm();
  std::string junitXml() const;

  Board& board_;
  Scenario scenario_;
  std::vector<StepResult> results_;
  std::size_t next_ = 0;  // the step running (or next to run)
  std::optional<Ending> ending_;
  std::vector<std::string> windows_;  // per UART: the bytes since the wait step began, as long as its text
  struct FailText {
    std::size_t step;
    std::string text;
    std::optional<unsigned> uart;
  };
  std::vector<FailText> failTexts_;
  std::vector<std::string> failWindows_;  // per UART
  std::size_t longestFail_ = 0;
  ScheduledEvent delay_, timeout_, later_;
  Signal* pwmPin_ = nullptr;
  Signal::ListenerId pwmListener_{};
  std::optional<PinMeter> pwm_;
  std::optional<OutputFile> junit_;
  std::string suite_;
  std::optional<Ending> runEnding_;  // how the run ended, for a report with no steps
};

}  // namespace vandrel::sim
