/*
 * Turns the command line's logging, tracing and report options into watchers that hook into the
 * board and report back to the run. Each constructor opens its outputs and subscribes to a UART,
 * the machine or pins; the callbacks then collect or write data while the simulation runs. Between
 * slices and at the end, a watcher can return an Ending that carries a failure. Several callbacks
 * hold pointers into their watcher, which is why those destructors detach them, and the board must
 * outlive the watchers.
 */
#include "sim/app/watchers.h"

#include <array>
#include <cstdio>
#include <deque>
#include <filesystem>

#include <fmt/format.h>

#include "sim/app/line_watch.h"
#include "sim/app/output_file.h"
#include "sim/app/scenario_watcher.h"
#include "sim/app/values.h"
#include "sim/app/waveforms.h"
#include "sim/cpu/profile.h"

namespace vandrel::sim {

namespace {

std::string quoted(const std::string& text) { return "\"" + escape(text) + "\""; }

// A watcher that writes a file: flushed after every slice, its first failed
// write ends the run.
class FileWatcher : public Watcher {
 public:
  FileWatcher(std::string option, const std::filesystem::path& path) : out_(std::move(option), path) {}
  // Flushing first brings a failed write to light in the slice it belongs to, rather than when the
  // buffer happens to fill.
  std::optional<Ending> afterSlice() override {
    out_.flush();
    return failure();
  }
  // Closing can fail too, so the error is looked at afterwards. Subclasses that write at the end
  // must do so before calling this.
  std::optional<Ending> finish(SimTime) override {
    out_.close();
    return failure();
  }

 protected:
  OutputFile out_;

 private:
  // The failure, once: the run ends with it and it is not told again at the end.
  std::optional<Ending> failure() {
    if (!out_.error() || told_) return std::nullopt;
    told_ = true;
    return Ending{kExitInternal, *out_.error()};
  }
  bool told_ = false;
};

// --log-uart: every byte on a UART's lines with its time and direction.
class UartLogWatcher : public FileWatcher {
 public:
  UartLogWatcher(Board& board, unsigned uart, const std::filesystem::path& path)
      : FileWatcher(uart == 0 ? std::string("--log-uart") : fmt::format("--log-uart UART{}", uart), path) {
    // The header goes out before the callbacks are registered, so it stays the first line of the
    // log.
    out_.write("# time_s dir byte char\n");
    SerialLine& line = board.serialLine(uart);
    line.onTransmit([this](SimTime t, std::uint8_t byte) { out_.write(uartLogLine(t, "tx", byte)); });
    line.onReceive([this](SimTime t, std::uint8_t byte) { out_.write(uartLogLine(t, "rx", byte)); });
  }
};

// --trace-mmio: every peripheral register access with time, PC and symbol.
class MmioTraceWatcher : public FileWatcher {
 public:
  MmioTraceWatcher(Board& board, const std::filesystem::path& path, Symbolizer symbolize)
      : FileWatcher("--trace-mmio", path), symbolize_(std::move(symbolize)) {
    out_.write("# time_s pc symbol access block+offset address value\n");
    // The access column joins direction and width in bits: a write with size 4 prints as W32. The
    // offset is the low 12 bits of the address, so 0x4000c018 prints as the block's name followed
    // by +0x018.
    board.machine().onMmio([this](const MmioAccess& a) {
      out_.write(fmt::format("{} 0x{:08x} {} {}{} {}+0x{:03x} 0x{:08x} 0x{:08x}\n", formatLogTime(a.time), a.pc,
                             symbolize_(a.pc), a.write ? 'W' : 'R', a.size * 8, a.block, a.address & 0xFFF,
                             a.address, a.value));
    });
  }

 private:
  Symbolizer symbolize_;
};

// --itm: the bytes of the ITM's stimulus ports, each port's to its file as
// the firmware wrote them.
class ItmWatcher : public Watcher {
 public:
  ItmWatcher(Board& board, const std::vector<std::pair<unsigned, std::filesystem::path>>& ports)
      : machine_(board.machine()) {
    for (const auto& [port, path] : ports)
      files_[port] = std::make_unique<OutputFile>(port == 0 ? std::string("--itm") : fmt::format("--itm (port {})", port),
                                                  path);
    // The sink serves all ports at once. Bytes for a port without a file are dropped here, as its
    // slot in files_ is null.
    machine_.setItmSink([this](unsigned port, std::span<const std::uint8_t> bytes) {
      if (files_[port]) files_[port]->write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    });
  }
  // The sink captures `this`, so it has to be gone before files_ is destroyed.
  ~ItmWatcher() override { machine_.setItmSink(nullptr); }
  std::optional<Ending> afterSlice() override {
    for (auto& f : files_)
      if (f) f->flush();
    return failure();
  }
  std::optional<Ending> finish(SimTime) override {
    for (auto& f : files_)
      if (f) f->close();
    return failure();
  }

 private:
  // One failure is told for the whole set: if several files fail, the lowest port's error is
  // returned and told_ silences the others, at the end of the run as well.
  std::optional<Ending> failure() {
    if (told_) return std::nullopt;
    for (auto& f : files_)
      if (f && f->error()) {
        told_ = true;
        return Ending{kExitInternal, *f->error()};
      }
    return std::nullopt;
  }
  Machine& machine_;
  // Indexed by port number, 0 to 31; null where no file was asked for.
  std::array<std::unique_ptr<OutputFile>, 32> files_;
  bool told_ = false;
};

// --trace-exceptions: one line for each step of the exception model.
class ExceptionTraceWatcher : public FileWatcher {
 public:
  ExceptionTraceWatcher(Board& board, const std::filesystem::path& path, Symbolizer symbolize)
      : FileWatcher("--trace-exceptions", path), machine_(board.machine()), symbolize_(std::move(symbolize)) {
    out_.write("# time_s event exception name priority sp detail\n");
    machine_.onExceptionEvent([this](SimTime t, const ExceptionEvent& e) { out_.write(line(t, e)); });
  }
  // The callback uses this object's symbolizer and file, so it is removed before they go.
  ~ExceptionTraceWatcher() override { machine_.onExceptionEvent(nullptr); }

 private:
  // "IRQ 5" as one word: every column is one word.
  static std::string name(unsigned exception) {
    // Number 0 stands for no exception being active, so a return to thread code prints "0 thread"
    // as its target.
    if (exception == 0) return "thread";
    std::string n = exceptionName(exception);
    std::erase(n, ' ');
    return n;
  }
  std::string at(std::uint32_t pc) const { return fmt::format("0x{:08x} {}", pc, symbolize_(pc)); }
  std::string line(SimTime t, const ExceptionEvent& e) const {
    using Kind = ExceptionEvent::Kind;
    // Indexed by the value of ExceptionEvent::Kind, so the texts must stay in the enum's order; a
    // new kind needs an entry here and a case in the switch below.
    static constexpr const char* kKinds[] = {"entry", "tail-chain", "return", "escalation", "lockup"};
    // Detail is the last column and may hold several words; a reader that splits on spaces should
    // take the rest of the line for it.
    std::string detail;
    switch (e.kind) {
      case Kind::Entry:
        detail = fmt::format("lr 0x{:08x} handler {}", e.excReturn, at(e.pc));
        if (e.note != nullptr) detail += fmt::format(" on the frame as it stands ({})", e.note);
        break;
      case Kind::TailChain:
        detail = fmt::format("from {} {} lr 0x{:08x} handler {}", e.from, name(e.from), e.excReturn, at(e.pc));
        break;
      case Kind::Return:
        detail = fmt::format("exc_return 0x{:08x} to {} {} pc {}", e.excReturn, e.to, name(e.to), at(e.pc));
        break;
      case Kind::Escalation: detail = fmt::format("to {} {} HFSR.{}", e.to, name(e.to), e.note); break;
      case Kind::Lockup: detail = std::string(e.message); break;
    }
    return fmt::format("{} {} {} {} {} 0x{:08x} {}\n", formatLogTime(t), kKinds[static_cast<int>(e.kind)],
                       e.exception, name(e.exception), e.priority, e.sp, detail);
  }

  Machine& machine_;
  Symbolizer symbolize_;
};

// --vcd, --pwm-report and --plot: the pin recorders, with their files checked
// before the run.
class WaveformWatcher : public Watcher {
 public:
  WaveformWatcher(Board& board, const Options& options) : options_(options) {
    if (options.plot) {
      // Asked before checkWritable, since testing a file for writing can create it; finish relies
      // on this answer to tell an earlier run's plot from a leftover.
      plotExisted_ = std::filesystem::exists(*options.plot);
      checkWritable("--plot", *options.plot);
    }
    try {
      waveforms_ = std::make_unique<Waveforms>(board, options);
    } catch (const std::out_of_range& e) {
      throw UsageError(fmt::format("--vcd-signals: {}", e.what()));
    } catch (const std::runtime_error& e) {
      throw UsageError(fmt::format("--vcd: {}", e.what()));
    }
  }
  std::optional<Ending> finish(SimTime end) override {
    try {
      waveforms_->finish(end, options_);
    } catch (const PlotNotDrawn& e) {
      // No plot is no file, not an empty one (a file from an earlier run
      // stays as it was).
      std::error_code ignored;
      // The error code keeps a failed removal from throwing, so the reason the plot was not drawn
      // is still what gets reported.
      if (!plotExisted_) std::filesystem::remove(*options_.plot, ignored);
      return Ending{kExitInternal, e.what()};
    } catch (const std::exception& e) {
      return Ending{kExitInternal, e.what()};
    }
    return std::nullopt;
  }

 private:
  const Options& options_;
  bool plotExisted_ = false;
  std::unique_ptr<Waveforms> waveforms_;
};

// --led-report: how long each of the board's LEDs was lit, measured at its
// pin from the start of the run.
class LedReportWatcher : public Watcher {
 public:
  explicit LedReportWatcher(Board& board) : start_(board.now()) {
    for (const LedRow& row : kLeds) {
      Signal& pin = board.pin(row.name);
      // An LED already on counts as lit from now, but not as a turn-on, since turnOns moves only
      // on a later change from off to on.
      leds_.push_back(Led{row, &pin, pin.level(), board.now()});
      Led* led = &leds_.back();
      led->listener = pin.record([led](SimTime t, bool on) {
        // A repeated level is no change: without this test a second "on" would be counted as
        // another turn-on.
        if (on == led->on) return;
        if (led->on) led->lit += t - led->since;
        if (on) ++led->turnOns;
        led->on = on;
        led->since = t;
      });
    }
  }
  ~LedReportWatcher() override {
    // The listeners hold pointers into leds_, so each is unsubscribed before the deque is
    // destroyed.
    for (Led& led : leds_) led.pin->unsubscribe(led.listener);
  }
  std::optional<Ending> finish(SimTime end) override {
    std::string out = fmt::format("\nLEDs measured at their pins from {} to {}:\n", formatSimTime(start_),
                                  formatSimTime(end));
    const double span = static_cast<double>(end - start_);
    for (const Led& led : leds_) {
      const SimTime lit = led.lit + (led.on ? end - led.since : 0);
      // A run of zero length has no meaningful share, so the percentage is given as 0 instead of
      // dividing by zero.
      out += fmt::format("{} (P{}{}): on {} ({:.3f} %), lit {} time(s){}\n", led.row.name, led.row.port, led.row.pin,
                         formatSimTime(lit), span > 0 ? 100.0 * static_cast<double>(lit) / span : 0.0,
                         led.turnOns, led.on ? ", on at the end" : "");
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    return std::nullopt;
  }

 private:
  struct Led {
    LedRow row;
    Signal* pin;
    bool on;
    // Time of the last change of level, or of the start if there was none; lit holds only
    // intervals already ended.
    SimTime since;
    SimTime lit = 0;
    std::uint64_t turnOns = 0;
    Signal::ListenerId listener = 0;
  };
  SimTime start_;
  std::deque<Led> leds_;  // stable addresses for the listeners
};

// --profile: instructions and cycles per function, written at the end.
class ProfileWatcher : public FileWatcher {
 public:
  ProfileWatcher(Board& board, const std::filesystem::path& path, Symbolizer symbolize)
      : FileWatcher("--profile", path), machine_(board.machine()), symbolize_(std::move(symbolize)) {
    // Where functions are, for tail calls: a symbol's own address is its
    // entry ("UARTwrite"), any other its offset ("UARTwrite+0x1c").
    profile_.setPlaces([this](std::uint32_t pc) {
      const std::string name = symbolize_(pc);
      // An address without a symbol gives a default Place, which names no function.
      if (name == "?") return Profile::Place{};
      const auto plus = name.rfind("+0x");
      return plus == std::string::npos ? Profile::Place{name, true} : Profile::Place{name.substr(0, plus), false};
    });
    machine_.setProfile(&profile_);
  }
  // The machine holds a plain pointer to profile_, so it is detached while that member still
  // exists.
  ~ProfileWatcher() override { machine_.setProfile(nullptr); }
  std::optional<Ending> finish(SimTime end) override {
    // By function: a symbol's offset ("UARTwrite+0x1c") goes.
    out_.write(Profile::format(profile_.rows([this](std::uint32_t pc) {
      // Cutting the offset gives all addresses of one function the same key, so their counts can
      // be put together; an unknown address gets an empty name.
      std::string name = symbolize_(pc);
      const auto plus = name.rfind("+0x");
      return name == "?" ? std::string() : plus == std::string::npos ? name : name.substr(0, plus);
    })));
    return FileWatcher::finish(end);
  }

 private:
  Machine& machine_;
  Symbolizer symbolize_;
  Profile profile_;
};

}  // namespace


// Builds the watchers the options ask for, the scenario's first. A constructor that throws ends
// the setup before the run, and the watchers already made are destroyed and detach themselves.
std::vector<std::unique_ptr<Watcher>> makeWatchers(const Options& options, Board& board,
                                                   const Symbolizer& symbolize) {
  std::vector<std::unique_ptr<Watcher>> w;
  // The scenario: the file's, or the one the command line's texts make.
  if (options.scenario || !options.script.empty() || !options.failText.empty() || !options.failTextOn.empty() ||
      options.junit) {
    // A file takes precedence over the scenario made from the command line's texts; --junit alone
    // is enough to get one.
    Scenario scenario = options.scenario ? loadScenario(*options.scenario) : scenarioFromOptions(options);
    if (options.scenario)
      for (const UartText& t : scenarioFailTexts(options)) {  // --fail-text with a file: armed from the start
        ScenarioStep step;
        step.kind = ScenarioStep::Kind::FailSerial;
        step.option = "--fail-text";
        step.uart = t.uart;
        step.text = t.text;
        step.name = "--fail-text " + quoted(t.text);
        // Inserted ahead of the file's own steps, so the check is in place before any of them.
        // With several texts, the last one ends up first.
        scenario.steps.insert(scenario.steps.begin(), std::move(step));
      }
    w.push_back(std::make_unique<ScenarioWatcher>(board, std::move(scenario), options.junit,
                                                  options.image.filename().string()));
  }
  if (options.logUart) w.push_back(std::make_unique<UartLogWatcher>(board, 0, *options.logUart));
  for (const auto& [uart, path] : options.moreLogUarts)
    w.push_back(std::make_unique<UartLogWatcher>(board, uart, path));
  if (!options.itm.empty()) w.push_back(std::make_unique<ItmWatcher>(board, options.itm));
  if (options.traceExceptions)
    w.push_back(std::make_unique<ExceptionTraceWatcher>(board, *options.traceExceptions, symbolize));
  if (options.traceMmio) w.push_back(std::make_unique<MmioTraceWatcher>(board, *options.traceMmio, symbolize));
  // The three options share one watcher, so the pins are recorded by a single Waveforms object.
  if (options.vcd || options.pwmReport || options.plot) w.push_back(std::make_unique<WaveformWatcher>(board, options));
  if (options.profile) w.push_back(std::make_unique<ProfileWatcher>(board, *options.profile, symbolize));
  if (options.ledReport) w.push_back(std::make_unique<LedReportWatcher>(board));
  return w;
}

}  // namespace vandrel::sim
