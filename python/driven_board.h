// The board as a test script drives it: the image and the ROM loaded, runs
// that return at a simulated time or as soon as a text on a UART's line or a
// level on a pin is seen, each UART's output kept for reading, and every stop
// the firmware makes on its own (a fault, a block not modelled) turned into
// an error with vandrel-sim's message and exit code. The Python module wraps
// it (module.cpp); nothing here knows Python.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/board/board.h"
#include "sim/cpu/elf_image.h"
#include "sim/waves/pwm_measurement.h"

namespace vandrel::python {

using sim::SimTime;

// What a script is told when the board cannot do what it asked, or the
// firmware stopped: one line (a fault's report after it), and the exit code
// that vandrel-sim gives the same failure.
class ScriptError : public std::runtime_error {
 public:
  enum class Kind {
    Usage,     // a bad argument, image or ROM (exit 2)
    Firmware,  // the firmware stopped: a fault, a watch, a block not modelled (exit 3, 6)
    Timeout,   // a text or level not seen in time (exit 1, as a missed --expect)
    Internal,  // the emulator or the simulator failed (exit 4)
  };
  ScriptError(Kind kind, int exitCode, const std::string& message, std::optional<SimTime> at = std::nullopt)
      : std::runtime_error(message), kind(kind), exitCode(exitCode), time(at) {}
  Kind kind;
  int exitCode;
  std::optional<SimTime> time;  // where the board stood, for a stop or a time-out
};

class DrivenBoard {
 public:
  // Throws ScriptError (Usage) for an image or ROM that cannot be loaded.
  DrivenBoard(const std::filesystem::path& image, const std::filesystem::path& rom);
  DrivenBoard(const DrivenBoard&) = delete;
  DrivenBoard& operator=(const DrivenBoard&) = delete;

  sim::Board& board() { return *board_; }
  const sim::ElfImage& image() const { return *image_; }
  SimTime now() const { return board_->now(); }

  // Called between slices of a long run (every 100 ms simulated): the module
  // checks there for Ctrl-C. May throw; the run stops where it was.
  void setBetweenSlices(std::function<void()> check) { betweenSlices_ = std::move(check); }

  // Runs to `t`. Throws ScriptError when the firmware stops on its own.
  void runTo(SimTime t);
  // Runs until `met()` holds or the board reaches `limit`; true if met. Whatever
  // makes `met()` true asks the core to stop (machine().requestStop()), so the
  // run returns at that instant (the next block boundary).
  bool runUntil(SimTime limit, const std::function<bool()>& met);

  // UART n's far end, at `baud` 8N1 (default 115200): made at the first call
  // (UART0's at the start), and its output kept from then on. Another baud
  // for a line already made is refused.
  void openUart(unsigned n, std::optional<std::uint32_t> baud = std::nullopt);
  // The UARTs with a far end, in order.
  std::vector<unsigned> uarts() const;
  // Types bytes into UART n's receive pin, back to back from now; lost, and
  // counted, while its receiver is off.
  void write(unsigned n, std::string_view bytes);
  // What UART n sent that no read() or expect() has taken yet; takes it.
  std::string read(unsigned n);
  // Runs until `text` is among the bytes not taken yet (at once if it is
  // already), and takes them up to its end. Throws ScriptError (Timeout) if
  // `timeout` of simulated time passes first, showing what did come.
  std::string expect(unsigned n, std::string_view text, SimTime timeout);
  // The last bytes UART n sent, taken or not (for failure messages).
  std::string recentOutput(unsigned n) const;
  // Bytes typed at UART n that no receiver took.
  std::uint64_t bytesLost(unsigned n) { return board_->serialLine(n).bytesLostAtReceiver(); }

  // A pin by its name (board.pin's names); throws ScriptError (Usage).
  sim::Signal& pin(std::string_view name);
  // Drives the pin from outside the chip (nullopt: lets it go).
  void drivePin(std::string_view name, std::optional<bool> level);
  // Runs until the pin is at `level` (at once if it is); the time it got
  // there. Throws ScriptError (Timeout).
  SimTime waitForLevel(std::string_view name, bool level, SimTime timeout);
  // Presses a button now; released after `duration`, or held until release().
  void press(std::string_view button, std::optional<SimTime> duration);
  void release(std::string_view button);

  // The image's symbol; throws ScriptError (Usage) if it has none.
  std::uint32_t symbol(std::string_view name) const;
  // Memories and peripheral registers as a debugger sees them: reads without
  // side effects, writes as the core's. Throws ScriptError (Usage) where a
  // byte has nothing behind it.
  std::vector<std::uint8_t> readMemory(std::uint32_t address, std::size_t length);
  void writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes);

  // The whole board as at power-on (the core, every model, the pins);
  // simulated time and the UARTs' kept output run on.
  void reset() { board_->reset(); }

 private:
  struct Output {
    std::string unread;
    std::string recent;  // the last kRecent bytes
    // An expect() in progress: its text, and where in `unread` it may start.
    std::optional<std::string> awaited;
    std::size_t searchFrom = 0;
    bool seen = false;
  };
  void received(unsigned n, std::uint8_t byte);
  Output& output(unsigned n);
  // A stop the firmware made on its own, as an error.
  void check(const sim::RunResult& result);
  std::string symbolize(std::uint32_t pc) const;

  std::unique_ptr<sim::ElfImage> image_;
  std::unique_ptr<sim::ElfImage> rom_;
  std::unique_ptr<sim::Board> board_;
  std::map<unsigned, Output> outputs_;
  std::function<void()> betweenSlices_;
};

// A pin's edges from the probe's making on, kept while it lives. It only
// records them (Signal::record): it never changes the run.
class PinProbe {
 public:
  struct Edge {
    SimTime time;
    bool level;
  };
  PinProbe(std::shared_ptr<DrivenBoard> board, std::string name);
  ~PinProbe();
  PinProbe(const PinProbe&) = delete;
  PinProbe& operator=(const PinProbe&) = delete;

  const std::string& name() const { return name_; }
  bool level() const { return signal_->level(); }
  const std::vector<Edge>& edges() const { return edges_; }
  DrivenBoard& board() { return *board_; }

 private:
  std::shared_ptr<DrivenBoard> board_;
  std::string name_;
  sim::Signal* signal_;
  sim::Signal::ListenerId listener_;
  std::vector<Edge> edges_;
};

// A pin measured as a PWM signal from the probe's making on: its whole
// periods, rising edge to rising edge, from the edges at the pin (recorded,
// as PinProbe's).
class PwmProbe {
 public:
  PwmProbe(std::shared_ptr<DrivenBoard> board, std::string name);
  ~PwmProbe();
  PwmProbe(const PwmProbe&) = delete;
  PwmProbe& operator=(const PwmProbe&) = delete;

  const std::string& name() const { return name_; }
  DrivenBoard& board() { return *board_; }
  // The figures over every whole period so far, running the board on first
  // until there are at least `periods`. Throws ScriptError (Timeout) if
  // `timeout` passes first.
  sim::PinMeasurement measure(std::size_t periods, SimTime timeout);

 private:
  std::shared_ptr<DrivenBoard> board_;
  std::string name_;
  sim::Signal* signal_;
  sim::Signal::ListenerId listener_;
  sim::PinMeter meter_;
};

}  // namespace vandrel::python
