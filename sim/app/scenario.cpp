/*
 * Turns a scenario file or the command-line options into one ordered list of ScenarioStep, so that
 * whatever runs the steps sees the same shape from both. For a file, loadScenario parses the YAML,
 * finds the list and hands each entry to parseStep, which reads values through small helpers that
 * check one kind of value each. Mistakes found in the file leave as UsageError with file and line,
 * raised through the FileError that is passed down to the helpers. The options path fills in the
 * steps directly, without those checks.
 */
#include "sim/app/scenario.h"

#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "sim/app/output_file.h"
#include "sim/app/values.h"

namespace vandrel::sim {

namespace {

using Kind = ScenarioStep::Kind;

// The array size has to match the entries: a spare slot would hold a null name, which parseStep
// compares with a std::string. A new action also needs a case in parseStep's switch.
constexpr std::array<std::pair<const char*, Kind>, 8> kActions{{
    {"wait-serial", Kind::WaitSerial},
    {"write-serial", Kind::WriteSerial},
    {"delay", Kind::Delay},
    {"fail-serial", Kind::FailSerial},
    {"expect-pwm", Kind::ExpectPwm},
    {"expect-pin", Kind::ExpectPin},
    {"set-pin", Kind::SetPin},
    {"press", Kind::Press},
}};

// Both overloads throw and are marked noreturn, which lets helpers such as level() end on an error
// without returning a value.
class FileError {
 public:
  FileError(std::string file) : file_(std::move(file)) {}
  // yaml-cpp counts lines from 0, so 1 is added here; the overload below takes a line already
  // counted from 1.
  [[noreturn]] void at(const YAML::Node& node, const std::string& what) const { at(node.Mark().line + 1, what); }
  [[noreturn]] void at(int line, const std::string& what) const {
    throw UsageError(fmt::format("--scenario: {}:{}: {}", file_, line, what));
  }

 private:
  std::string file_;
};

// `key` serves the message only. A key with nothing after it is a null node, not a scalar, and is
// refused here along with lists and maps.
std::string scalar(const YAML::Node& node, const FileError& err, const std::string& key) {
  if (!node.IsScalar()) err.at(node, key + " needs a plain value (a text or a number)");
  return node.as<std::string>();
}

SimTime time(const YAML::Node& node, const FileError& err, const std::string& key) {
  const std::string text = scalar(node, err, key);
  try {
    return parseSimTime(text);
  } catch (const std::invalid_argument& e) {
    err.at(node, fmt::format("{}: {}", key, e.what()));
  }
}

// std::stod stops at the first character it cannot use, so the whole text must have been consumed:
// "937.5" uses 5 of 5 and passes, "937.5Hz" uses 5 of 7 and is refused. std::logic_error covers
// both no number and out of range; isfinite turns away "inf" and "nan", which stod accepts.
double number(const YAML::Node& node, const FileError& err, const std::string& key) {
  const std::string text = scalar(node, err, key);
  std::size_t used = 0;
  double v = 0;
  try {
    v = std::stod(text, &used);
  } catch (const std::logic_error&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || !std::isfinite(v)) err.at(node, fmt::format("{}: '{}' is not a number", key, text));
  return v;
}

bool level(const YAML::Node& node, const FileError& err) {
  const std::string text = scalar(node, err, "level");
  if (text == "0" || text == "low") return false;
  if (text == "1" || text == "high") return true;
  err.at(node, fmt::format("level: expected 0 or 1, got '{}'", text));
}

// Asked before level(), which would refuse z. A node that is not a scalar gives false, so that
// level() reports it.
bool floating(const YAML::Node& node) {
  return node.IsScalar() && (node.as<std::string>() == "z" || node.as<std::string>() == "Z");
}

std::string pinName(const YAML::Node& node, const FileError& err) {
  std::string name = scalar(node, err, "pin");
  // Lower case makes PF2 and pf2 the same pin. The unsigned char parameter matters: tolower is
  // undefined for negative values.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

// A map's keys against the ones it may have.
void onlyKeys(const YAML::Node& map, std::initializer_list<const char*> allowed, const FileError& err,
              const std::string& what) {
  // Without this check a misspelt optional key, such as a wrong form of `tolerance`, would
  // silently leave the default in force.
  for (const auto& kv : map) {
    const std::string key = kv.first.as<std::string>();
    if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; }))
      err.at(kv.first, fmt::format("{}: unknown key '{}'", what, key));
  }
}

// Reads the keys in one pass in whatever order they stand, so `uart` or `name` may come before or
// after the action. Checks that need the whole step therefore wait until after the loop.
ScenarioStep parseStep(const YAML::Node& node, const FileError& err) {
  if (!node.IsMap()) err.at(node, "a step is a map, such as `- wait-serial: \"ready\"`");
  ScenarioStep step;
  step.line = static_cast<int>(node.Mark().line) + 1;
  std::optional<std::string> action;
  for (const auto& kv : node) {
    const std::string key = kv.first.as<std::string>();
    if (key == "name") {
      step.name = scalar(kv.second, err, "name");
    } else if (key == "timeout") {
      step.timeout = time(kv.second, err, "timeout");
    } else if (key == "uart") {
      const std::string u = scalar(kv.second, err, "uart");
      if (u == "any") {
        // An empty value means any UART; a step without the key keeps the default, UART 0.
        step.uart.reset();
      } else if (u.size() == 1 && u[0] >= '0' && u[0] <= '7') {
        step.uart = static_cast<unsigned>(u[0] - '0');
      } else {
        err.at(kv.second, fmt::format("uart: expected 0..7 or any, got '{}'", u));
      }
    } else if (const auto* a = std::find_if(kActions.begin(), kActions.end(), [&](const auto& p) { return key == p.first; });
               a != kActions.end()) {
      if (action) err.at(kv.first, fmt::format("one action a step: '{}' and '{}'", *action, key));
      action = key;
      step.kind = a->second;
      const YAML::Node& v = kv.second;
      switch (step.kind) {
        case Kind::WaitSerial:
        case Kind::WriteSerial:
        case Kind::FailSerial:
          step.text = scalar(v, err, key);
          // Every output contains the empty text, so waiting for it or failing on it is refused;
          // writing it is allowed.
          if (step.text.empty() && step.kind != Kind::WriteSerial) err.at(v, key + " needs a text");
          break;
        case Kind::Delay: step.duration = time(v, err, key); break;
        case Kind::ExpectPwm:
          if (!v.IsMap()) err.at(v, "expect-pwm: {pin: pf2, frequency: 937.5, duty: 0.25, tolerance: 0.001}");
          onlyKeys(v, {"pin", "frequency", "duty", "tolerance"}, err, key);
          // Presence is tested before reading, because a missing key gives an invalid node that
          // makes yaml-cpp throw when its value is read.
          if (!v["pin"] || !v["frequency"] || !v["duty"]) err.at(v, "expect-pwm needs pin, frequency and duty");
          step.pin = pinName(v["pin"], err);
          step.frequency = number(v["frequency"], err, "frequency");
          step.duty = number(v["duty"], err, "duty");
          // The default allows 937.5 to be off by 0.9375, as it is relative on frequency, and a
          // duty of 0.25 to lie between 0.249 and 0.251.
          step.tolerance = v["tolerance"] ? number(v["tolerance"], err, "tolerance") : 0.001;
          if (step.frequency <= 0 || step.duty < 0 || step.duty > 1 || step.tolerance < 0)
            err.at(v, "expect-pwm: frequency above 0, duty 0..1, tolerance 0 or more");
          break;
        case Kind::ExpectPin:
        case Kind::SetPin:
          if (!v.IsMap()) err.at(v, key + ": {pin: pn1, level: 1}");
          onlyKeys(v, {"pin", "level"}, err, key);
          if (!v["pin"] || !v["level"]) err.at(v, key + " needs pin and level");
          step.pin = pinName(v["pin"], err);
          // A pin set from outside can be let go again (z: floating).
          if (step.kind == Kind::SetPin && floating(v["level"])) step.floating = true;
          else step.level = level(v["level"], err);
          break;
        case Kind::Press:
          // press: sw1, or press: {button: sw1, duration: 50ms}
          step.duration = kDefaultPressDuration;
          if (v.IsMap()) {
            onlyKeys(v, {"button", "duration"}, err, key);
            if (!v["button"]) err.at(v, "press needs a button: {button: sw1, duration: 100ms}");
            step.pin = pinName(v["button"], err);
            if (v["duration"]) step.duration = time(v["duration"], err, "duration");
            if (step.duration == 0) err.at(v["duration"], "press: a press lasts longer than 0");
          } else {
            step.pin = pinName(v, err);
          }
          break;
      }
    } else {
      err.at(kv.first, fmt::format("unknown key '{}' (a step has one of wait-serial, write-serial, delay, "
                                   "fail-serial, expect-pwm, expect-pin, set-pin, press; and name, timeout, uart)",
                                   key));
    }
  }
  if (!action) err.at(node, "the step has no action (wait-serial, write-serial, delay, ...)");
  if (!step.uart && step.kind != Kind::WaitSerial)
    err.at(step.line, fmt::format("{}: uart: any is for wait-serial only", *action));
  // Builds a name from the parsed values, so `set-pin: {pin: PN1, level: 1}` becomes "set-pin pn1
  // 1".
  if (step.name.empty()) {
    step.name = *action;
    if (!step.text.empty()) step.name += " '" + escape(step.text) + "'";
    if (step.kind == Kind::Delay) step.name += " " + formatSimTime(step.duration);
    if (!step.pin.empty()) step.name += " " + step.pin;
    if (step.kind == Kind::SetPin) step.name += step.floating ? " z" : step.level ? " 1" : " 0";
  }
  return step;
}

}  // namespace

Scenario loadScenario(const std::filesystem::path& path) {
  const FileError err(path.string());
  YAML::Node root;
  try {
    root = YAML::LoadFile(path.string());
  } catch (const YAML::BadFile&) {
    // BadFile derives from YAML::Exception, so it has to be caught first to get its own message.
    throw UsageError(fmt::format("--scenario: cannot read '{}'", path.string()));
  } catch (const YAML::Exception& e) {
    err.at(e.mark.line + 1, e.msg);
  }
  Scenario s;
  s.file = path.string();
  s.name = path.stem().string();
  // Points at the root for a bare list, or at `inner` for a map; `inner` lives outside the if so
  // that the pointer stays valid.
  const YAML::Node* steps = &root;
  YAML::Node inner;
  if (root.IsMap()) {
    onlyKeys(root, {"name", "steps"}, err, "the scenario");
    if (root["name"]) s.name = scalar(root["name"], err, "name");
    inner = root["steps"];
    if (!inner) err.at(root, "the scenario has no steps");
    steps = &inner;
  }
  // An empty file ends here too: it loads as a null node, which is not a sequence.
  if (!steps->IsSequence() || steps->size() == 0)
    err.at(*steps, "steps: a list of steps, such as `- wait-serial: \"ready\"`");
  // Conversions inside parseStep can throw yaml-cpp's own exceptions, for instance on a key that
  // is a list; they become located errors here.
  try {
    for (const auto& node : *steps) s.steps.push_back(parseStep(node, err));
  } catch (const YAML::Exception& e) {
    err.at(e.mark.line + 1, e.msg);
  }
  return s;
}

std::vector<UartText> scenarioFailTexts(const Options& options) {
  std::vector<UartText> texts;
  // Texts given without a UART go to UART 0 and come first, whatever their order among the
  // options.
  for (const std::string& t : options.failText) texts.push_back({0, t});
  texts.insert(texts.end(), options.failTextOn.begin(), options.failTextOn.end());
  return texts;
}

Scenario scenarioFromOptions(const Options& options) {
  Scenario s;
  s.name = "command line";
  // Fail steps lead the list because each takes effect only once reached; placed after a wait,
  // they would miss output seen during that wait.
  for (const UartText& t : scenarioFailTexts(options)) {
    ScenarioStep step;
    step.kind = Kind::FailSerial;
    step.option = "--fail-text";
    step.uart = t.uart;
    step.text = t.text;
    step.name = "--fail-text \"" + escape(t.text) + "\"";
    s.steps.push_back(std::move(step));
  }
  for (const ScriptStep& st : options.script) {
    // Each script entry becomes a wait, plus a write if it has something to send: waiting for
    // "login:" and sending "root" gives two steps.
    ScenarioStep wait;
    wait.kind = Kind::WaitSerial;
    wait.option = st.isExpect() ? "--expect" : "--send-after";
    wait.text = st.text;
    wait.uart = st.uart;
    wait.name = wait.option + " \"" + escape(st.text) + "\"";
    s.steps.push_back(wait);
    if (st.send) {
      ScenarioStep write;
      write.kind = Kind::WriteSerial;
      write.option = "--send-after";
      write.text = *st.send;
      write.uart = st.uart;
      write.name = "--send-after \"" + escape(st.text) + "\" types \"" + escape(*st.send) + "\"";
      s.steps.push_back(std::move(write));
    }
  }
  // The empty test must come first, since back() on an empty vector is undefined. With only fail
  // texts, or a last entry that sends, finishing the steps does not end the run.
  s.endWhenDone = !options.script.empty() && options.script.back().isExpect();
  return s;
}

// `step` is an index from 0 and must lie within the steps; index 2 is shown as step 3.
std::string describe(const Scenario& scenario, std::size_t step) {
  const ScenarioStep& st = scenario.steps[step];
  if (scenario.file.empty()) return st.name;
  return fmt::format("step {} \"{}\" ({}:{})", step + 1, escape(st.name), scenario.file, st.line);
}

}  // namespace vandrel::sim
