// The far end of a UART line: frames on the pin at the line's own rate,
// bytes lost while no receiver listens, typing held until one does.
#include "sim/board/serial_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/clock_tree.h"
#include "sim/core/signal.h"
#include "sim/models/uart.h"

namespace vandrel::sim {
namespace {

constexpr SimTime kBit = kSecond / 115'200;  // 8,680,555 ps, rounded down

TEST(SerialLine, TypedBytesGoOnThePinBackToBackAsFramesAtTheLinesRate) {
  Scheduler s;
  Signal pin("u0rx", true);
  bool ready = true;
  SerialLine line(s, [&](bool level) { pin.set(s.now(), level); }, [&] { return ready; });
  std::vector<std::pair<SimTime, bool>> edges;
  pin.subscribe([&](SimTime t, bool level) { edges.emplace_back(t, level); });
  std::vector<std::pair<SimTime, std::uint8_t>> typed;
  line.onReceive([&](SimTime t, std::uint8_t b) { typed.emplace_back(t, b); });
  line.type("a\x80");
  s.advanceTo(kSecond);
  // 'a' = 0x61: start 0, data 1000 0110 (LSB first), stop 1; then 0x80:
  // start and seven data bits 0, the eighth 1, stop 1.
  const std::vector<std::pair<SimTime, bool>> want{
      {0, false},        {kBit, true},     {2 * kBit, false},  {6 * kBit, true},
      {8 * kBit, false}, {9 * kBit, true}, {10 * kBit, false}, {18 * kBit, true}};
  EXPECT_EQ(edges, want);
  EXPECT_EQ(typed, (std::vector<std::pair<SimTime, std::uint8_t>>{{0, 'a'}, {10 * kBit, 0x80}}));
  EXPECT_EQ(line.bytesLostAtReceiver(), 0u);
}

TEST(SerialLine, BytesWithNoReceiverAreLostAndHeldTypingWaitsForOne) {
  Scheduler s;
  Signal pin("u0rx", true);
  bool ready = false;
  SerialLine line(s, [&](bool level) { pin.set(s.now(), level); }, [&] { return ready; });
  line.type("xy");
  s.advanceTo(kMillisecond);
  EXPECT_EQ(line.bytesLostAtReceiver(), 2u);

  std::vector<SimTime> typedAt;
  line.onReceive([&](SimTime t, std::uint8_t) { typedAt.push_back(t); });
  line.typeWhenReceiverReady("ok");
  EXPECT_EQ(line.bytesWaitingForReceiver(), 2u);
  s.advanceTo(5 * kMillisecond / 2);
  ready = true;
  s.advanceTo(10 * kMillisecond);
  EXPECT_EQ(line.bytesWaitingForReceiver(), 0u);
  // Looked for every millisecond: at 2 ms not ready, at 3 ms typed.
  ASSERT_EQ(typedAt.size(), 2u);
  EXPECT_EQ(typedAt[0], 3 * kMillisecond);
  EXPECT_EQ(line.bytesLostAtReceiver(), 2u);
}

TEST(SerialLine, ATypedFrameStopsTheCoreOnlyAtItsStartBitAndItsLastSample) {
  // A far end typing into the receiver, with its edges inside a frame quiet
  // (nothing acts on them at once) or not, and the frame sampled at every
  // bit or at the line's edges: the same entries and interrupts at the same
  // times; the core (which stops only for nextEventTime()) stops twice a
  // frame instead of at every edge and sample, and sampling at the edges
  // schedules no event for most samples.
  struct Seen {
    std::vector<std::pair<SimTime, bool>> irqs;
    std::vector<std::uint32_t> entries;
    unsigned stops = 0;
    std::uint64_t scheduled = 0;  // events scheduled in the run
  };
  struct Clocks : ClockTree {
    std::uint32_t systemClockHz() const override { return 120'000'000; }
    void onSystemClockChange(std::function<void(std::uint32_t)>) override {}
  } clocks120;
  // The UART's registers, as the register reference gives them.
  constexpr std::uint32_t DR = 0x000, FR = 0x018, IBRD = 0x024, FBRD = 0x028, LCRH = 0x02C, CTL = 0x030,
                          IM = 0x038;
  constexpr std::uint32_t RXFE = 1u << 4, WLEN8 = 3u << 5, FEN = 1u << 4, UARTEN = 1u << 0, RXE = 1u << 9;
  enum class Mode { Loud, Quiet, AtEdges };
  // Something else flips the line for 1 ns around (or from) some of the
  // receiver's samples: {frame, sample, ps before the sample, whether the
  // core does it (at a stop there, after the events due then) rather than
  // an event}.
  struct Glitch {
    unsigned frame, sample;
    SimTime lead;
    bool byCore = false;
  };
  const auto typeInto = [&](Mode mode, std::uint32_t ibrd, std::vector<Glitch> glitches = {}) {
    Scheduler s;
    Seen seen;
    Signal line{"rx", true};
    Uart u{"UART0", s, clocks120, [&](bool level) { seen.irqs.emplace_back(s.now(), level); }};
    u.listenTo(line);
    u.write(IBRD, ibrd);
    u.write(FBRD, 7);
    u.write(LCRH, WLEN8 | FEN);
    u.write(IM, 1u << 4 | 1u << 6);  // RX, RT
    u.write(CTL, UARTEN | RXE);
    SerialLine far(
        s, [&](bool level) { line.set(s.now(), level); }, [] { return true; }, SerialLine::kDefaultBaud,
        [&](SimTime start, SimTime bit) {
          if (mode == Mode::AtEdges) u.farEndFrame(bit);
          const auto until = u.receivingUntil();
          return mode != Mode::Loud && until && start + 9 * bit < *until && u.bitTime() / 2 < bit;
        });
    std::vector<SimTime> coreFlips;
    for (const Glitch& g : glitches) {
      const SimTime t = 10 * g.frame * kBit + u.bitTime() / 2 + g.sample * u.bitTime() - g.lead;
      for (const SimTime at : {t, t + kNanosecond}) {
        if (g.byCore) {
          coreFlips.push_back(at);
          s.at(at, [] {});  // the core stops there
        } else {
          s.at(at, [&] { line.set(s.now(), !line.level()); });
        }
      }
    }
    far.type("Hi\x55\xAA!");
    const SimTime end = 2 * kMillisecond;
    while (const auto next = s.nextEventTime()) {
      if (*next > end) break;
      s.advanceTo(*next);
      ++seen.stops;
      if (std::find(coreFlips.begin(), coreFlips.end(), s.now()) != coreFlips.end()) line.set(s.now(), !line.level());
      // The core reads what arrived, as the console's handler does.
      while (!(u.read(FR) & RXFE)) seen.entries.push_back(u.read(DR));
    }
    s.advanceTo(end);
    seen.scheduled = s.orderOf(s.at(end + 1, [] {}));
    return seen;
  };
  const Seen loud = typeInto(Mode::Loud, 65), quiet = typeInto(Mode::Quiet, 65);
  const Seen atEdges = typeInto(Mode::AtEdges, 65);
  EXPECT_EQ(quiet.entries, (std::vector<std::uint32_t>{'H', 'i', 0x55, 0xAA, '!'}));
  EXPECT_EQ(quiet.entries, loud.entries);
  EXPECT_EQ(quiet.irqs, loud.irqs);
  EXPECT_EQ(atEdges.entries, loud.entries);
  EXPECT_EQ(atEdges.irqs, loud.irqs);
  // Each frame: its start and its last sample, and one receive time-out.
  EXPECT_LE(quiet.stops, 5u * 2u + 1u);
  EXPECT_EQ(atEdges.stops, quiet.stops);
  EXPECT_GE(loud.stops, 3 * quiet.stops) << "every edge and every sample";
  EXPECT_LE(atEdges.scheduled + 5 * 7, quiet.scheduled) << "one sample event a frame instead of nine";
  // A receiver at another rate (twice and half the line's) sees framing
  // errors and glitches: its frames stop the core at every edge, and it
  // receives what it did. Glitches from elsewhere over a frame's start
  // bit, a data bit and its stop bit, and from a sample's very time (which
  // the sample sees if an event made it, not if the core did), reach the
  // samples alike.
  const std::vector<Glitch> glitches{{0, 0, 500}, {1, 3, 500}, {2, 9, 500}, {3, 5, 0}, {4, 2, 0, true}};
  for (const std::uint32_t ibrd : {65u, 32u, 130u}) {
    for (const bool glitched : {false, true}) {
      const std::vector<Glitch> g = glitched ? glitches : std::vector<Glitch>{};
      const Seen off = typeInto(Mode::Loud, ibrd, g);
      for (const Mode mode : {Mode::Quiet, Mode::AtEdges}) {
        const Seen other = typeInto(mode, ibrd, g);
        EXPECT_EQ(other.entries, off.entries) << ibrd << " " << glitched << " " << static_cast<int>(mode);
        EXPECT_EQ(other.irqs, off.irqs) << ibrd << " " << glitched << " " << static_cast<int>(mode);
      }
    }
  }
}

}  // namespace
}  // namespace vandrel::sim
