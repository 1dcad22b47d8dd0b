// One log of every call the application makes into the driver library, the
// console and the register file, in order, with exact argument values. The
// recording fakes (fake_platform.cpp) write it; the fakes' answers and a way
// to stop main's endless loop are set here too.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vandrel::app_testing {

struct Call {
  std::string name;
  std::vector<std::uint32_t> args;  // the integer arguments, in order
  std::string text;                 // UARTprintf's format string

  bool operator==(const Call&) const = default;
};

inline Call call(std::string name, std::vector<std::uint32_t> args) { return {std::move(name), std::move(args), {}}; }
inline Call uartPrintf(std::string text) { return {"UARTprintf", {}, std::move(text)}; }

void PrintTo(const Call& c, std::ostream* os);

// Thrown by the fake SysCtlDelay to leave main's endless loop.
struct StopFirmware {};

struct FakePlatform {
  std::vector<Call> log;

  std::uint32_t clockResult = 120000000;  // SysCtlClockFreqSet's answer
  std::uint32_t periodResult = 64000;     // PWMGenPeriodGet's answer
  // The fake SysCtlDelay throws StopFirmware after logging call number
  // stopAtDelay (counted from 1); 0 never.
  unsigned stopAtDelay = 0;
  unsigned delays = 0;
  // Runs after each UARTprintf has been logged.
  std::function<void()> afterPrintf;

  void reset() { *this = FakePlatform{}; }
};

extern FakePlatform g_fake;

}  // namespace vandrel::app_testing
