// The state of a model, of the core or of the whole board in a snapshot:
// named, typed fields, each written and read back by the one function that
// owns them (QEMU's VMState, Renode's serialisation), never a copy of a C++
// object's bytes.
//
// A model has one `state(StateIo&)` function that lists its fields in order;
// the same function saves (StateIo::saving) and loads (StateIo::loading), so
// save and load cannot list different fields. Every record carries its name
// and type, and a load checks both: a snapshot whose fields are not the
// ones the model lists now (another version, another board) is refused with
// the first field that differs, never read into the wrong field.
//
// Scheduled events are closures and are not saved as such: a model saves
// what its event needs (the time, the scheduler's order among events at
// that time, and the values the callback would have captured) and, on load,
// arms the event again with a callback of its own (event()).
//
// After loading, a model is as it was when saved, except that it has not
// told anyone: levels of signals are set without calling listeners, and
// interrupt lines are not driven (the NVIC's own state holds their levels).
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim/core/scheduled_event.h"
#include "sim/core/time.h"

namespace vandrel::sim {

// A snapshot that does not fit: its message is one line.
class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StateIo {
 public:
  // The record types of the format.
  enum class Type : std::uint8_t { Bool = 1, U8, U16, U32, U64, Bytes, Begin, End, Sequence };

  // Records into an empty buffer.
  static StateIo saver() { return StateIo(true, {}); }
  // The same with room for `bytes` of records made at once (a snapshot
  // taken again and again).
  static StateIo saver(std::size_t bytes) {
    std::vector<std::uint8_t> room;
    room.reserve(bytes);
    return StateIo(true, std::move(room));
  }
  // Reads records from `data`.
  static StateIo loader(std::vector<std::uint8_t> data) { return StateIo(false, std::move(data)); }

  bool saving() const { return saving_; }
  bool loading() const { return !saving_; }

  // The records written (saving).
  const std::vector<std::uint8_t>& data() const { return data_; }
  std::vector<std::uint8_t> take() { return std::move(data_); }
  // Whether every record has been read (loading).
  bool atEnd() const { return pos_ == data_.size(); }
  // Refuses a snapshot with records left over after the last field.
  void expectEnd() const;

  // A named group of fields (a block, a part of the core); groups nest.
  class Group {
   public:
    Group(StateIo& io, std::string_view name) : io_(io), unwinding_(std::uncaught_exceptions()) { io_.begin(name); }
    // A mismatch at the group's end throws, unless another one is on its way.
    ~Group() noexcept(false) {
      if (std::uncaught_exceptions() == unwinding_) io_.end();
    }
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

   private:
    StateIo& io_;
    int unwinding_;
  };

  void field(std::string_view name, bool& v);
  void field(std::string_view name, std::uint8_t& v) { unsignedField(name, Type::U8, v); }
  void field(std::string_view name, std::uint16_t& v) { unsignedField(name, Type::U16, v); }
  void field(std::string_view name, std::uint32_t& v) { unsignedField(name, Type::U32, v); }
  void field(std::string_view name, std::uint64_t& v) { unsignedField(name, Type::U64, v); }
  void field(std::string_view name, std::int64_t& v) {
    auto u = static_cast<std::uint64_t>(v);
    field(name, u);
    v = static_cast<std::int64_t>(u);
  }
  void field(std::string_view name, std::int32_t& v) {
    auto u = static_cast<std::uint32_t>(v);
    field(name, u);
    v = static_cast<std::int32_t>(u);
  }
  // An enumeration, as its underlying value; a load checks nothing of the
  // value, so the owner checks it when it matters.
  template <class E>
    requires std::is_enum_v<E>
  void field(std::string_view name, E& v) {
    auto u = static_cast<std::uint64_t>(static_cast<std::underlying_type_t<E>>(v));
    field(name, u);
    v = static_cast<E>(static_cast<std::underlying_type_t<E>>(u));
  }
  void field(std::string_view name, std::vector<std::uint8_t>& bytes);
  void field(std::string_view name, std::string& text);
  // A FIFO of unsigned values.
  template <class T>
    requires std::is_unsigned_v<T>
  void field(std::string_view name, std::deque<T>& values) {
    std::vector<std::uint64_t> wide(values.begin(), values.end());
    sequence(name, sizeof(T), wide);
    if (loading()) values.assign(wide.begin(), wide.end());
  }
  template <class T>
    requires std::is_unsigned_v<T>
  void field(std::string_view name, std::vector<T>& values) {
    std::vector<std::uint64_t> wide(values.begin(), values.end());
    sequence(name, sizeof(T), wide);
    if (loading()) values.assign(wide.begin(), wide.end());
  }
  // An optional value: a presence flag, then the value (0 when absent).
  template <class T>
  void field(std::string_view name, std::optional<T>& v) {
    bool present = v.has_value();
    field(std::string(name) + ".present", present);
    T value = v.value_or(T{});
    field(name, value);
    if (loading()) v = present ? std::optional<T>(value) : std::nullopt;
  }

  // The owner's event: whether it is pending, its time and its place among
  // the events due at that time. On load the handle is cancelled and, if it
  // was pending, armed again at that time and place with `callback`.
  template <class F>
  void event(std::string_view name, ScheduledEvent& e, F&& callback) {
    Group g(*this, name);
    ScheduledEvent::Saved s = e.saved();
    field("pending", s.pending);
    field("when", s.when);
    field("order", s.order);
    if (loading()) e.restore(s, std::forward<F>(callback));
  }
  // The same for a change due outside a handle (a stream's): `s` is saved,
  // or loaded into.
  void event(std::string_view name, ScheduledEvent::Saved& s) {
    Group g(*this, name);
    field("pending", s.pending);
    field("when", s.when);
    field("order", s.order);
  }
  // The same for an event with nothing to re-arm with (its owner arms it
  // itself after loading, from s).
  ScheduledEvent::Saved event(std::string_view name, const ScheduledEvent& e) {
    Group g(*this, name);
    ScheduledEvent::Saved s = e.saved();
    field("pending", s.pending);
    field("when", s.when);
    field("order", s.order);
    return s;
  }

 private:
  StateIo(bool saving, std::vector<std::uint8_t> data) : saving_(saving), data_(std::move(data)) {}

  template <class T>
  void unsignedField(std::string_view name, Type type, T& v) {
    std::uint64_t wide = v;
    scalar(name, type, sizeof(T), wide);
    v = static_cast<T>(wide);
  }
  void scalar(std::string_view name, Type type, unsigned bytes, std::uint64_t& v);
  void sequence(std::string_view name, unsigned width, std::vector<std::uint64_t>& values);
  void begin(std::string_view name);
  void end();

  // Saving: appends a record's head. Loading: checks it against what comes.
  void head(std::string_view name, Type type);
  void putRaw(std::uint64_t v, unsigned bytes);
  std::uint64_t getRaw(unsigned bytes);
  std::string path(std::string_view name) const;
  [[noreturn]] void mismatch(std::string_view what) const;

  bool saving_;
  std::vector<std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::vector<std::string> groups_;
};

// A model's state as one of its own functions lists it, saved to records.
template <class Model>
std::vector<std::uint8_t> saveState(Model& model) {
  StateIo io = StateIo::saver();
  model.state(io);
  return io.take();
}

// Loads records into the model; throws StateError if they do not fit.
template <class Model>
void loadState(Model& model, std::vector<std::uint8_t> data) {
  StateIo io = StateIo::loader(std::move(data));
  model.state(io);
  io.expectEnd();
}

}  // namespace vandrel::sim
