#include "sim/core/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vandrel::sim {
namespace {

TEST(Scheduler, RunsEventsInTimeThenSchedulingOrderWithNowAtEachEvent) {
  Scheduler s;
  std::vector<std::pair<int, SimTime>> ran;
  s.at(30, [&] { ran.emplace_back(3, s.now()); });
  s.at(10, [&] { ran.emplace_back(1, s.now()); });
  s.at(10, [&] { ran.emplace_back(2, s.now()); });
  s.advanceTo(20);
  EXPECT_EQ(s.now(), 20u);
  s.advanceTo(40);
  const std::vector<std::pair<int, SimTime>> want{{1, 10}, {2, 10}, {3, 30}};
  EXPECT_EQ(ran, want);
}

TEST(Scheduler, AStreamsChangesTakeTheirPlaceAmongTheEventsAndStopNothing) {
  // A stream due every 10 from 10 to 40, each change in the place an event
  // scheduled at the previous one would have had.
  struct Ticker : Scheduler::Stream {
    Scheduler& s;
    std::vector<std::pair<int, SimTime>>& ran;
    SimTime last;
    Ticker(Scheduler& sched, std::vector<std::pair<int, SimTime>>& r, SimTime until) : s(sched), ran(r), last(until) {}
    void step() override {
      ran.emplace_back(0, s.now());
      if (s.now() < last) s.streamDue(*this, s.now() + 10);
    }
  };
  Scheduler s;
  std::vector<std::pair<int, SimTime>> ran;
  Ticker ticker(s, ran, 40);
  s.at(20, [&] { ran.emplace_back(1, s.now()); });  // before the change at 20 is due: first
  s.streamDue(ticker, 10);
  s.at(10, [&] { ran.emplace_back(2, s.now()); });  // after the stream's change at 10
  s.at(30, [&] { ran.emplace_back(3, s.now()); });  // scheduled before the change at 30 is
  // The core sees only the events.
  EXPECT_EQ(s.nextEventTime(), SimTime{10});
  s.advanceTo(25);
  EXPECT_EQ(s.now(), 25u);
  s.advanceTo(100);
  const std::vector<std::pair<int, SimTime>> want{{0, 10}, {2, 10}, {1, 20}, {0, 20}, {3, 30}, {0, 30}, {0, 40}};
  EXPECT_EQ(ran, want);

  // Idle, it makes nothing; due again, it makes its changes again.
  ran.clear();
  s.streamDue(ticker, 150);
  s.streamIdle(ticker);
  s.advanceTo(200);
  EXPECT_TRUE(ran.empty());
  s.streamDue(ticker, 210);
  ticker.last = 210;
  s.advanceTo(300);
  EXPECT_EQ(ran, (std::vector<std::pair<int, SimTime>>{{0, 210}}));
}

TEST(Scheduler, AStreamGoesOnInOneStepOnlyUpToWhatElseIsDue) {
  // Changes every 10 from 10; an event at 35; runs to 60, then to 100.
  struct Runner : Scheduler::Stream {
    Scheduler& s;
    std::vector<std::pair<int, SimTime>>& ran;
    int steps = 0;
    Runner(Scheduler& sched, std::vector<std::pair<int, SimTime>>& r) : s(sched), ran(r) {}
    void step() override {
      ++steps;
      SimTime next = s.now();
      do {
        ran.emplace_back(0, s.now());
        next += 10;
      } while (s.streamGoesOnTo(next));
      s.streamDue(*this, next);
    }
  };
  Scheduler s;
  std::vector<std::pair<int, SimTime>> ran;
  Runner runner(s, ran);
  s.streamDue(runner, 10);
  s.at(35, [&] { ran.emplace_back(1, s.now()); });
  s.advanceTo(60);
  EXPECT_EQ(s.now(), 60u);
  s.advanceTo(100);
  const std::vector<std::pair<int, SimTime>> want{{0, 10}, {0, 20}, {0, 30}, {1, 35}, {0, 40}, {0, 50},
                                                  {0, 60}, {0, 70}, {0, 80}, {0, 90}, {0, 100}};
  EXPECT_EQ(ran, want);
  EXPECT_EQ(runner.steps, 3) << "one step up to the event, one to the first span's end, one to the second's";
}

TEST(Scheduler, QuietEventsRunInTheirPlaceButTheCoreSeesOnlyTheOthers) {
  Scheduler s;
  std::vector<std::pair<int, SimTime>> ran;
  s.quietlyAt(10, [&] { ran.emplace_back(1, s.now()); });
  s.at(10, [&] { ran.emplace_back(2, s.now()); });
  s.quietlyAt(5, [&] { ran.emplace_back(0, s.now()); });
  s.at(30, [&] { ran.emplace_back(4, s.now()); });
  s.quietlyAt(20, [&] {
    ran.emplace_back(3, s.now());
    // What a quiet event arms must be quiet too: the core may be past it.
    EXPECT_THROW(s.at(25, [] {}), std::logic_error);
  });
  EXPECT_EQ(s.nextEventTime(), SimTime{10});
  EXPECT_EQ(s.pending(), 5u);
  s.advanceTo(15);
  EXPECT_EQ(s.nextEventTime(), SimTime{30});
  s.advanceTo(40);
  const std::vector<std::pair<int, SimTime>> want{{0, 5}, {1, 10}, {2, 10}, {3, 20}, {4, 30}};
  EXPECT_EQ(ran, want);
  EXPECT_EQ(s.pending(), 0u);
}

TEST(Scheduler, AnUnsettledEventTakesItsPlaceInTheOrderWhenSettled) {
  // Armed first, settled after another event due at the same time was
  // scheduled: it runs after that one, as if scheduled at its settling.
  Scheduler s;
  std::vector<int> ran;
  const auto late = s.atUnsettled(10, [&] { ran.push_back(2); });
  s.at(10, [&] { ran.push_back(1); });
  s.settle(late);
  s.at(10, [&] { ran.push_back(3); });
  s.advanceTo(10);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(Scheduler, EventsScheduledByEventsWithinTheSpanRunToo) {
  Scheduler s;
  int chain = 0;
  std::function<void()> step = [&] {
    if (++chain < 5) s.after(10, step);
  };
  s.at(0, step);
  s.advanceTo(35);  // runs at 0, 10, 20, 30; the one at 40 is still pending
  EXPECT_EQ(chain, 4);
  EXPECT_EQ(s.nextEventTime(), SimTime{40});
}

TEST(Scheduler, CancelRemovesOnlyThatEvent) {
  Scheduler s;
  int a = 0, b = 0;
  auto id = s.at(5, [&] { ++a; });
  s.at(5, [&] { ++b; });
  s.cancel(id);
  s.cancel(id);  // twice is harmless
  s.advanceTo(5);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_FALSE(s.nextEventTime().has_value());
}

TEST(Scheduler, MatchesAReferenceOrderUnderManyTiesAndCancels) {
  // A long mix of schedules (few distinct times, so many ties), cancels and
  // advances, checked against a plain list kept in (time, scheduling order).
  Scheduler s;
  struct Expected {
    SimTime when;
    int tag;
    Scheduler::EventId id;
  };
  std::vector<Expected> model;  // pending, in scheduling order
  std::vector<std::pair<int, SimTime>> ran, want;
  std::uint32_t seed = 12345;
  auto random = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int tag = 0; tag < 2000; ++tag) {
    const auto op = random(10);
    if (op < 6) {
      const SimTime when = s.now() + 10 * random(4);
      const auto id = s.at(when, [&ran, &s, tag] { ran.emplace_back(tag, s.now()); });
      model.push_back({when, tag, id});
    } else if (op < 9 && !model.empty()) {
      const auto victim = model.begin() + random(static_cast<std::uint32_t>(model.size()));
      s.cancel(victim->id);
      model.erase(victim);
    } else {
      const SimTime to = s.now() + 10 * random(3);
      std::stable_sort(model.begin(), model.end(),
                       [](const Expected& a, const Expected& b) { return a.when < b.when; });
      auto due = std::find_if(model.begin(), model.end(), [to](const Expected& e) { return e.when > to; });
      for (auto it = model.begin(); it != due; ++it) want.emplace_back(it->tag, it->when);
      model.erase(model.begin(), due);
      s.advanceTo(to);
      ASSERT_EQ(ran, want) << "after operation " << tag;
    }
    ASSERT_EQ(s.pending(), model.size());
  }
}

TEST(Scheduler, AStaleIdNeverCancelsTheEventThatReusesItsSlot) {
  // Each way an id goes stale, then a new event that may take its slot.
  const std::array<std::function<Scheduler::EventId(Scheduler&)>, 3> staleIds{
      [](Scheduler& s) {  // cancelled
        const auto id = s.at(5, [] {});
        s.cancel(id);
        return id;
      },
      [](Scheduler& s) {  // ran
        const auto id = s.at(5, [] {});
        s.advanceTo(5);
        return id;
      },
      [](Scheduler& s) {  // cancelled by itself while running
        Scheduler::EventId id = 0;
        id = s.at(5, [&s, &id] { s.cancel(id); });
        s.advanceTo(5);
        return id;
      },
  };
  for (std::size_t way = 0; way < staleIds.size(); ++way) {
    Scheduler s;
    const auto stale = staleIds[way](s);
    int ran = 0;
    const auto fresh = s.at(20, [&ran] { ++ran; });
    EXPECT_NE(fresh, stale) << "way " << way;
    s.cancel(stale);
    s.advanceTo(20);
    EXPECT_EQ(ran, 1) << "way " << way;
  }
}

TEST(Scheduler, EventsScheduledByARunningEventKeepItsCaptures) {
  // The running event's slot is not handed to the events it schedules: its
  // captures stay valid until it returns, however many it schedules.
  Scheduler s;
  std::vector<int> seen;
  const std::array<int, 4> values{7, 8, 9, 10};
  s.at(1, [&s, &seen, values] {
    for (int i = 0; i < 50; ++i) s.at(2, [&seen, i] { seen.push_back(i); });
    for (int v : values) seen.push_back(v);
  });
  s.advanceTo(2);
  ASSERT_EQ(seen.size(), 54u);
  EXPECT_EQ(seen[0], 7);
  EXPECT_EQ(seen[3], 10);
  EXPECT_EQ(seen[4], 0);
  EXPECT_EQ(seen[53], 49);
}

TEST(Scheduler, CallbacksOfEveryKindAreReleasedOnceWhenDoneCancelledOrLeftPending) {
  auto token = std::make_shared<int>(0);
  struct Big {  // too large to be kept in place
    std::shared_ptr<int> held;
    std::array<char, 200> padding{};
    void operator()() const { ++*held; }
  };
  {
    Scheduler s;
    s.at(1, [t = token] { ++*t; });
    s.at(1, Big{token});
    const auto small = s.at(2, [t = token] { ++*t; });
    const auto big = s.at(2, Big{token});
    s.at(3, [t = token] { ++*t; });
    s.at(3, Big{token});
    EXPECT_EQ(token.use_count(), 7);
    s.advanceTo(1);
    EXPECT_EQ(*token, 2);
    s.cancel(small);
    s.cancel(big);
    EXPECT_EQ(token.use_count(), 3);
  }  // the two at 3 go with the scheduler
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(*token, 2);
}

TEST(Scheduler, AnEventThatThrowsIsGoneAndTheRestStillRun) {
  Scheduler s;
  int ran = 0;
  s.at(1, [] { throw std::runtime_error("write failed"); });
  s.at(1, [&ran] { ++ran; });
  EXPECT_THROW(s.advanceTo(1), std::runtime_error);
  EXPECT_EQ(s.pending(), 1u);
  s.advanceTo(1);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(s.pending(), 0u);
}

TEST(Time, CycleConversionsAreExactForTheChipClocks) {
  EXPECT_EQ(cyclesToTime(120'000'000, 120'000'000), kSecond);
  EXPECT_EQ(cyclesToTime(3, 120'000'000), 25'000u);  // 3 cycles = 25 ns
  EXPECT_EQ(timeToCycles(kSecond, 60'000'000), 60'000'000u);
  // Long spans do not overflow: ten minutes at 120 MHz.
  EXPECT_EQ(cyclesToTime(72'000'000'000ull, 120'000'000), 600 * kSecond);
}

}  // namespace
}  // namespace vandrel::sim
