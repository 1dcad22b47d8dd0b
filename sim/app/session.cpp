#include "sim/app/session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "sim/app/line_watch.h"
#include "sim/app/terminal.h"
#include "sim/cpu/memory.h"
#include "sim/app/values.h"
#include "sim/app/waveforms.h"

namespace vandrel::sim {

namespace {

// Simulated time run between two looks at the terminal and the wall clock.
constexpr SimTime kPacedSlice = 5 * kMillisecond;
constexpr SimTime kFastSlice = 100 * kMillisecond;

void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;  // a closed pipe: nothing more to show
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

// Everything that watches the run; created from the options.
struct Session::Watchers {
  std::string pendingOut;  // UART0 bytes not yet written to standard output
  std::optional<ExpectMatcher> expect;
  std::optional<UartLog> log;
  std::ofstream mmio;
  std::unique_ptr<Waveforms> waveforms;
};

Session::Session(const Options& options, const ElfImage& image, const ElfImage& rom)
    : options_(options), image_(image), rom_(rom), board_(image, rom), watchers_(std::make_unique<Watchers>()) {
  Watchers& w = *watchers_;
  if (!options_.expect.empty()) w.expect.emplace(options_.expect);
  if (options_.logUart) w.log.emplace(options_.logUart->string());

  board_.onTransmit([this](SimTime t, std::uint8_t byte) {
    Watchers& w = *watchers_;
    w.pendingOut += static_cast<char>(byte);
    if (w.log) w.log->record(t, "tx", byte);
    if (w.expect && w.expect->feed(byte)) {
      expectMet_ = true;
      board_.machine().requestStop();
    }
  });
  if (w.log) board_.onReceive([this](SimTime t, std::uint8_t byte) { watchers_->log->record(t, "rx", byte); });

  if (options_.traceMmio) {
    w.mmio.open(*options_.traceMmio);
    if (!w.mmio) throw std::runtime_error(fmt::format("cannot write '{}'", options_.traceMmio->string()));
    w.mmio << "# time_s pc symbol access block+offset address value\n";
    board_.machine().onMmio([this](const MmioAccess& a) {
      watchers_->mmio << fmt::format("{} 0x{:08x} {} {}{} {}+0x{:03x} 0x{:08x} 0x{:08x}\n",
                                     formatLogTime(a.time), a.pc,
                                     symbolize(a.pc), a.write ? 'W' : 'R', a.size * 8,
                                     a.block, a.address & 0xFFF, a.address, a.value);
    });
  }

  if (options_.vcd || options_.pwmReport || options_.plot)
    w.waveforms = std::make_unique<Waveforms>(board_, options_.vcd);

  if (options_.input) {
    std::ifstream in(*options_.input, std::ios::binary);
    if (!in) throw std::runtime_error(fmt::format("cannot read input file '{}'", options_.input->string()));
    board_.typeWhenReceiverReady(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  for (const SendAt& s : options_.sendAt)
    board_.scheduler().at(s.time, [this, bytes = s.bytes] { board_.type(bytes); });
}

Session::~Session() = default;

std::string Session::symbolize(std::uint32_t pc) const {
  // ROM routines live in the ROM image; everything else in the firmware's.
  std::string name = kRom.holds(pc, 1) ? rom_.symbolize(pc) : image_.symbolize(pc);
  return name.empty() ? "?" : name;
}

int Session::run() {
  const bool interactive = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  if (!interactive) return loop(false);
  std::fprintf(stderr, "vandrel-sim: UART0 is this terminal; quit with Ctrl-A x\r\n");
  RawTerminal raw(STDIN_FILENO);
  return loop(true);
}

int Session::loop(bool interactive) {
  using Clock = std::chrono::steady_clock;
  const bool paced = !options_.fast;
  const auto wallStart = Clock::now();
  const SimTime simStart = board_.now();
  KeyFilter keys(!options_.rawKeys);
  bool stdinOpen = true;

  for (;;) {
    SimTime sliceEnd = board_.now() + (paced ? kPacedSlice : kFastSlice);
    if (options_.until) sliceEnd = std::min(sliceEnd, *options_.until);
    const RunResult result = board_.run(sliceEnd);

    writeAll(STDOUT_FILENO, watchers_->pendingOut);
    watchers_->pendingOut.clear();

    switch (result.reason) {
      case StopReason::Fault:
        std::fprintf(stderr, "%svandrel-sim: the firmware stopped at %s\n%s\n", interactive ? "\r\n" : "",
                     formatSimTime(board_.now()).c_str(), result.fault->describe(&image_).c_str());
        return finish(kExitFirmwareFault);
      case StopReason::Error:
        std::fprintf(stderr, "vandrel-sim: emulator error at %s: %s\n", formatSimTime(board_.now()).c_str(),
                     result.message.c_str());
        return finish(kExitInternal);
      case StopReason::Requested:
      case StopReason::TimeLimit:
        break;
    }
    if (expectMet_) return finish(kExitOk);
    if (options_.until && board_.now() >= *options_.until) {
      if (watchers_->expect) {
        std::fprintf(stderr, "vandrel-sim: not seen on UART0 by %s: \"%s\"\n",
                     formatSimTime(board_.now()).c_str(), watchers_->expect->pending().c_str());
        return finish(kExitExpectMissed);
      }
      return finish(kExitOk);
    }
    if (RawTerminal::terminationRequested()) return finish(kExitOk);

    // Input, and the wall clock: wait until it has caught up with the board.
    int waitMs = 0;
    if (paced) {
      const auto due = wallStart + std::chrono::microseconds((board_.now() - simStart) / kMicrosecond);
      const auto ahead = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
      waitMs = static_cast<int>(std::max<std::int64_t>(0, ahead.count()));
    }
    if (stdinOpen) {
      std::string got;
      stdinOpen = readAvailable(STDIN_FILENO, got, waitMs);
      if (interactive) {
        std::string send;
        if (keys.feed(got, send)) {
          std::fprintf(stderr, "\r\nvandrel-sim: quit at %s\r\n", formatSimTime(board_.now()).c_str());
          return finish(kExitOk);
        }
        if (!send.empty()) board_.type(send);
      } else if (!got.empty()) {
        board_.typeWhenReceiverReady(got);
      }
    } else if (waitMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    }
  }
}

int Session::finish(int code) {
  if (watchers_->waveforms) watchers_->waveforms->finish(board_.now(), options_);
  if (const auto waiting = board_.bytesWaitingForReceiver())
    std::fprintf(stderr, "vandrel-sim: %llu byte(s) of input never typed: UART0's receiver did not come on\n",
                 static_cast<unsigned long long>(waiting));
  if (const auto overrun = board_.uart(0).overrunBytes())
    std::fprintf(stderr, "vandrel-sim: UART0 receive overrun: %llu byte(s) lost\n",
                 static_cast<unsigned long long>(overrun));
  if (const auto lost = board_.bytesLostAtReceiver())
    std::fprintf(stderr, "vandrel-sim: %llu typed byte(s) lost: UART0's receiver was off or PA0 not routed to it\n",
                 static_cast<unsigned long long>(lost));
  return code;
}

}  // namespace vandrel::sim
