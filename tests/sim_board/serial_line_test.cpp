// The far end of a UART line: frames on the pin at the line's own rate,
// bytes lost while no receiver listens, typing held until one does.
#include "sim/board/serial_line.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/core/signal.h"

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

}  // namespace
}  // namespace vandrel::sim
