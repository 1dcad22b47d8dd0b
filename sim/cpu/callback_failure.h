// An exception thrown by simulator code inside an emulator callback must not
// unwind through the emulator's C frames. The callback catches it and records
// it here; the run loop stops with it at the next block boundary, or as soon
// as the emulator returns.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace vandrel::sim {

class CallbackFailure {
 public:
  void record(std::string what) {
    if (!message_) message_ = std::move(what);
  }
  bool failed() const { return message_.has_value(); }
  std::optional<std::string> take() { return std::exchange(message_, std::nullopt); }

  // Runs fn, recording what it throws; returns `fallback` in that case.
  template <class Fn, class T>
  T guard(Fn&& fn, T fallback) noexcept {
    try {
      return fn();
    } catch (const std::exception& e) {
      record(e.what());
    } catch (...) {
      record("unknown exception in a simulator callback");
    }
    return fallback;
  }

 private:
  std::optional<std::string> message_;
};

}  // namespace vandrel::sim
