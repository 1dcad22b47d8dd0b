/*
 * Drives a scenario from inside the simulation: start() carries out steps in a loop while they
 * finish at once, and returns at one that has to wait. A UART byte, a measured PWM signal or a
 * timer then leads to complete(), which marks the step passed and starts the next. next_ is the
 * cursor they share, and ending_, once set, keeps later bytes, edges and timers from changing the
 * outcome. Setting it only asks the machine to stop; afterSlice() hands it over. ended() has to
 * come before finish(), because the report is built from what ended() settles.
 */
#include "sim/app/scenario_watcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "sim/app/values.h"
#include "sim/board/chip_map.h"

namespace vandrel::sim {

namespace {

using Kind = ScenarioStep::Kind;
using Status = StepResult::Status;

constexpr unsigned kUarts = kUartCount;  // UART0..UART7
// Whole periods an expect-pwm step measures.
constexpr std::size_t kPwmPeriods = 8;

std::string quoted(const std::string& text) { return "\"" + escape(text) + "\""; }

// The size test comes first: without it the start position would wrap below zero and compare()
// would throw. An empty tail matches every string.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Serves attribute values as well as element text, which is why the double quote is replaced too.
std::string xmlEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // XML 1.0 has no place for other control characters: shown escaped.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') out += escape(std::string(1, c));
        else out += c;
    }
  }
  return out;
}

// Nine decimals, so that a very short step does not show as zero: 2.5 microseconds gives
// 0.000002500.
std::string seconds(SimTime t) { return fmt::format("{:.9f}", static_cast<double>(t) / static_cast<double>(kSecond)); }

}  // namespace

// The sizes are read from the member scenario_, since the parameter has been moved from; this
// relies on scenario_ being declared before results_ in the class.
ScenarioWatcher::ScenarioWatcher(Board& board, Scenario scenario, std::optional<std::filesystem::path> junit,
                                 std::string suite)
    : board_(board),
      scenario_(std::move(scenario)),
      results_(scenario_.steps.size()),
      windows_(kUarts),
      failWindows_(kUarts),
      delay_(board.scheduler()),
      timeout_(board.scheduler()),
      later_(board.scheduler()),
      suite_(std::move(suite)) {
  if (junit) junit_.emplace("--junit", *junit);
  // The pins and buttons the steps name, against the board's, before the run.
  for (const ScenarioStep& s : scenario_.steps) {
    if (s.pin.empty()) continue;
    // The pin is looked up only for the exception an unknown name raises; the result is dropped.
    // Bad pins and bad buttons meet in the handler below, which adds the scenario's file and line,
    // or the step's name when there is no file.
    try {
      if (s.kind == Kind::Press) {
        const auto named = [&](const ButtonRow& row) {
          // The four-iterator form compares lengths too, so a prefix is no match. Only the step's
          // letters are upper-cased: "b1" finds a row named "B1", and a row has to be in capitals
          // to be found.
          return std::equal(s.pin.begin(), s.pin.end(), row.name.begin(), row.name.end(),
                            [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
        };
        if (std::none_of(kButtons.begin(), kButtons.end(), named)) {
          std::string names;
          for (const ButtonRow& row : kButtons) names += fmt::format(" {}", row.name);
          throw std::out_of_range(fmt::format("no button '{}' (buttons:{})", s.pin, names));
        }
      } else {
        board_.pin(s.pin);
      }
    } catch (const std::out_of_range& e) {
      throw UsageError(scenario_.file.empty() ? fmt::format("{}: {}", s.name, e.what())
                                              : fmt::format("--scenario: {}:{}: {}", scenario_.file, s.line, e.what()));
    }
  }
  // The lines the steps watch; UART0's always (it is the terminal's).
  std::vector<bool> watched(kUarts, false);
  watched[0] = true;
  for (const ScenarioStep& s : scenario_.steps) {
    if (s.kind != Kind::WaitSerial && s.kind != Kind::FailSerial) continue;
    // A step without a UART accepts its text on any of them, so every line has to be listened to.
    if (s.uart) watched[*s.uart] = true;
    else std::fill(watched.begin(), watched.end(), true);
  }
  for (unsigned n = 0; n < kUarts; ++n) {
    if (!watched[n]) continue;
    try {
      // The lambda keeps its own copy of n, which onByte() needs to pick that UART's window.
      board_.serialLine(n).onTransmit([this, n](SimTime t, std::uint8_t byte) { onByte(n, t, byte); });
    } catch (const std::exception&) {
      // A UART the board brings out to no pins: nothing to watch there.
    }
  }
  // Comes last because it runs steps right here: pins may be driven, and an expect-pin may fail,
  // before the constructor returns. Such an ending waits in ending_ until afterSlice().
  start(board_.now());
}

// The pin's listener captures this object and must not outlive it.
ScenarioWatcher::~ScenarioWatcher() { stopPwm(); }

// Runs on from next_ at the instant t. With set-pin, write-serial and delay in a row, the first
// two start and pass at t and the call returns at the delay, which stays Running until complete()
// comes back in here.
void ScenarioWatcher::start(SimTime t) {
  while (next_ < scenario_.steps.size() && !ending_) {
    const ScenarioStep& s = scenario_.steps[next_];
    // Start and end are both t, so a step that passes in this loop has a duration of zero;
    // complete() and fail() move the end for the others.
    results_[next_] = StepResult{Status::Running, t, t, {}};
    if (s.timeout) {
      // The index is captured with the event: a time-out whose step is already done finds next_
      // moved on and does nothing.
      const std::size_t step = next_;
      timeout_.at(t + *s.timeout, [this, step, timeout = *s.timeout] {
        if (next_ == step && !ending_)
          fail(board_.now(), kExitExpectMissed,
               fmt::format("{}: not done within {} (at {})", describe(scenario_, step), formatSimTime(timeout),
                           formatSimTime(board_.now())));
      });
    }
    switch (s.kind) {
      case Kind::WaitSerial:
        // Text sent before the wait began must not count towards it. The windows are cleared
        // together, as the step may accept any UART.
        for (auto& w : windows_) w.clear();
        return;
      case Kind::WriteSerial:
        board_.serialLine(s.uart.value_or(0)).type(s.text);
        break;
      case Kind::Delay:
        delay_.at(t + s.duration, [this] { complete(board_.now()); });
        return;
      case Kind::FailSerial:
        // Arming is all this step does, so it passes at once, but the text stays armed for the
        // rest of the run. The index lets a later hit name this step.
        failTexts_.push_back({next_, s.text, s.uart});
        // The windows must have room for the longest armed text; shorter ones are found at the
        // window's end.
        longestFail_ = std::max(longestFail_, s.text.size());
        break;
      case Kind::ExpectPwm:
        pwmPin_ = &board_.pin(s.pin);
        pwm_.emplace(s.pin, pwmPin_->level());
        pwmListener_ = pwmPin_->subscribe([this](SimTime at, bool level) { onPwmEdge(at, level); });
        return;
      case Kind::ExpectPin: {
        // Sampled once, at the instant the step starts: there is no waiting for the level to come.
        const bool level = board_.pin(s.pin).level();
        if (level != s.level) {
          fail(t, kExitExpectMissed,
               fmt::format("{}: {} is {} at {}, expected {}", describe(scenario_, next_), s.pin, level ? 1 : 0,
                           formatSimTime(t), s.level ? 1 : 0));
          // Leaves without reaching the lines after the switch, which would overwrite Failed with
          // Passed.
          return;
        }
        break;
      }
      case Kind::SetPin:
        board_.drivePin(s.pin, s.floating ? std::nullopt : std::optional<bool>(s.level));
        break;
      case Kind::Press:
        // Held for its time while the next steps run: what the firmware
        // answers to the press is theirs to see.
        board_.setButton(s.pin, true);
        // Goes to the scheduler directly, not through a member event, so several presses can be
        // pending together. The lambda holds the board and a copy of the name, not this watcher or
        // the step.
        board_.scheduler().at(t + s.duration, [&board = board_, button = s.pin] { board.setButton(button, false); });
        break;
    }
    // Reached only by steps that break out of the switch; those that wait have returned above.
    results_[next_].status = Status::Passed;
    timeout_.cancel();
    ++next_;
  }
  // Without endWhenDone the run goes on after the last step, with its fail texts still armed. A
  // scenario with no steps does not end the run either.
  if (next_ == scenario_.steps.size() && !ending_ && scenario_.endWhenDone && !scenario_.steps.empty()) {
    const ScenarioStep& last = scenario_.steps.back();
    ending_ = Ending{kExitOk, scenario_.file.empty()
                                  ? fmt::format("seen on UART{} at {}: {}", last.uart.value_or(0), formatSimTime(t),
                                                quoted(last.text))
                                  : fmt::format("scenario \"{}\" passed at {}: {} step(s)", escape(scenario_.name),
                                                formatSimTime(t), scenario_.steps.size())};
    board_.machine().requestStop();
  }
}

// The running step is done at `t`; the next one starts.
void ScenarioWatcher::complete(SimTime t) {
  // An event can still come after the ending is fixed, such as a delay running out; it must not
  // turn a failure into a pass.
  if (ending_ || next_ >= scenario_.steps.size()) return;
  results_[next_].status = Status::Passed;
  results_[next_].end = t;
  // Before start(), which may set the same timer for the next step; cancelling afterwards would
  // remove that one.
  timeout_.cancel();
  ++next_;
  start(t);
}

// The first failure wins: a later one finds ending_ set and changes neither the exit code nor the
// message.
void ScenarioWatcher::fail(SimTime t, int exitCode, std::string line) {
  if (ending_) return;
  // A fail text can turn up after the last step, when next_ is one past the end; then only the
  // ending is set. Otherwise the step running now is marked, not the one that armed the text,
  // which has already passed.
  if (next_ < results_.size() && results_[next_].status == Status::Running) {
    results_[next_].status = Status::Failed;
    results_[next_].end = t;
    results_[next_].message = line;
  }
  ending_ = Ending{exitCode, std::move(line)};
  board_.machine().requestStop();
}

// Fail texts are tested before the wait, so a byte that completes both ends the run as a failure.
void ScenarioWatcher::onByte(unsigned uart, SimTime t, std::uint8_t byte) {
  if (ending_) return;
  // A fail text armed by an earlier step, anywhere on its line.
  if (!failTexts_.empty()) {
    std::string& w = failWindows_[uart];
    w += static_cast<char>(byte);
    // With a longest text of 5, "abcde" and then "f" leaves "bcdef".
    if (w.size() > longestFail_) w.erase(0, w.size() - longestFail_);
    for (const FailText& f : failTexts_) {
      if ((f.uart && *f.uart != uart) || !endsWith(w, f.text)) continue;
      const std::string seen = fmt::format("fail text seen on UART{} at {}: {}", uart, formatSimTime(t), quoted(f.text));
      fail(t, kExitFailText,
           scenario_.file.empty() ? seen : fmt::format("{}: {}", describe(scenario_, f.step), seen));
      return;
    }
  }
  if (next_ >= scenario_.steps.size()) return;
  const ScenarioStep& s = scenario_.steps[next_];
  if (s.kind != Kind::WaitSerial || (s.uart && *s.uart != uart)) return;
  std::string& w = windows_[uart];
  w += static_cast<char>(byte);
  // Keeps as many bytes as the text has, so overlapping beginnings are found: waiting for "aab" in
  // "aaab", the window goes a, aa, aaa, aab. Starting over at the mismatch would miss it.
  if (w.size() > s.text.size()) w.erase(0, w.size() - s.text.size());
  if (w == s.text) complete(t);
}

void ScenarioWatcher::onPwmEdge(SimTime t, bool level) {
  if (!pwm_ || ending_) return;
  pwm_->edge(t, level);
  const PinMeasurement m = pwm_->measurement();
  if (m.periods < kPwmPeriods) return;
  const ScenarioStep& s = scenario_.steps[next_];
  const double f = m.frequencyHz(), d = m.duty();
  // While the verdict is pending, further edges find no meter and return at once; f and d are
  // already copied out.
  pwm_.reset();
  // The listener may not leave its signal from inside it: the verdict and the
  // next step come as an event at this instant.
  if (std::abs(f - s.frequency) <= s.tolerance * s.frequency && std::abs(d - s.duty) <= s.tolerance) {
    later_.at(t, [this, t] {
      // Unsubscribe first: complete() may start another expect-pwm step, whose new listener would
      // otherwise be the one removed.
      stopPwm();
      complete(t);
    });
  } else {
    later_.at(t, [this, t, f, d] {
      stopPwm();
      const ScenarioStep& st = scenario_.steps[next_];
      fail(t, kExitExpectMissed,
           fmt::format("{}: {} measured {:.4f} Hz, duty {:.4f} over {} periods at {}; expected {} Hz, duty {} "
                       "(tolerance {})",
                       describe(scenario_, next_), st.pin, f, d, kPwmPeriods, formatSimTime(t), st.frequency, st.duty,
                       st.tolerance));
    });
  }
}

// May be called more than once: a null pin means that no listener is registered.
void ScenarioWatcher::stopPwm() {
  if (pwmPin_ != nullptr) pwmPin_->unsubscribe(pwmListener_);
  pwmPin_ = nullptr;
  pwm_.reset();
}

std::optional<Ending> ScenarioWatcher::afterSlice() {
  if (junit_) junit_->flush();
  return ending_;
}

std::optional<Ending> ScenarioWatcher::atTimeLimit(SimTime now) {
  if (ending_ || next_ >= scenario_.steps.size()) return std::nullopt;
  if (scenario_.file.empty()) {
    // The command line's wording: every text still outstanding, with its option.
    // Steps on one UART name it once, steps on several each their own.
    bool expectMissing = false;
    std::string missing;
    std::optional<unsigned> uart;
    bool oneUart = true;
    // First pass: do the outstanding texts share one UART? Waits on 0 and 0 give a single "on
    // UART0" up front; waits on 0 and 2 put the UART on each entry of the second pass.
    for (std::size_t i = next_; i < scenario_.steps.size(); ++i) {
      const ScenarioStep& s = scenario_.steps[i];
      if (s.kind != Kind::WaitSerial) continue;
      if (!uart) uart = s.uart.value_or(0);
      oneUart &= s.uart.value_or(0) == *uart;
    }
    for (std::size_t i = next_; i < scenario_.steps.size(); ++i) {
      const ScenarioStep& s = scenario_.steps[i];
      if (s.kind != Kind::WaitSerial) continue;
      // One outstanding --expect is enough for the failing exit code; texts of other options alone
      // leave it at kExitOk.
      expectMissing |= s.option == "--expect";
      missing += fmt::format("{}{} ({}{})", missing.empty() ? "" : ", ", quoted(s.text), s.option,
                             oneUart ? std::string() : fmt::format(" on UART{}", s.uart.value_or(0)));
    }
    if (missing.empty()) return std::nullopt;
    const std::string line = fmt::format("not seen{} by {}: {}", oneUart ? fmt::format(" on UART{}", *uart) : std::string(),
                                         formatSimTime(now), missing);
    // The status stays Running: ended() decides from the exit code whether this becomes a failure.
    if (results_[next_].status == Status::Running) results_[next_].message = line;
    return Ending{expectMissing ? kExitExpectMissed : kExitOk, line};
  }
  // For a scenario file, unlike the command line, an unfinished step of whatever kind is a
  // failure.
  const ScenarioStep& s = scenario_.steps[next_];
  std::string line = fmt::format("{}: not done by the time limit ({})", describe(scenario_, next_), formatSimTime(now));
  if (s.kind == Kind::WaitSerial)
    line += fmt::format(": {} not seen on {}", quoted(s.text), s.uart ? fmt::format("UART{}", *s.uart) : "any UART");
  if (s.kind == Kind::ExpectPwm) line += fmt::format(": fewer than {} periods on {}", kPwmPeriods, s.pin);
  results_[next_].message = line;
  return Ending{kExitExpectMissed, line};
}

void ScenarioWatcher::ended(const Ending& ending) {
  runEnding_ = ending;
  // The step running when the run ended for another reason (a fault, the
  // time limit, a signal) failed with that reason, unless the run passed.
  if (next_ >= results_.size() || results_[next_].status != Status::Running) return;
  results_[next_].end = board_.now();
  // After a good exit the step stays Running, which the report shows as skipped.
  if (ending.exitCode != kExitOk) {
    results_[next_].status = Status::Failed;
    // A message left by atTimeLimit() is kept.
    if (results_[next_].message.empty()) results_[next_].message = ending.line;
  }
}

std::optional<Ending> ScenarioWatcher::finish(SimTime) {
  stopPwm();
  if (!junit_) return std::nullopt;
  junit_->write(junitXml());
  junit_->close();
  // Asked after both write() and close(), so that an error from either one is passed on.
  if (junit_->error()) return Ending{kExitInternal, *junit_->error()};
  return std::nullopt;
}

std::string ScenarioWatcher::junitXml() const {
  std::size_t failures = 0, skipped = 0;
  for (const StepResult& r : results_) {
    failures += r.status == Status::Failed;
    // Running counts as skipped, to agree with the test cases written below.
    skipped += r.status == Status::NotRun || r.status == Status::Running;
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += fmt::format("<testsuites>\n  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"0\" skipped=\"{}\" "
                     "time=\"{}\">\n",
                     xmlEscaped(suite_), results_.size(), failures, skipped, seconds(board_.now()));
  if (results_.empty()) {
    // No steps: the run itself is the one test case, passed if it exited 0.
    const bool passed = runEnding_ && runEnding_->exitCode == kExitOk;
    xml.replace(xml.find("tests=\"0\" failures=\"0\""), 25,
                fmt::format("tests=\"1\" failures=\"{}\"", passed ? 0 : 1));
    xml += fmt::format("    <testcase classname=\"{}\" name=\"run\" time=\"{}\"", xmlEscaped(scenario_.name),
                       seconds(board_.now()));
    if (passed) {
      xml += "/>\n";
    } else {
      const std::string why = runEnding_ ? fmt::format("exit {}: {}", runEnding_->exitCode, runEnding_->line) : "";
      xml += fmt::format(">\n      <failure message=\"{}\">{}</failure>\n    </testcase>\n", xmlEscaped(why),
                         xmlEscaped(why));
    }
  }
  for (std::size_t i = 0; i < results_.size(); ++i) {
    const StepResult& r = results_[i];
    const ScenarioStep& s = scenario_.steps[i];
    // The number keeps repeated step names apart and in order: the third step gets "03 " in front.
    const std::string name = scenario_.file.empty() ? s.name : fmt::format("{:02} {}", i + 1, s.name);
    // Simulated time; a step never reached has 0 for both start and end and shows zero.
    xml += fmt::format("    <testcase classname=\"{}\" name=\"{}\" time=\"{}\"", xmlEscaped(scenario_.name),
                       xmlEscaped(name), seconds(r.end - r.start));
    if (!scenario_.file.empty()) xml += fmt::format(" file=\"{}\" line=\"{}\"", xmlEscaped(scenario_.file), s.line);
    switch (r.status) {
      case Status::Passed: xml += "/>\n"; break;
      case Status::Failed:
        xml += fmt::format(">\n      <failure message=\"{}\">{} (simulated time {} to {} s)</failure>\n    </testcase>\n",
                           xmlEscaped(r.message), xmlEscaped(r.message), seconds(r.start), seconds(r.end));
        break;
      case Status::Running:
      case Status::NotRun:
        xml += fmt::format(">\n      <skipped message=\"{}\"/>\n    </testcase>\n",
                           r.status == Status::Running ? "the run ended during this step" : "not reached");
        break;
    }
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

}  // namespace vandrel::sim
