/*
 * Keeps a run's inputs sorted by place and translates their kinds to and from text through one
 * table. Appending enforces the order; the range queries all rest on it, since they share one
 * binary search.
 */
#include "sim/core/input_log.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace vandrel::sim {
namespace {

struct KindName {
  InputKind kind;
  std::string_view name;
};

// A kind without a row here is named "?", which the reverse lookup rejects.
constexpr std::array kKindNames{
    KindName{InputKind::Typed, "type"},
    KindName{InputKind::TypedWhenReady, "type-when-ready"},
    KindName{InputKind::Quit, "quit"},
    KindName{InputKind::End, "end"},
    KindName{InputKind::Halt, "halt"},
    KindName{InputKind::Stop, "stop"},
    KindName{InputKind::Resume, "resume"},
    KindName{InputKind::WriteMemory, "write-memory"},
    KindName{InputKind::WriteRegister, "write-register"},
    KindName{InputKind::Attach, "attach"},
    KindName{InputKind::Detach, "detach"},
    KindName{InputKind::Reset, "reset"},
    KindName{InputKind::EraseFlash, "erase-flash"},
    KindName{InputKind::ProgramFlash, "program-flash"},
    KindName{InputKind::FlashDone, "flash-done"},
    KindName{InputKind::ConsoleRead, "console-read"},
};

}  // namespace

std::string_view inputKindName(InputKind kind) {
  for (const KindName& k : kKindNames)
    if (k.kind == kind) return k.name;
  return "?";
}

bool inputKindFromName(std::string_view name, InputKind& kind) {
  for (const KindName& k : kKindNames)
    if (k.name == name) {
      kind = k.kind;
      return true;
    }
  // `kind` keeps its old value here.
  return false;
}

void InputLog::append(InputEvent event) {
  // An equal place passes, so simultaneous inputs stay in arrival order.
  if (!events_.empty() && event.at < events_.back().at)
    throw std::logic_error("input log: an input before the last one's place");
  events_.push_back(std::move(event));
  if (listener_) listener_(events_.back());
}

std::size_t InputLog::indexAt(RunPlace place) const {
  // With places (5,1), (5,3), (5,3), (9,0), asking for (5,3) gives index 1, ahead of both equals.
  const auto it = std::lower_bound(events_.begin(), events_.end(), place,
                                   [](const InputEvent& e, const RunPlace& p) { return e.at < p; });
  return static_cast<std::size_t>(it - events_.begin());
}

std::span<const InputEvent> InputLog::from(RunPlace place) const {
  // The span views the vector's storage: a later append may reallocate it and leave the span
  // dangling.
  return std::span<const InputEvent>(events_).subspan(indexAt(place));
}

// Zero is the lowest cycle count, so no input at `t` is skipped.
std::span<const InputEvent> InputLog::fromTime(SimTime t) const { return from(RunPlace{t, 0}); }

}  // namespace vandrel::sim
