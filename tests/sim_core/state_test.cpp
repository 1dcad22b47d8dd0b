// The snapshot records: typed and named fields, refused when they do not fit,
// events armed again in their place, and the twin check that makes a field
// a model forgets to list visible.
#include "sim/core/state.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/scheduled_event.h"
#include "sim/core/scheduler.h"
#include "sim/core/tick_counter.h"

namespace vandrel::sim {
namespace {

struct Fields {
  bool flag = false;
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  std::deque<std::uint16_t> fifo;
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint32_t> maybe;
  std::string text;
  void state(StateIo& io) {
    StateIo::Group g(io, "fields");
    io.field("flag", flag);
    io.field("u8", u8);
    io.field("u16", u16);
    io.field("u32", u32);
    io.field("u64", u64);
    io.field("i64", i64);
    io.field("fifo", fifo);
    io.field("bytes", bytes);
    io.field("maybe", maybe);
    io.field("text", text);
  }
};

TEST(State, EveryKindOfFieldComesBackAsSaved) {
  Fields a{true, 0xAB, 0xBEEF, 0xDEADBEEF, 0x0123456789ABCDEFu, -5, {1, 0x8FFF, 3}, {9, 8, 7}, 42, "hi"};
  Fields b;
  loadState(b, saveState(a));
  EXPECT_EQ(saveState(b), saveState(a));
  EXPECT_EQ(b.fifo, a.fifo);
  EXPECT_EQ(b.i64, -5);
  EXPECT_EQ(b.maybe, 42u);
  EXPECT_EQ(b.text, "hi");
}

// A record of another name or type, a short file and bytes left over are
// each refused with the field where it went wrong.
TEST(State, RecordsThatDoNotFitAreRefusedNamingTheField) {
  struct Renamed {
    std::uint32_t v = 0;
    void state(StateIo& io) {
      StateIo::Group g(io, "fields");
      io.field("flag", v);  // a u32 where a bool was saved
    }
  };
  Fields saved;
  const auto data = saveState(saved);
  Renamed r;
  try {
    loadState(r, data);
    FAIL() << "loaded";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(),
                 "the snapshot does not fit this simulator: fields.flag (u32) expected at byte 8, found fields.flag (bool)");
  }
  Fields f;
  auto shorter = data;
  shorter.resize(data.size() - 3);
  EXPECT_THROW(loadState(f, shorter), StateError);
  auto longer = data;
  longer.push_back(0);
  EXPECT_THROW(loadState(f, longer), StateError);
}

// Events are closures: the owner saves what the event needs and arms it
// again; events due at the same time keep their order.
TEST(State, EventsComeBackAtTheirTimesAndInTheirOrder) {
  struct Owner {
    Scheduler& s;
    std::vector<int>& ran;
    int id;
    ScheduledEvent e{s};
    void arm(SimTime t) { e.at(t, [this] { ran.push_back(id); }); }
    void state(StateIo& io) {
      io.event("e" + std::to_string(id), e, [this] { ran.push_back(id); });
    }
  };
  Scheduler s1, s2;
  std::vector<int> ran1, ran2;
  // Armed 3, 1, 2 at the same time: they run 3, 1, 2.
  Owner a1{s1, ran1, 1}, b1{s1, ran1, 2}, c1{s1, ran1, 3};
  Owner a2{s2, ran2, 1}, b2{s2, ran2, 2}, c2{s2, ran2, 3};
  s1.advanceTo(5);
  c1.arm(100);
  a1.arm(100);
  b1.arm(100);
  StateIo io = StateIo::saver();
  s1.state(io);
  for (Owner* o : {&a1, &b1, &c1}) o->state(io);  // in another order than armed
  StateIo in = StateIo::loader(io.take());
  s2.state(in);
  for (Owner* o : {&a2, &b2, &c2}) o->state(in);
  in.expectEnd();
  EXPECT_EQ(s2.now(), 5u);
  s1.advanceTo(200);
  s2.advanceTo(200);
  EXPECT_EQ(ran1, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(ran2, ran1);
}

TEST(State, ATickCounterComesBackWithItsCountPhaseAndNextWrap) {
  Scheduler s1, s2;
  std::vector<SimTime> wraps1, wraps2;
  TickCounter c1(s1, [&] { wraps1.push_back(s1.now()); }), c2(s2, [&] { wraps2.push_back(s2.now()); });
  c1.setClock(1'000'000, 3);
  c1.setReload(999);
  c1.setCount(500);
  c1.start();
  s1.advanceTo(7 * kMillisecond + 123);
  StateIo io = StateIo::saver();
  s1.state(io);
  c1.state(io);
  StateIo in = StateIo::loader(io.take());
  s2.state(in);
  c2.state(in);
  EXPECT_EQ(c2.count(), c1.count());
  wraps1.clear();
  s1.advanceTo(50 * kMillisecond);
  s2.advanceTo(50 * kMillisecond);
  EXPECT_EQ(wraps2, wraps1);
  EXPECT_EQ(wraps1.size(), 15u);  // every 3 ms from 1.5 ms: 7.5 ms to 49.5 ms
}

// The twin check: a model driven into some state is saved and loaded into a
// fresh twin; then both get the same further input and must agree, register
// for register, at every step. A field the model's state() forgets comes
// back at its reset value in the twin, and the twin goes another way.
template <class Model>
::testing::AssertionResult twinsAgree(std::function<void(Model&)> before, std::function<void(Model&)> step,
                                      std::function<std::uint32_t(Model&)> look, int steps) {
  Model original, twin;
  before(original);
  loadState(twin, saveState(original));
  for (int i = 0; i < steps; ++i) {
    step(original);
    step(twin);
    if (look(original) != look(twin))
      return ::testing::AssertionFailure() << "step " << i << ": " << look(original) << " against " << look(twin);
  }
  return ::testing::AssertionSuccess();
}

// A model with a count and a step size: both state, since both change.
template <bool kListsStep>
struct Accumulator {
  std::uint32_t count = 0;
  std::uint32_t stepSize = 1;  // a register written once, then used at every tick
  void write(std::uint32_t v) { stepSize = v; }
  void tick() { count += stepSize; }
  void state(StateIo& io) {
    io.field("count", count);
    if constexpr (kListsStep) io.field("stepSize", stepSize);
  }
};

TEST(State, TheTwinCheckCatchesAFieldTheModelForgetsToList) {
  const auto before = [](auto& m) {
    m.write(7);
    m.tick();
  };
  const auto step = [](auto& m) { m.tick(); };
  const auto look = [](auto& m) { return m.count; };
  EXPECT_TRUE((twinsAgree<Accumulator<true>>(before, step, look, 5)));
  EXPECT_FALSE((twinsAgree<Accumulator<false>>(before, step, look, 5)));
}

}  // namespace
}  // namespace vandrel::sim
