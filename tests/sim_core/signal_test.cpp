#include "sim/core/signal.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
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

// Passes each `from` signal's changes on to its `to`, as a port passes its
// pins' sources'.
struct Forward : Signal::BatchRecorder {
  std::vector<std::pair<Signal*, Signal*>> pass;
  using Pairs = std::vector<std::pair<Signal*, Signal*>>;
  explicit Forward(Pairs p) : pass(std::move(p)) {
    for (auto [from, to] : pass) from->record([to](SimTime w, bool l) { to->set(w, l); }, *this);
  }
  bool route(const Signal::Batch& b, Signal::Batch& out) const override {
    out = {.changes = b.changes, .count = b.count, .lines = {}, .lineCount = b.lineCount};
    for (unsigned i = 0; i < b.lineCount; ++i)
      for (auto [from, to] : pass)
        if (b.lines[i] == from) out.lines[i] = to;
    return true;
  }
  void take(const Signal::Batch& b) override {
    Signal::Batch out;
    route(b, out);
    Signal::deliver(out);
  }
};

struct Heard : Signal::BatchRecorder {
  std::vector<std::tuple<std::string, SimTime, bool>> changes;
  int batches = 0;
  void take(const Signal::Batch& b) override {
    ++batches;
    for (std::size_t k = 0; k < b.count; ++k)
      if (Signal* s = b.lines[b.changes[k].line]) changes.emplace_back(s->name(), b.changes[k].when, b.changes[k].level);
  }
  void listen(Signal& s) {
    s.record([this, &s](SimTime t, bool l) { changes.emplace_back(s.name(), t, l); }, *this);
  }
};

TEST(Signal, ABatchReachesEachRecorderOnceOrIsRefused) {
  const std::vector<Signal::Change> changes{{10, 0, true}, {10, 1, true}, {20, 1, false}, {30, 0, false}};
  // a and b, passed on to pa and pb; a recorder of pa and pb takes the
  // batch once, one of a hears a's changes one by one.
  Signal a("a"), b("b"), pa("pa"), pb("pb");
  Forward forward(Forward::Pairs{{&a, &pa}, {&b, &pb}});
  Heard both;
  both.listen(pa);
  both.listen(pb);
  std::vector<std::pair<SimTime, bool>> ofA;
  a.record([&](SimTime t, bool l) { ofA.emplace_back(t, l); });
  Signal::Batch batch{.changes = changes.data(), .count = changes.size(), .lines = {&a, &b}, .lineCount = 2};
  ASSERT_TRUE(Signal::deliverable(batch));
  Signal::deliver(batch);
  EXPECT_EQ(both.batches, 1);
  EXPECT_EQ(both.changes, (std::vector<std::tuple<std::string, SimTime, bool>>{
                              {"pa", 10, true}, {"pb", 10, true}, {"pb", 20, false}, {"pa", 30, false}}));
  EXPECT_EQ(ofA, (std::vector<std::pair<SimTime, bool>>{{10, true}, {30, false}}));
  for (Signal* s : {&a, &pa}) EXPECT_FALSE(s->savedLevel());
  for (Signal* s : {&b, &pb}) EXPECT_FALSE(s->savedLevel());

  // The same recorder on a too would hear the batch twice (a and pa), as
  // would a recorder of two signals that two recorders pass on; one-by-one
  // listeners on a route after a's would hear changes out of order; a
  // listener that acts must hear each change at its time.
  {
    Heard twice;
    twice.listen(a);
    twice.listen(pa);
    EXPECT_FALSE(Signal::deliverable(batch));
  }
  {
    Signal c("c"), d("d"), pc("pc"), pd("pd");
    Forward fc(Forward::Pairs{{&c, &pc}}), fd(Forward::Pairs{{&d, &pd}});
    Heard two;
    two.listen(pc);
    two.listen(pd);
    Signal::Batch cd{.changes = changes.data(), .count = changes.size(), .lines = {&c, &d}, .lineCount = 2};
    EXPECT_FALSE(Signal::deliverable(cd));
  }
  {
    Signal c("c"), d("d");
    Forward fc(Forward::Pairs{{&c, &d}});
    std::vector<bool> heard;
    const auto onC = c.record([&](SimTime, bool l) { heard.push_back(l); });
    const auto onD = d.record([&](SimTime, bool l) { heard.push_back(l); });
    Signal::Batch cd{.changes = changes.data(), .count = 1, .lines = {&c}, .lineCount = 1};
    EXPECT_FALSE(Signal::deliverable(cd));
    d.unsubscribe(onD);
    EXPECT_TRUE(Signal::deliverable(cd));
    const auto acts = d.subscribe([](SimTime, bool) {});
    EXPECT_FALSE(Signal::deliverable(cd));
    d.unsubscribe(acts);
    c.unsubscribe(onC);
  }
}

}  // namespace
}  // namespace vandrel::sim
