// The module jumps from event to event and skips repeating pairs of periods;
// here it must give the same pin edges as plain stepping, one PWM clock at a
// time, through random settings, writes and clock gating. A second module
// that nobody watches must read the same levels at every clock while it
// schedules nothing.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "tests/sim_pwm/pwm_bench.h"

namespace vandrel::sim {
namespace {

using pwm::GenReg;
using pwm::ModuleReg;

// Generator 0 and outputs 0 and 1, stepped clock by clock from the counter's
// value and direction.
class SteppedGenerator {
 public:
  std::uint32_t ctl = 0, load = 0, cmpA = 0, cmpB = 0, genA = 0, genB = 0;
  std::uint32_t dbCtl = 0, rise = 0, fall = 0, enable = 0, invert = 0;
  std::vector<std::pair<long long, bool>> pin0, pin1;  // (clock, level) edges

  void write(GenReg r, std::uint32_t v) {
    switch (r) {
      case GenReg::kLoad:
        load = v;
        break;
      case GenReg::kCmpA:
        cmpA = v;
        break;
      case GenReg::kCmpB:
        cmpB = v;
        break;
      case GenReg::kGenA:
        genA = v;
        break;
      case GenReg::kGenB:
        genB = v;
        break;
      case GenReg::kDbCtl:
        dbCtl = v;
        break;
      case GenReg::kDbRise:
        rise = v;
        break;
      case GenReg::kDbFall:
        fall = v;
        break;
      default:
        break;
    }
  }

  // Runs counter clock t, at time `when` in PWM clocks since the start.
  void step(long long t, long long when) {
    if (t == 0 || t == periodStart_ + periodLength_) {
      upDown_ = ctl & pwm::kGenCtlMode;
      load_ = load, cmpA_ = cmpA, cmpB_ = cmpB;
      periodStart_ = t;
      periodLength_ = upDown_ ? (load_ == 0 ? 1 : 2 * load_) : load_ + 1;
    }
    const long long k = t - periodStart_;
    long long value;
    bool up;
    if (!upDown_) {
      value = k == 0 ? 0 : load_ + 1 - k;
      up = false;
    } else {
      value = k <= load_ ? k : 2 * load_ - k;
      up = k > 0 && k <= load_;
    }
    auto act = [&](bool level, std::uint32_t gen) {
      const std::pair<bool, unsigned> events[] = {
          {value == 0, 0},           {value == load_, 2},
          {value == cmpA_ && up, 4}, {value == cmpA_ && !up, 6},
          {value == cmpB_ && up, 8}, {value == cmpB_ && !up, 10}};
      for (auto [happens, shift] : events) {
        if (!happens) continue;
        switch ((gen >> shift) & 3) {
          case 1:
            return !level;
          case 2:
            return false;
          case 3:
            return true;
        }
      }
      return level;
    };
    const bool a = act(a_, genA);
    b_ = act(b_, genB);
    if (a && !a_) highSince_ = t;
    if (!a && a_) lowSince_ = t;
    a_ = a;
    if (dbCtl) {
      out0_ = a_ && t - highSince_ >= rise;
      out1_ = !a_ && t - lowSince_ >= fall;
    } else {
      out0_ = a_;
      out1_ = b_;
    }
    pins(when);
  }

  bool level0() const { return last0_; }
  bool level1() const { return last1_; }

  // Records the pins' levels at time t.
  void pins(long long t) {
    auto level = [&](unsigned n, bool out) {
      return (((enable >> n) & 1) && out) != ((invert >> n) & 1);
    };
    note(pin0, t, level(0, out0_), last0_);
    note(pin1, t, level(1, out1_), last1_);
  }

 private:
  static void note(std::vector<std::pair<long long, bool>>& edges, long long t, bool level,
                   bool& last) {
    if (level != last) edges.emplace_back(t, level);
    last = level;
  }
  bool upDown_ = false;
  long long load_ = 0, cmpA_ = 0, cmpB_ = 0, periodStart_ = 0, periodLength_ = 0;
  bool a_ = false, b_ = false, out0_ = false, out1_ = false, last0_ = false, last1_ = false;
  long long highSince_ = -100'000, lowSince_ = -100'000;
};

TEST(PwmStepping, EventJumpsGiveTheSameEdgesAsSteppingEveryClock) {
  std::mt19937 rng(20240605);
  auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  constexpr std::uint64_t hz = PwmBench::kSystemHz;  // CC = 0
  const GenReg settable[] = {GenReg::kLoad, GenReg::kCmpA,  GenReg::kCmpB,   GenReg::kGenA,
                             GenReg::kGenB, GenReg::kDbCtl, GenReg::kDbRise, GenReg::kDbFall};
  for (int scenario = 0; scenario < 300; ++scenario) {
    SCOPED_TRACE(testing::Message() << "scenario " << scenario);
    PwmBench bench, unwatched(false);
    SteppedGenerator ref;
    auto write = [&](auto reg, std::uint32_t v) {
      bench.write(0, reg, v);
      unwatched.write(0, reg, v);
    };
    auto writeModule = [&](ModuleReg reg, std::uint32_t v) {
      bench.write(reg, v);
      unwatched.write(reg, v);
    };
    // Small counts and delays, so that delays span periods and periods repeat.
    auto value = [&](GenReg r) -> std::uint32_t {
      switch (r) {
        case GenReg::kLoad:
          return pick(0, 12);
        case GenReg::kCmpA:
        case GenReg::kCmpB:
          return pick(0, 14);
        case GenReg::kGenA:
        case GenReg::kGenB:
          return pick(0, 0xFFF);
        case GenReg::kDbCtl:
          return pick(0, 1);
        default:
          return pick(0, 30);
      }
    };
    for (GenReg r : settable) {
      const std::uint32_t v = value(r);
      write(r, v);
      ref.write(r, v);
    }
    ref.enable = pick(0, 3);
    ref.invert = pick(0, 3);
    writeModule(ModuleReg::kEnable, ref.enable);
    writeModule(ModuleReg::kInvert, ref.invert);
    ref.ctl = pwm::kGenCtlEnable | (pick(0, 1) ? pwm::kGenCtlMode : 0);
    const SimTime start = kMicrosecond;
    bench.scheduler.advanceTo(start);
    unwatched.scheduler.advanceTo(start);
    write(GenReg::kCtl, ref.ctl);
    ref.pins(-1);  // nothing before the first clock

    // Writes land just after a clock: that clock ran with the old values.
    std::vector<std::pair<long long, int>> writes;
    for (int i = 0; i < 12; ++i) writes.emplace_back(pick(0, 3'000), i);
    std::sort(writes.begin(), writes.end());
    const long long end = 4'000;
    std::size_t w = 0;
    long long counted = 0;  // clocks the counter has run
    bool enabled = true, clocked = true;
    for (long long t = 0; t < end; ++t) {
      if (enabled && clocked) ref.step(counted++, t);
      const SimTime now = start + cyclesToTime(static_cast<std::uint64_t>(t), hz);
      bench.scheduler.advanceTo(now);
      unwatched.scheduler.advanceTo(now);
      for (; w < writes.size() && writes[w].first == t; ++w) {
        const unsigned what = pick(0, 11);
        if (what >= 10) {
          // Stop or restart the counter, by its enable bit or the module's
          // clock gate; a restart runs its next clock now.
          const bool was = enabled && clocked;
          if (what == 10) {
            enabled = !enabled;
            ref.ctl ^= pwm::kGenCtlEnable;
            write(GenReg::kCtl, ref.ctl);
          } else {
            clocked = !clocked;
            bench.pwm.setClocked(clocked);
            unwatched.pwm.setClocked(clocked);
          }
          if (!was && enabled && clocked) ref.step(counted++, t);
        } else if (what < 8) {
          const std::uint32_t v = value(settable[what]);
          write(settable[what], v);
          ref.write(settable[what], v);
        } else {
          std::uint32_t& mask = what == 8 ? ref.enable : ref.invert;
          mask = pick(0, 3);
          writeModule(what == 8 ? ModuleReg::kEnable : ModuleReg::kInvert, mask);
        }
        ref.pins(t);
      }
      if (unwatched.pwm.output(0).level() != ref.level0() ||
          unwatched.pwm.output(1).level() != ref.level1()) {
        FAIL() << "unwatched levels at clock " << t << ": " << unwatched.pwm.output(0).level()
               << unwatched.pwm.output(1).level() << ", stepping " << ref.level0()
               << ref.level1();
      }
    }
    EXPECT_EQ(unwatched.scheduler.pending(), 0u);
    bench.scheduler.advanceTo(start + cyclesToTime(end - 1, hz));

    auto seen = [&](const char* name) {
      std::vector<std::pair<long long, bool>> out;
      for (const Edge& e : bench.edges.trace(name).edges) {
        // Before the first clock (INVERT written beforehand) counts as -1.
        const long long clock =
            e.time < start ? -1 : clocksIn(static_cast<double>(e.time - start), hz);
        out.emplace_back(clock, e.level);
      }
      return out;
    };
    for (auto [name, want] : {std::pair{"out0", &ref.pin0}, std::pair{"out1", &ref.pin1}}) {
      const auto got = seen(name);
      std::size_t i = 0;
      while (i < got.size() && i < want->size() && got[i] == (*want)[i]) ++i;
      if (i == got.size() && i == want->size()) continue;
      auto at = [](const std::vector<std::pair<long long, bool>>& v, std::size_t k) {
        return k < v.size() ? testing::PrintToString(v[k]) : std::string("none");
      };
      FAIL() << name << " edge " << i << ": module " << at(got, i) << ", stepping " << at(*want, i)
             << " (previous " << at(got, i - (i > 0)) << ")";
    }
  }
}

}  // namespace
}  // namespace vandrel::sim
