// A PWM module on its own: a scheduler, a clock tree whose frequency a test
// sets, and (unless asked not to) a recorder on every output.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/clock_tree.h"
#include "sim/core/scheduler.h"
#include "sim/waves/edge_recorder.h"
#include "sim/models/pwm_module.h"

namespace vandrel::sim {

// The register map as the register reference gives it, written out here:
// the independent check of the model's header.
namespace pwm {
enum class ModuleReg : std::uint32_t { kCtl = 0x000, kEnable = 0x008, kInvert = 0x00C, kIntEn = 0x014, kCc = 0xFC8 };
// Within generator g's block at 0x040 + 0x040 * g.
enum class GenReg : std::uint32_t {
  kCtl = 0x00,
  kLoad = 0x10,
  kCount = 0x14,
  kCmpA = 0x18,
  kCmpB = 0x1C,
  kGenA = 0x20,
  kGenB = 0x24,
  kDbCtl = 0x28,
  kDbRise = 0x2C,
  kDbFall = 0x30,
};
inline constexpr std::uint32_t kGenCtlEnable = 1u << 0;
inline constexpr std::uint32_t kGenCtlMode = 1u << 1;  // count up/down
}  // namespace pwm

class TestClock : public ClockTree {
 public:
  explicit TestClock(std::uint32_t hz) : hz_(hz) {}
  std::uint32_t systemClockHz() const override { return hz_; }
  void onSystemClockChange(std::function<void(std::uint32_t)> listener) override {
    listeners_.push_back(std::move(listener));
  }
  void set(std::uint32_t hz) {
    hz_ = hz;
    for (auto& l : listeners_) l(hz);
  }

 private:
  std::uint32_t hz_;
  std::vector<std::function<void(std::uint32_t)>> listeners_;
};

struct PwmBench {
  static constexpr std::uint32_t kSystemHz = 120'000'000;
  static constexpr std::uint64_t kAppPwmHz = 60'000'000;

  Scheduler scheduler;
  TestClock clock{kSystemHz};
  PwmModule pwm{scheduler, clock};
  EdgeRecorder edges;

  explicit PwmBench(bool watched = true) {
    if (!watched) return;
    for (unsigned n = 0; n < PwmModule::kOutputs; ++n) {
      edges.record("out" + std::to_string(n), pwm.output(n));
    }
  }

  void write(pwm::ModuleReg r, std::uint32_t v) { pwm.write(static_cast<std::uint32_t>(r), v); }
  void write(unsigned g, pwm::GenReg r, std::uint32_t v) { pwm.write(offset(g, r), v); }
  std::uint32_t read(unsigned g, pwm::GenReg r) { return pwm.read(offset(g, r)); }
  static std::uint32_t offset(unsigned g, pwm::GenReg r) {
    return 0x040 + 0x040 * g + static_cast<std::uint32_t>(r);
  }
  void advanceBy(SimTime dt) { scheduler.advanceTo(scheduler.now() + dt); }

  // The application's generator 1 setting, written with the generator still
  // stopped; enabling it at `start` puts the counter's first zero there.
  void applicationSetting(SimTime start) {
    using pwm::GenReg;
    write(pwm::ModuleReg::kCc, 0x100);  // PWM clock = 120 MHz / 2
    write(1, GenReg::kLoad, 32'000);
    write(1, GenReg::kCmpA, 24'000);
    write(1, GenReg::kGenA, 0xB0);  // high at CMPA up, low at CMPA down
    write(1, GenReg::kGenB, 0xB00);
    write(1, GenReg::kDbRise, 160);
    write(1, GenReg::kDbFall, 160);
    write(1, GenReg::kDbCtl, 1);
    write(pwm::ModuleReg::kEnable, 0x0C);
    scheduler.advanceTo(start);
    write(1, GenReg::kCtl, pwm::kGenCtlEnable | pwm::kGenCtlMode);
  }

  // Edges of `trace` in [from, to).
  static std::vector<Edge> between(const Trace& trace, SimTime from, SimTime to) {
    std::vector<Edge> out;
    for (const Edge& e : trace.edges) {
      if (e.time >= from && e.time < to) out.push_back(e);
    }
    return out;
  }
};

// A span of time in whole clocks of `hz`, rounded to the nearest; edge times
// are exact to the picosecond below, so this gives back the clock count.
inline long long clocksIn(double ps, double hz) { return std::llround(ps * hz / 1e12); }

}  // namespace vandrel::sim
