#include "sim/app/session.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "sim/app/coverage.h"
#include "sim/app/output_file.h"
#include "sim/app/snapshot.h"
#include "sim/app/values.h"
#include "sim/cpu/memory.h"

namespace vandrel::sim {
namespace {

// The most --input types: six minutes of typing at 115200 baud.
constexpr std::size_t kInputFileLimit = std::size_t{4} << 20;

// --coverage: the blocks that ran, written as an lcov tracefile at the end.
class CoverageWatcher : public Watcher {
 public:
  CoverageWatcher(Machine& machine, const std::filesystem::path& image, const ElfImage& elf,
                  const std::filesystem::path& out)
      : coverage_(machine), image_(image), elf_(elf), out_("--coverage", out) {
    try {
      (void)coverage_.tracefile(image_, elf_);  // an image without a line table is refused before the run
    } catch (const std::runtime_error& e) {
      throw UsageError(e.what());
    }
  }
  std::optional<Ending> finish(SimTime) override {
    try {
      out_.write(coverage_.tracefile(image_, elf_));
    } catch (const std::exception& e) {
      return Ending{kExitInternal, e.what()};
    }
    out_.close();
    if (out_.error()) return Ending{kExitInternal, *out_.error()};
    return std::nullopt;
  }

 private:
  Coverage coverage_;
  std::filesystem::path image_;
  const ElfImage& elf_;
  OutputFile out_;
};

}  // namespace

namespace {

// --semihosting: the firmware's exit ends the run with its code.
class FirmwareExitWatcher : public Watcher {
 public:
  FirmwareExitWatcher(const Semihosting& semihosting, const Board& board) : semihosting_(semihosting), board_(board) {}
  std::optional<Ending> afterSlice() override {
    const auto& e = semihosting_.exited();
    if (!e) return std::nullopt;
    return Ending{e->success ? kExitOk : kExitFirmwareExit,
                  fmt::format("the firmware {} at {}", e->what, formatSimTime(board_.now()))};
  }

 private:
  const Semihosting& semihosting_;
  const Board& board_;
};

// --record: the record file's first failed write ends the run (exit 4), as
// any output file's does.
class RecordFileWatcher : public Watcher {
 public:
  explicit RecordFileWatcher(RecordWriter& file) : file_(file) {}
  std::optional<Ending> afterSlice() override { return failed(); }
  std::optional<Ending> finish(SimTime) override { return failed(); }

 private:
  std::optional<Ending> failed() {
    if (auto line = file_.failure()) return Ending{kExitInternal, *line};
    return std::nullopt;
  }
  RecordWriter& file_;
};

}  // namespace

Session::Session(const Options& options, ElfImage& image, const ElfImage& rom)
    : options_(options), image_(image), rom_(rom), board_(image, rom) {
  Machine& core = board_.machine();
  if (options_.irqEveryInstruction) core.setIrqGranularity(IrqGranularity::Instruction);
  if (options_.irqByTime) core.setIrqGranularity(IrqGranularity::Time);
  core.setStrictRegisters(options_.strict);
  if (options_.irqJitterSeed) core.setIrqJitter({*options_.irqJitterSeed, options_.irqJitterMax});
  // The snapshot first: the watchers start from its levels and its time.
  if (options_.restore || !options_.saveAt.empty()) prepareSnapshots();
  watchers_ = makeWatchers(options_, board_, [this](std::uint32_t pc) { return symbolize(pc); });
  scheduleInput();
  // --coverage, or every run's own tracefile in VANDREL_SIM_COVERAGE_DIR
  // (how `make coverage` collects the test suite's runs).
  std::optional<std::filesystem::path> coverage = options_.coverage;
  if (const char* dir = std::getenv("VANDREL_SIM_COVERAGE_DIR"); !coverage && dir != nullptr && *dir != '\0')
    coverage = std::filesystem::path(dir) / fmt::format("vandrel-sim-{}.info", ::getpid());
  if (coverage) watchers_.push_back(std::make_unique<CoverageWatcher>(core, options_.image, image_, *coverage));
  if (options_.semihosting) {
    SemihostingOptions sh;
    sh.root = options_.semihostingRoot;
    sh.cmdline = options_.semihostingCmdline.value_or(options_.image.filename().string());
    sh.crlf = ::isatty(STDOUT_FILENO) != 0 && options_.standardUart().has_value() &&
              ::isatty(STDIN_FILENO) != 0;  // the terminal goes raw for UART0
    semihosting_ = std::make_unique<Semihosting>(core, image_, std::move(sh),
                                                 [this](const std::string& line) { serial_->say(line); });
    watchers_.push_back(std::make_unique<FirmwareExitWatcher>(*semihosting_, board_));
  }
  if (options_.noStackWatch) core.watches().setStackWatch(false);
  // The chip ignores stores to flash and ROM: the first one of the run is
  // worth a line, as the firmware surely meant something by it.
  core.onIgnoredStore([this](const IgnoredStore& s) {
    serial_->say(fmt::format("at {}, {} (0x{:08x}) stored to {} at 0x{:08x}, which the chip ignores "
                             "(reported once a run)",
                             formatSimTime(board_.now()), symbolize(s.pc), s.pc, s.rom ? "the ROM" : "flash",
                             s.address));
  });
  // Last: a terminal goes into raw mode, a pty or port opens, only once
  // everything else is known to be in order.
  // The UART on standard input and output has the endpoint that tells the
  // run's messages; UART0's when none has.
  const unsigned first = options_.standardUart().value_or(0);
  std::vector<const SerialSpec*> specs{&options_.serial};
  for (const SerialSpec& farEnd : options_.moreSerials) specs.push_back(&farEnd);
  for (const SerialSpec* farEnd : specs)
    if (farEnd->uart == first) serial_ = makeSerialEndpoint(*farEnd, options_);
  runner_ = std::make_unique<Runner>(board_, image_, *serial_, watchers_, RunLimits{options_.fast, options_.until},
                                     first);
  for (const SerialSpec* farEnd : specs) {
    if (farEnd->uart == first || farEnd->kind == SerialSpec::Kind::None) continue;
    moreSerials_.push_back(makeSerialEndpoint(*farEnd, options_));
    runner_->addEndpoint(farEnd->uart, *moreSerials_.back());
  }
  if (options_.timeoutSeconds) runner_->setWallTimeout(std::chrono::duration<double>(*options_.timeoutSeconds));
  if (options_.record || options_.replay) {
    if (!identity_) identity_ = SnapshotIdentity::of(options_.image, options_.rom);
    const RecordHeader header = RecordHeader::of(options_, *identity_, board_.now());
    if (options_.replay) {
      inputs_ = readRecord(*options_.replay, header);
      runner_->replay(inputs_, [this] {
        adoptFlashedImage(board_.machine(), image_, options_.image, [this](const std::string& line) { serial_->say(line); });
      });
      if (semihosting_)
        semihosting_->readConsoleWith(
            [this](std::size_t max, int& error) { return runner_->replayConsoleRead(max, error); });
    } else {
      recordFile_ = std::make_unique<RecordWriter>(*options_.record, header);
      watchers_.push_back(std::make_unique<RecordFileWatcher>(*recordFile_));
      inputs_.onAppend([this](const InputEvent& e) { recordFile_->write(e); });
      runner_->record(inputs_);
      if (semihosting_)
        semihosting_->readConsoleWith([this](std::size_t max, int& error) {
          std::string bytes = semihosting_->readStandardInput(max, error);
          inputs_.append({RunPlace{board_.now(), board_.machine().cycles()}, InputKind::ConsoleRead,
                          static_cast<std::uint32_t>(error), bytes});
          return bytes;
        });
    }
  }
  for (const SaveAt& s : options_.saveAt)
    runner_->saveAt(s.time, [this, s] {
      SnapshotFile::save(s.file, board_, *identity_);
      serial_->say(fmt::format("snapshot at {} written to {}", formatSimTime(board_.now()), s.file.string()));
    });
  if (options_.historyBytes) {
    history_ = std::make_unique<History>(board_, HistoryLimits{*options_.historyBytes});
    // A load drops every event: the command line's stimuli still to come are
    // armed again.
    history_->onRestore([this](SimTime now) { armStimuli(now); });
    runner_->attach(*history_);
  }
  if (options_.gdbPort) {
    debugger_ = std::make_unique<GdbDebugger>(options_, board_, *runner_, image_, history_.get(),
                                              options_.record ? &inputs_ : nullptr);
    runner_->attach(*debugger_);
  }
}

Session::~Session() = default;

int Session::run() {
  if (options_.untilIsDefault)
    serial_->say(fmt::format("no --until given: the run stops at {} simulated unless {}", formatSimTime(*options_.until),
                             options_.scenario ? "the scenario ends it first" : "every --expect is seen first"));
  // A script's run with nothing to end it: say so once, rather than leave a
  // CI job hanging in silence (a replay ends where its record does).
  if (!options_.until && !options_.timeoutSeconds && !options_.gdbPort && !options_.replay &&
      !serial_->isUsersTerminal() &&
      options_.serial.kind == SerialSpec::Kind::Standard)
    serial_->say(options_.semihosting
                     ? "no --until or --timeout given: the run goes on until the firmware exits or it is stopped"
                     : "no --until or --timeout given: the run goes on until it is stopped (SIGINT, SIGTERM)");
  const int code = runner_->run();
  // A run with jitter is reproduced from its seed.
  if (options_.irqJitterSeed)
    serial_->say(fmt::format("interrupt jitter seed {}, up to {} cycles (--irq-jitter {}:{})", *options_.irqJitterSeed,
                             options_.irqJitterMax, *options_.irqJitterSeed, options_.irqJitterMax));
  if (history_ && history_->beginTime())
    serial_->say(fmt::format("reverse execution's history at the end: {} snapshot(s) from {} on, {:.1f} MiB",
                             history_->snapshots(), formatSimTime(*history_->beginTime()),
                             static_cast<double>(history_->bytesHeld()) / (1 << 20)));
  if (debugger_) debugger_->finish(code);
  return code;
}

void Session::prepareSnapshots() {
  identity_ = SnapshotIdentity::of(options_.image, options_.rom);
  if (options_.restore) {
    SnapshotFile::restore(*options_.restore, board_, *identity_);
    // The generator's place is the snapshot's; its seed must be this run's.
    const IrqJitter& taken = board_.machine().irqJitter();
    const IrqJitter asked{options_.irqJitterSeed.value_or(0), options_.irqJitterSeed ? options_.irqJitterMax : 0};
    if (taken.seed != asked.seed || taken.maxCycles != asked.maxCycles)
      throw UsageError(fmt::format("--restore: '{}' was taken {}; give the same --irq-jitter (this run: {})",
                                   options_.restore->string(),
                                   taken.maxCycles == 0 ? "without --irq-jitter"
                                                        : fmt::format("with --irq-jitter {}:{}", taken.seed, taken.maxCycles),
                                   asked.maxCycles == 0 ? "none" : fmt::format("{}:{}", asked.seed, asked.maxCycles)));
  }
  for (const SaveAt& s : options_.saveAt) {
    if (s.time < board_.now())
      throw UsageError(fmt::format("--save-at {}: the run starts at {}, from its snapshot", formatSimTime(s.time),
                                   formatSimTime(board_.now())));
    if (options_.until && s.time > *options_.until)
      std::fprintf(stderr, "vandrel-sim: warning: --save-at %s comes after the time limit (%s) and will not be written\n",
                   formatSimTime(s.time).c_str(), formatSimTime(*options_.until).c_str());
    // The file can be made (the snapshot itself is written beside it and renamed).
    const auto probe = s.file.string() + ".partial";
    std::FILE* f = std::fopen(probe.c_str(), "wb");
    if (f == nullptr) throw UsageError(fmt::format("--save-at: cannot create '{}'", s.file.string()));
    std::fclose(f);
    std::filesystem::remove(probe);
  }
}

void Session::scheduleInput() {
  if (options_.input) {
    const auto& path = *options_.input;
    if (std::filesystem::is_directory(path))
      throw UsageError(fmt::format("--input: '{}' is a folder, not a file", path.string()));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError(fmt::format("--input: cannot read '{}'", path.string()));
    // Read up to the bound and one byte more: an endless file (/dev/zero)
    // is refused as a long one is, without reading it all.
    std::string bytes;
    char chunk[64 * 1024];
    while (bytes.size() <= kInputFileLimit && in.read(chunk, sizeof chunk).gcount() > 0)
      bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kInputFileLimit)
      throw UsageError(fmt::format("--input: '{}' is longer than {} MiB, the most typed from a file", path.string(),
                                   kInputFileLimit >> 20));
    board_.typeWhenReceiverReady(std::move(bytes));
  }
  for (const SendAt& s : options_.sendAt)
    if (options_.until && s.time > *options_.until)
      std::fprintf(stderr, "vandrel-sim: warning: --send-at %s comes after the time limit (%s) and will not be typed\n",
                   formatSimTime(s.time).c_str(), formatSimTime(*options_.until).c_str());
  // Stimuli at the pins, each checked against the board's names now.
  for (const PinAt& p : options_.pinAt) {
    try {
      board_.pin(p.pin);
    } catch (const std::out_of_range& e) {
      throw UsageError(fmt::format("--pin-at: {}", e.what()));
    }
  }
  for (const Press& p : options_.press) {
    // The name checked by releasing the button, which a restored run may hold
    // at its start: its release comes at its time.
    try {
      if (!options_.restore) board_.setButton(p.button, false);
    } catch (const std::out_of_range& e) {
      throw UsageError(fmt::format("--press: {}", e.what()));
    }
  }
  // A run from a snapshot has typed, before its start, what came before.
  armStimuli(options_.restore ? std::optional(board_.now()) : std::nullopt);
}

void Session::armStimuli(std::optional<SimTime> after) {
  const auto due = [after](SimTime t) { return !after || t > *after; };
  Scheduler& scheduler = board_.scheduler();
  for (const SendAt& s : options_.sendAt)
    if (due(s.time)) scheduler.at(s.time, [this, bytes = s.bytes] { board_.type(bytes); });
  for (const PinAt& p : options_.pinAt)
    if (due(p.time)) scheduler.at(p.time, [this, pin = p.pin, level = p.level] { board_.drivePin(pin, level); });
  for (const Press& p : options_.press) {
    if (due(p.time)) scheduler.at(p.time, [this, b = p.button] { board_.setButton(b, true); });
    if (due(p.time + p.duration)) scheduler.at(p.time + p.duration, [this, b = p.button] { board_.setButton(b, false); });
  }
}

std::string Session::symbolize(std::uint32_t pc) const {
  // ROM routines live in the ROM image; everything else in the firmware's.
  std::string name = kRom.holds(pc, 1) ? rom_.symbolize(pc) : image_.symbolize(pc);
  // The profile watcher tests for this exact "?" to recognise code without a symbol.
  return name.empty() ? "?" : name;
}

}  // namespace vandrel::sim
