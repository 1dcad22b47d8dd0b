/*
 * Runs a firmware image and ROM on a simulated board, by time or until a condition holds, for a
 * script to drive. Runs go through DrivenBoard::runUntil, which cuts them into slices and has
 * check() turn a stop by the firmware into a ScriptError. expect(), waitForLevel() and measure()
 * share a scheme: look at what is already there, arm a watcher that asks the core to stop, run
 * with a matching condition, and disarm through OnExit. UART bytes arrive in received() during a
 * run and wait in outputs_ until read() or expect() takes them.
 */
#include "python/driven_board.h"

#include <algorithm>

#include <fmt/format.h>

#include "sim/app/options.h"
#include "sim/app/runner.h"
#include "sim/app/values.h"

namespace vandrel::python {

using sim::formatSimTime;

namespace {

// Simulated time between two looks for Ctrl-C in a long run.
constexpr SimTime kSlice = 100 * sim::kMillisecond;
// Bytes of each UART's output kept for failure messages, and shown in one.
constexpr std::size_t kRecent = 1024;
// Counted in raw bytes before escaping, so the text printed can be longer than this.
constexpr std::size_t kShown = 200;

ScriptError usage(const std::string& message) { return ScriptError(ScriptError::Kind::Usage, sim::kExitUsage, message); }

// The end of `bytes`, escaped, on one line.
std::string tail(std::string_view bytes) {
  // Up to 200 bytes are shown whole; of 250 bytes the last 200 are shown after "(50 byte(s)
  // before)".
  if (bytes.size() <= kShown) return fmt::format("\"{}\"", sim::escape(bytes));
  return fmt::format("({} byte(s) before) \"{}\"", bytes.size() - kShown, sim::escape(bytes.substr(bytes.size() - kShown)));
}

// Undoes a guard's setting however the scope ends.
template <class F>
struct OnExit {
  F f;
  // Runs during exception unwinding too, so f must not throw: an exception leaving a destructor
  // ends the process.
  ~OnExit() { f(); }
};
// Lets OnExit take its type from the lambda it is given, whose type has no name to write out.
template <class F>
OnExit(F) -> OnExit<F>;

}  // namespace

// The image is loaded before the ROM is looked at, so when both are bad the image's error is the
// one reported.
DrivenBoard::DrivenBoard(const std::filesystem::path& image, const std::filesystem::path& rom) {
  try {
    image_ = std::make_unique<sim::ElfImage>(sim::ElfImage::load(image));
    if (!std::filesystem::exists(rom))
      throw usage(fmt::format("ROM image '{}' not found (give its path with rom=)", rom.string()));
    rom_ = std::make_unique<sim::ElfImage>(sim::ElfImage::load(rom));
  } catch (const ScriptError&) {
    // ScriptError is itself a std::exception; without this clause the next one would catch it and
    // wrap it again.
    throw;
  } catch (const std::exception& e) {
    throw usage(e.what());
  }
  // The board is built from references to both images. They are declared before board_ in the
  // class, so they are destroyed after it.
  board_ = std::make_unique<sim::Board>(*image_, *rom_);
  // Opened before the first run, so UART0's output is kept from the first byte.
  openUart(0);
}

// Does nothing when the run simply reached its time or was asked to stop. Otherwise the error
// carries the ending's exit code and line, and the simulated time of the stop.
void DrivenBoard::check(const sim::RunResult& result) {
  if (auto ending = sim::stopEnding(result, *board_, *image_)) {
    const auto kind = ending->exitCode == sim::kExitInternal ? ScriptError::Kind::Internal : ScriptError::Kind::Firmware;
    throw ScriptError(kind, ending->exitCode, ending->line, now());
  }
  // No debugger is attached, so nothing halts the core for one.
  if (result.reason == sim::StopReason::Debug)
    throw ScriptError(ScriptError::Kind::Internal, sim::kExitInternal,
                      fmt::format("the core stopped for a debugger at {}, and none is attached", formatSimTime(now())),
                      now());
}

void DrivenBoard::runTo(SimTime t) {
  // A condition that is never met leaves the time limit, or an error, as the only way out.
  runUntil(t, [] { return false; });
}

bool DrivenBoard::runUntil(SimTime limit, const std::function<bool()>& met) {
  for (;;) {
    // The condition is tested before the limit, so one met exactly at the limit still counts as
    // met. A limit already passed returns false without running.
    if (met()) return true;
    if (now() >= limit) return false;
    // From 0 to a limit of 250 ms the slices end at 100, 200 and 250 ms, and betweenSlices_ is
    // called after the first two only. A stop requested for another reason just starts the next
    // slice.
    check(board_->runUntil(std::min(limit, now() + kSlice), met));
    if (betweenSlices_ && !met() && now() < limit) betweenSlices_();
  }
}

void DrivenBoard::openUart(unsigned n, std::optional<std::uint32_t> baud) {
  if (outputs_.contains(n)) {
    // Without a baud the open line is accepted at whatever rate it has; only a different explicit
    // rate is refused.
    const std::uint32_t has = board_->serialLine(n).baud();
    if (baud && has != *baud) throw usage(fmt::format("UART{}'s line is open at {} baud already", n, has));
    return;
  }
  if (baud && *baud == 0) throw usage(fmt::format("UART{}: a line of 0 baud", n));
  sim::SerialLine* line = nullptr;
  try {
    line = &board_->serialLine(n, baud.value_or(sim::SerialLine::kDefaultBaud));
  } catch (const std::exception& e) {
    throw usage(fmt::format("no UART{} on this board: {}", n, e.what()));
  }
  // The entry must exist before a byte can arrive, since received() looks it up with at(). It is
  // made only after serialLine() succeeded, so a refused UART never shows up in uarts().
  outputs_[n];
  line->onTransmit([this, n](SimTime, std::uint8_t byte) { received(n, byte); });
}

std::vector<unsigned> DrivenBoard::uarts() const {
  std::vector<unsigned> n;
  for (const auto& [uart, output] : outputs_) n.push_back(uart);
  return n;
}

// Opens the line at the default rate on first use. The reference stays valid while other UARTs are
// opened, because a std::map does not move its elements; expect() holds it across a run.
DrivenBoard::Output& DrivenBoard::output(unsigned n) {
  openUart(n);
  return outputs_.at(n);
}

void DrivenBoard::received(unsigned n, std::uint8_t byte) {
  Output& o = outputs_.at(n);
  o.unread += static_cast<char>(byte);
  o.recent += static_cast<char>(byte);
  // Trimmed only past 2048 bytes, back to the last 1024, so the front of the string is not erased
  // for every byte.
  if (o.recent.size() > 2 * kRecent) o.recent.erase(0, o.recent.size() - kRecent);
  // The text was nowhere in what came before: it can only end at this byte.
  if (o.awaited && !o.seen && o.unread.ends_with(*o.awaited)) {
    // Set before the stop is requested, so the condition expect() passed to runUntil() holds when
    // the core returns.
    o.seen = true;
    board_->machine().requestStop();
  }
}

void DrivenBoard::write(unsigned n, std::string_view bytes) {
  output(n);
  board_->serialLine(n).type(bytes);
}

// Does not run the board. On a UART not opened before, it opens the line and returns nothing.
std::string DrivenBoard::read(unsigned n) { return std::exchange(output(n).unread, {}); }

std::string DrivenBoard::expect(unsigned n, std::string_view text, SimTime timeout) {
  if (text.empty()) throw usage("expect: the text is empty");
  Output& o = output(n);
  // Bytes left over from earlier runs count, so the call can return without advancing time.
  if (o.unread.find(text) == std::string::npos) {
    const SimTime from = now();
    o.awaited = std::string(text);
    o.seen = false;
    // Disarms the watch after success, a time-out or an exception from the run; otherwise a later
    // byte could stop an unrelated run.
    OnExit done{[&o] { o.awaited.reset(); }};
    if (!runUntil(from + timeout, [&o] { return o.seen; })) {
      std::string message = fmt::format("UART{}: \"{}\" not seen in {} (from {} to {}); ", n, sim::escape(text),
                                        formatSimTime(timeout), formatSimTime(from), formatSimTime(now()));
      // On a time-out the unread bytes are only quoted, not taken, so a later read() or expect()
      // still gets them.
      message += o.unread.empty() ? "nothing came that was not taken already"
                                  : fmt::format("what came and was not taken: {}", tail(o.unread));
      if (const auto lost = bytesLost(n))
        message += fmt::format("; {} typed byte(s) lost: UART{}'s receiver was off or {} not routed to it", lost, n,
                               board_->receivePinName(n));
      throw ScriptError(ScriptError::Kind::Timeout, sim::kExitExpectMissed, message, now());
    }
  }
  // Takes up to the first occurrence: with "boot ok> " unread and "ok" awaited, end is 5 + 2 = 7,
  // "boot ok" is returned and "> " stays.
  const std::size_t end = o.unread.find(text) + text.size();
  std::string taken = o.unread.substr(0, end);
  o.unread.erase(0, end);
  return taken;
}

std::string DrivenBoard::recentOutput(unsigned n) const {
  const auto it = outputs_.find(n);
  if (it == outputs_.end()) return {};
  const std::string& r = it->second.recent;
  // The buffer may hold up to 2048 bytes between trims, so it is cut to 1024 here as well.
  return r.size() <= kRecent ? r : r.substr(r.size() - kRecent);
}

sim::Signal& DrivenBoard::pin(std::string_view name) {
  try {
    return board_->pin(name);
  } catch (const std::out_of_range& e) {
    throw usage(e.what());
  }
}

void DrivenBoard::drivePin(std::string_view name, std::optional<bool> level) {
  // Called only for its check: an unknown name becomes a Usage error before the board is asked to
  // drive it.
  pin(name);
  board_->drivePin(name, level);
}

SimTime DrivenBoard::waitForLevel(std::string_view name, bool level, SimTime timeout) {
  sim::Signal& s = pin(name);
  if (s.level() == level) return now();
  std::optional<SimTime> reached;
  const auto id = s.subscribe([&](SimTime t, bool l) {
    // Only the first arrival is noted, as the pin may change again before the core has stopped.
    if (l == level && !reached) {
      reached = t;
      board_->machine().requestStop();
    }
  });
  // The listener refers to locals of this call, so it has to be gone before they are.
  OnExit done{[&s, id] { s.unsubscribe(id); }};
  const SimTime from = now();
  if (!runUntil(from + timeout, [&reached] { return reached.has_value(); }))
    throw ScriptError(ScriptError::Kind::Timeout, sim::kExitExpectMissed,
                      fmt::format("pin {} not at {} in {} (from {} to {})", name, level ? 1 : 0,
                                  formatSimTime(timeout), formatSimTime(from), formatSimTime(now())),
                      now());
  // The time of the edge itself; now() can be later, since the core stops at a block boundary.
  return *reached;
}

void DrivenBoard::press(std::string_view button, std::optional<SimTime> duration) {
  try {
    board_->setButton(button, true);
  } catch (const std::out_of_range& e) {
    throw usage(e.what());
  }
  // Returns without running the board; the release happens when a later run reaches it. The name
  // is copied because the caller's string_view may be gone by then.
  if (duration)
    board_->scheduler().after(*duration, [this, name = std::string(button)] { board_->setButton(name, false); });
}

void DrivenBoard::release(std::string_view button) {
  try {
    board_->setButton(button, false);
  } catch (const std::out_of_range& e) {
    throw usage(e.what());
  }
}

std::uint32_t DrivenBoard::symbol(std::string_view name) const {
  if (const auto a = image_->symbol(name)) return *a;
  throw usage(fmt::format("no symbol '{}' in {}", name, image_->name()));
}

std::vector<std::uint8_t> DrivenBoard::readMemory(std::uint32_t address, std::size_t length) {
  if (length == 0) return {};
  // Added in 64 bits so the sum cannot wrap: 0xFFFFFFFC with length 4 ends at 0xFFFFFFFF and
  // passes, length 5 is refused. Length 0 has returned above, so the - 1 cannot go below zero.
  if (address + std::uint64_t{length} - 1 > 0xFFFF'FFFFu)
    throw usage(fmt::format("read_memory: 0x{:08x} + {} leaves the 32-bit address space", address, length));
  if (auto bytes = board_->machine().debugRead(address, length)) return std::move(*bytes);
  throw usage(fmt::format("read_memory: nothing behind some of the {} byte(s) at 0x{:08x}", length, address));
}

void DrivenBoard::writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (address + std::uint64_t{bytes.size()} - 1 > 0xFFFF'FFFFu)
    throw usage(fmt::format("write_memory: 0x{:08x} + {} leaves the 32-bit address space", address, bytes.size()));
  if (!board_->machine().debugWrite(address, bytes))
    throw usage(fmt::format("write_memory: nothing behind some of the {} byte(s) at 0x{:08x}", bytes.size(), address));
}

PinProbe::PinProbe(std::shared_ptr<DrivenBoard> board, std::string name)
    : board_(std::move(board)), name_(std::move(name)), signal_(&board_->pin(name_)) {
  // The listener holds this, which is why the probe cannot be copied and unsubscribes in its
  // destructor. board_ keeps the signal's owner alive until after that.
  listener_ = signal_->record([this](SimTime t, bool level) { edges_.push_back({t, level}); });
}

PinProbe::~PinProbe() { signal_->unsubscribe(listener_); }

PwmProbe::PwmProbe(std::shared_ptr<DrivenBoard> board, std::string name)
    : board_(std::move(board)),
      name_(std::move(name)),
      signal_(&board_->pin(name_)),
      meter_(name_, signal_->level()) {
  // Registered in the body, once meter_ has been built with the pin's present level, so an edge
  // never reaches an unbuilt meter.
  listener_ = signal_->record([this](SimTime t, bool level) { meter_.edge(t, level); });
}

PwmProbe::~PwmProbe() { signal_->unsubscribe(listener_); }

// Returns at once if enough periods were recorded already. The figures cover everything since the
// probe was made, not just the last `periods`.
sim::PinMeasurement PwmProbe::measure(std::size_t periods, SimTime timeout) {
  const auto enough = [this, periods] { return meter_.measurement().periods >= periods; };
  if (!enough()) {
    const SimTime from = board_->now();
    // The meter only records; this listener acts, stopping the core at the
    // rising edge that completes the last period wanted (heard after the
    // meter, which came first).
    bool done = false;
    const auto id = signal_->subscribe([&](SimTime, bool level) {
      if (level && !done && enough()) {
        done = true;
        board_->board().machine().requestStop();
      }
    });
    // The acting listener lives only for this call; the recording one stays until the probe is
    // destroyed.
    OnExit leave{[this, id] { signal_->unsubscribe(id); }};
    if (!board_->runUntil(from + timeout, enough)) {
      const sim::PinMeasurement m = meter_.measurement();
      throw ScriptError(ScriptError::Kind::Timeout, sim::kExitExpectMissed,
                        fmt::format("pin {}: {} whole period(s) of the {} asked for in {} (from {} to {}), {} edge(s) "
                                    "since the probe was made; the pin is at {}",
                                    name_, m.periods, periods, formatSimTime(timeout), formatSimTime(from),
                                    formatSimTime(board_->now()), m.edges, signal_->level() ? 1 : 0),
                        board_->now());
    }
  }
  return meter_.measurement();
}

}  // namespace vandrel::python
