// A scenario: named steps run in order against the board, from a YAML file
// (--scenario) or built from the command line (--expect, --send-after,
// --fail-text), so that both run on one engine (scenario_watcher.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/app/options.h"
#include "sim/core/time.h"

namespace vandrel::sim {

struct ScenarioStep {
  enum class Kind {
    WaitSerial,   // `text` has appeared on the UART's line (after the previous step)
    WriteSerial,  // type `text` into the UART
    Delay,        // let `duration` of simulated time pass
    FailSerial,   // from here on, `text` on the line fails the run
    ExpectPwm,    // `pin` carries `frequency` and `duty` within `tolerance`
    ExpectPin,    // `pin` is at `level`
    SetPin,       // drive `pin` from outside to `level`, or (`floating`) stop driving it
    Press,        // press button `pin` for `duration`; the next step starts at once
  };
  Kind kind = Kind::WaitSerial;
  std::string name;                  // as given, or made from the step
  int line = 0;                      // in the file; 0 for the command line
  std::string option;                // the command-line option it came from ("--expect"), or empty
  std::string text;
  std::optional<unsigned> uart = 0;  // WaitSerial/FailSerial/WriteSerial: UART n; none: any UART
  SimTime duration = 0;
  std::optional<SimTime> timeout;    // the step fails if not done this long after it started
  std::string pin;
  double frequency = 0, duty = 0, tolerance = 0;  // ExpectPwm: relative on frequency, absolute on duty
  bool level = false;
  bool floating = false;  // SetPin: level z
};

struct Scenario {
  std::string name;  // the file's `name`, or its stem; "command line"
  std::string file;  // for messages: the path as given, or empty
  std::vector<ScenarioStep> steps;
  // The run ends as soon as the last step is done (a file's scenario, or a
  // command line whose last step is an --expect).
  bool endWhenDone = true;
};

// Throws UsageError naming the file and the line.
Scenario loadScenario(const std::filesystem::path& path);

// --expect and --send-after in their order, --fail-text first.
Scenario scenarioFromOptions(const Options& options);
// Every --fail-text, with its UART.
std::vector<UartText> scenarioFailTexts(const Options& options);

// "step 3 "banner" (smoke.yaml:12)" or "--expect "Duty"".
std::string describe(const Scenario& scenario, std::size_t step);

}  // namespace vandrel::sim
