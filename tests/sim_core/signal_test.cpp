#include "sim/core/signal.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vandrel::sim {
namespace {

// A driver whose level is a function of time: high from t = 100 on. It
// counts how often it is asked and hears when it is watched.
struct LazyDriver {
  Signal signal{"s"};
  SimTime now = 0;
  int refreshes = 0;
  std::vector<bool> watchChanges;

  LazyDriver() {
    signal.setDriver({.refresh =
                          [this] {
                            ++refreshes;
                            signal.set(now, now >= 100);
                          },
                      .watchChanged = [this](bool w) { watchChanges.push_back(w); }});
  }
};

TEST(Signal, ALevelIsPulledFromItsDriverAndWatchingIsCountedByListeners) {
  LazyDriver d;
  d.now = 150;
  EXPECT_TRUE(d.signal.level());  // pulled, though nobody was told of the edge
  EXPECT_EQ(d.refreshes, 1);
  EXPECT_FALSE(d.signal.watched());

  // The level is stale (low again from 50 in this made-up history) when the
  // first listener comes: it must start from the true level, not hear a
  // change at the next read.
  d.now = 50;
  std::vector<std::pair<SimTime, bool>> heard;
  const auto first = d.signal.subscribe([&](SimTime t, bool l) { heard.emplace_back(t, l); });
  const auto second = d.signal.subscribe([](SimTime, bool) {});
  EXPECT_EQ(d.watchChanges, std::vector<bool>{true});  // the first listener only
  EXPECT_FALSE(d.signal.level());
  EXPECT_TRUE(heard.empty());

  d.signal.set(200, true);
  d.signal.set(200, true);  // no change, no call
  d.signal.unsubscribe(first);
  d.signal.unsubscribe(first);  // not subscribed any more: nothing
  d.signal.set(300, false);
  EXPECT_EQ(heard, (std::vector<std::pair<SimTime, bool>>{{200, true}}));
  EXPECT_EQ(d.watchChanges, std::vector<bool>{true});

  d.signal.unsubscribe(second);
  EXPECT_EQ(d.watchChanges, (std::vector<bool>{true, false}));
  EXPECT_FALSE(d.signal.watched());
  EXPECT_THROW(d.signal.setDriver({}), std::logic_error);
}

}  // namespace
}  // namespace vandrel::sim
