/*
 * Turns recorded edges into figures, and the figures into text. The constructor cuts each named
 * trace at `from` before handing it to measurePin or measurePair, and format() then reads only the
 * stored results, so it serves figures measured elsewhere equally well. Times stay in picoseconds
 * until the helpers divide them by 1e6 for printing.
 */
#include "sim/waves/pwm_report.h"

#include <fmt/format.h>

namespace vandrel::sim {

namespace {

std::string micros(double ps) { return fmt::format("{:.3f} µs", ps / 1e6); }

std::string count(std::size_t n, const char* thing) {
  return fmt::format("{} {}{}", n, thing, n == 1 ? "" : "s");
}

// "<what> X to Y µs" when X and Y print differently, else nothing.
std::string range(const char* what, SimTime min, SimTime max) {
  // The printed texts are compared, not the picoseconds, so differences below the shown precision
  // give no range: 50000100 and 50000300 both print as 50.000.
  const std::string lo = fmt::format("{:.3f}", static_cast<double>(min) / 1e6);
  const std::string hi = fmt::format("{:.3f}", static_cast<double>(max) / 1e6);
  return lo == hi ? std::string() : fmt::format("{} {} to {} µs", what, lo, hi);
}

std::string deadTimes(const std::string& from, const std::string& to, const DeadTimes& d) {
  if (d.count == 0) return fmt::format("{} -> {}: no change-over\n", from, to);
  return fmt::format("{} -> {}: dead time min {}, max {} ({})\n", from, to,
                     micros(static_cast<double>(d.min)), micros(static_cast<double>(d.max)),
                     count(d.count, "change-over"));
}

}  // namespace

PwmReport::PwmReport(const EdgeRecorder& edges, const std::vector<std::string>& pins,
                     const std::vector<std::pair<std::string, std::string>>& pairs, SimTime from) {
  for (const auto& name : pins) pins_.push_back(measurePin(edges.trace(name).since(from)));
  for (const auto& [first, second] : pairs) {
    pairs_.push_back(measurePair(edges.trace(first).since(from), edges.trace(second).since(from)));
  }
}

std::string PwmReport::format() const {
  std::string out;
  for (const PinMeasurement& p : pins_) {
    // Without a whole period there is no frequency or duty to give; the edge count and last level
    // still tell a pin resting high from one resting low.
    if (p.periods == 0) {
      out += fmt::format("{}: no whole period captured ({}, {} at the end)\n", p.name,
                         count(p.edges, "edge"), p.lastLevel ? "high" : "low");
      continue;
    }
    out += fmt::format("{}: {:.3f} Hz, high {}, duty {:.3f} % (over {})", p.name, p.frequencyHz(),
                       micros(p.highPs), 100.0 * p.duty(), count(p.periods, "period"));
    out += range("; periods", p.periodMin, p.periodMax);
    out += range("; high", p.highMin, p.highMax);
    out += "\n";
  }
  for (const PairMeasurement& m : pairs_) {
    out += deadTimes(m.first, m.second, m.firstToSecond);
    out += deadTimes(m.second, m.first, m.secondToFirst);
    // Tests whether a time is present, not its value, so an overlap at 0 ps is reported too.
    if (m.firstBothHigh) {
      out += fmt::format("{} and {}: both high at {}\n", m.first, m.second,
                         micros(static_cast<double>(*m.firstBothHigh)));
    } else {
      out += fmt::format("{} and {}: never both high\n", m.first, m.second);
    }
  }
  return out;
}

}  // namespace vandrel::sim
