#include "sim/board/pin_route.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vandrel::sim {
namespace {

// Offsets as the register reference gives them.
constexpr std::uint32_t AFSEL = 0x420, DEN = 0x51C, PCTL = 0x52C;

// A pin route from a source whose level is pulled (as a PWM output's is),
// on a pin that is watched and routed before the route exists.
TEST(PinRoute, FollowsTheSourceOnlyWhileThePinIsWatchedAndRouted) {
  Scheduler scheduler;
  GpioPort port('F');
  port.setClocked(true);  // a port passes peripheral signals only while clocked
  Signal source("m0pwm2"), pin("pf2");
  bool sourceLevel = false;  // what the source's driver would work out now
  source.setDriver(
      {.refresh = [&] { source.set(scheduler.now(), sourceLevel); }, .watchChanged = {}});
  std::vector<std::pair<SimTime, bool>> heard;
  const auto listener = pin.subscribe([&](SimTime t, bool l) { heard.emplace_back(t, l); });
  auto routeIt = [&](bool on) {
    port.write(AFSEL, on ? 0x04 : 0);
    port.write(DEN, 0x04);
    port.write(PCTL, 6u << 8);  // pin 2: bits 11:8
  };
  routeIt(true);
  PinRoute route(scheduler, port, 2, 6, source, pin, false);
  EXPECT_TRUE(source.watched());

  source.set(10, true);
  scheduler.advanceTo(20);
  routeIt(false);
  route.update();  // back to the idle level
  EXPECT_FALSE(source.watched());
  source.set(25, false);

  scheduler.advanceTo(30);
  sourceLevel = true;
  routeIt(true);
  route.update();  // the pin takes the source's level at once
  source.set(35, false);
  EXPECT_EQ(heard, (std::vector<std::pair<SimTime, bool>>{{10, true}, {20, false}, {30, true},
                                                           {35, false}}));

  // Routed but no longer watched: nothing follows, and a read pulls.
  pin.unsubscribe(listener);
  EXPECT_FALSE(source.watched());
  sourceLevel = true;
  EXPECT_TRUE(pin.level());
}

}  // namespace
}  // namespace vandrel::sim
