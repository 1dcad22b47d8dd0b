/*
 * Turns each debugger packet into machine calls and a list of reply payloads, plus what the
 * connection does next. handle() picks the command by its first letter and passes the arguments to
 * a helper, most of which parse them with parsePair(). Resuming only arms the run control; the
 * runner executes the core, and its result comes back through stopReply(), which also stores the
 * answer for `?`. Successful changes to the machine are reported through note() as inputs of the
 * run and through changed() to the board. An empty reply means an unsupported request, E01 a
 * failed one.
 */
#include "sim/gdb/stub.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "sim/gdb/packet.h"
#include "sim/gdb/target_description.h"

namespace vandrel::sim::gdb {
namespace {

constexpr std::string_view kOk = "OK";
constexpr std::string_view kError = "E01";
// The core's address space: 32 bits.
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

// "a,b" (hex) in front of `rest`; `rest` gets what follows the separator.
struct Pair {
  std::uint32_t first;
  std::uint32_t second;
};
// Without `end` the second number stops at an optional `;` and anything behind it is ignored; with
// `end` that character must be present. For example, "20000000,2:beef" with end ':' gives
// 0x20000000 and 2, and `rest` becomes "beef".
std::optional<Pair> parsePair(std::string_view text, char end = '\0', std::string_view* rest = nullptr) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view tail = text.substr(comma + 1);
  std::size_t stop = end == '\0' ? tail.find(';') : tail.find(end);
  if (end != '\0' && stop == std::string_view::npos) return std::nullopt;
  if (stop == std::string_view::npos) stop = tail.size();
  const auto a = parseHexNumber(text.substr(0, comma)), b = parseHexNumber(tail.substr(0, stop));
  if (!a || !b) return std::nullopt;
  if (rest != nullptr) *rest = stop < tail.size() ? tail.substr(stop + 1) : std::string_view{};
  return Pair{*a, *b};
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A stop reply: `S` and the signal, or `T`, the signal and `n:r;` pairs.
std::string stopPacket(char kind, Signal signal, std::string_view pairs = {}) {
  // Two hex digits for the signal: kind T, SIGSEGV (11) and no pairs give "T0b".
  return fmt::format("{}{:02x}{}", kind, static_cast<int>(signal), pairs);
}

}  // namespace

// Both lambdas capture `this`, so a Stub has to stay at the address where it was constructed. The
// stop reply made at the end gives `?` an answer before the core has ever run.
Stub::Stub(Machine& machine, Board board) : machine_(machine), registers_(machine), board_(std::move(board)) {
  if (!board_.reset) board_.reset = [this] { machine_.reset(); };
  registers_.onWrite([this](unsigned n, std::string bytes) { note(InputKind::WriteRegister, n, std::move(bytes)); });
  stopReply(kSigTrap);
}

std::string Stub::stopReply(Signal signal) { return lastStop_ = stopPacket('S', signal); }

std::string Stub::stopReply(const RunResult& result) {
  // A fault is decided first, whatever debug stop the result may also carry.
  if (result.reason == StopReason::Fault) return lastStop_ = stopPacket('T', kSigSegv);
  const DebugStop stop = result.debug.value_or(DebugStop{});
  switch (stop.kind) {
    case DebugStop::Kind::Halt: return lastStop_ = stopPacket('T', kSigInt);
    case DebugStop::Kind::Breakpoint:
    case DebugStop::Kind::Step: break;
    case DebugStop::Kind::Watchpoint: {
      // Remembered until the next resume, where a plain step is answered without running the core.
      accessAlreadyStepped_ = true;
      const char* name = stop.watch == WatchKind::Write ? "watch" : stop.watch == WatchKind::Read ? "rwatch" : "awatch";
      // The pair tells gdb which watchpoint fired: a write to 0x20000010 gives
      // "T05watch:20000010;".
      return lastStop_ = stopPacket('T', kSigTrap, fmt::format("{}:{:x};", name, stop.dataAddress));
    }
  }
  return lastStop_ = stopPacket('T', kSigTrap);
}

// A reply of "" still sends one empty packet, while a Response with no packets sends nothing. That
// is how `k` and a resumed core stay silent.
Stub::Response Stub::handle(std::string_view p) {
  const auto reply = [](std::string_view s) { return Response{{std::string(s)}}; };
  if (p.empty()) return reply("");
  const std::string_view args = p.substr(1);
  switch (p[0]) {
    case '?': return reply(lastStop_);
    case 'g': return reply(registers_.readAll());
    case 'G': changed(); return reply(registers_.writeAll(args) ? kOk : kError);
    case 'p': {
      const auto n = parseHexNumber(args);
      const auto v = n ? registers_.read(*n) : std::nullopt;
      return reply(v ? *v : std::string(kError));
    }
    // Register number and value are split at `=`. The npos test comes before the write because eq
    // + 1 would otherwise wrap to 0 and pass the whole argument as the value. The input log hears
    // of the write through the callback set in the constructor.
    case 'P': {
      const auto eq = args.find('=');
      const auto n = parseHexNumber(args.substr(0, eq));
      const bool ok = eq != std::string_view::npos && n && registers_.write(*n, args.substr(eq + 1));
      if (ok) changed();
      return reply(ok ? kOk : kError);
    }
    case 'm': return reply(readMemory(args));
    case 'M': return reply(writeMemory(args, false));
    case 'X': return reply(writeMemory(args, true));
    case 'Z':
    case 'z': return reply(breakpoint(p));
    case 'b':
      // Offered under the same condition as the ReverseStep and ReverseContinue features in the
      // qSupported reply, so the two must change together.
      if (board_.reverse && (args == "s" || args == "c")) return reverse(args == "s");
      return reply("");
    case 'c': return resume(false, args);
    case 's': return resume(true, args);
    // With a signal to deliver, which an M-profile core has no use for.
    case 'C':
    // "C05;8000" drops signal 05 and continues from 0x8000; "S05" has no address and steps from
    // the current pc.
    case 'S': {
      const auto semi = args.find(';');
      return resume(p[0] == 'S', semi == std::string_view::npos ? std::string_view{} : args.substr(semi + 1));
    }
    case 'H':
    case 'T': return reply(kOk);  // the one thread
    case 'D': return Response{{std::string(kOk)}, After::Detach};
    case 'k': return Response{{}, After::Kill};
    case 'v':
      if (args == "Cont?") return reply("vCont;c;C;s;S");
      if (startsWith(args, "Cont;")) return vCont(args.substr(5));
      // Unlike `k`, this form is acknowledged with OK before the simulation ends.
      if (startsWith(args, "Kill")) return Response{{std::string(kOk)}, After::Kill};
      if (startsWith(args, "Flash")) return reply(flash(args.substr(5)));
      return reply("");
    case 'q':
      // PacketSize tells gdb the largest packet it may send, so it has to agree with the limit the
      // packet reader enforces.
      if (startsWith(args, "Supported"))
        return reply(fmt::format("PacketSize={:x};QStartNoAckMode+;qXfer:features:read+;qXfer:memory-map:read+;"
                                 "vContSupported+{}",
                                 kPacketSize, board_.reverse ? ";ReverseStep+;ReverseContinue+" : ""));
      if (startsWith(args, "Xfer:")) return reply(xfer(args.substr(5)));
      if (startsWith(args, "Rcmd,")) return monitor(args.substr(5));
      if (startsWith(args, "Symbol")) return reply(kOk);
      return reply("");
    case 'Q':
      // The flag travels with the reply so that this OK is still exchanged under the old
      // acknowledgement rules.
      if (args == "StartNoAckMode") return Response{{std::string(kOk)}, After::Stay, true};
      return reply("");
    default: return reply("");
  }
}

std::string Stub::readMemory(std::string_view args) {
  const auto range = parsePair(args);
  // Each byte becomes two hex digits, so half of kPacketSize is the most that fits in a reply.
  if (!range || range->second > kPacketSize / 2) return std::string(kError);
  const auto bytes = machine_.debugRead(range->first, range->second);
  return bytes ? toHex(*bytes) : std::string(kError);
}

// `M` carries hex digits and `X` raw bytes; both end up as the same byte vector. The stated length
// counts decoded bytes, so "20000000,2:beef" is accepted and "20000000,3:beef" refused before
// memory is touched.
std::string Stub::writeMemory(std::string_view args, bool binary) {
  std::string_view data;
  const auto range = parsePair(args, ':', &data);
  if (!range) return std::string(kError);
  std::vector<std::uint8_t> bytes;
  if (binary) {
    bytes.assign(data.begin(), data.end());
  } else if (const auto decoded = fromHex(data)) {
    bytes = *decoded;
  } else {
    return std::string(kError);
  }
  if (bytes.size() != range->second) return std::string(kError);
  if (bytes.empty()) return std::string(kOk);  // gdb's probe for X
  if (!machine_.debugWrite(range->first, bytes)) return std::string(kError);
  // Noted only after the write succeeded, so a refused write does not enter the recorded inputs.
  note(InputKind::WriteMemory, range->first, std::string(bytes.begin(), bytes.end()));
  changed();
  return std::string(kOk);
}

std::string Stub::breakpoint(std::string_view p) {
  // Z<type>,<addr>,<kind or length>[;conditions]
  if (p.size() < 3 || p[2] != ',') return "";
  const bool insert = p[0] == 'Z';
  // Conditions after a `;` are dropped by parsePair(), so a conditional breakpoint is set as a
  // plain one.
  const auto where = parsePair(p.substr(3));
  if (!where) return std::string(kError);
  // A range that leaves the address space is refused: the emulator would
  // take one that wraps for every address. A breakpoint's kind is the length
  // of its instruction (2, 3 for a 32-bit Thumb-2 one, 4), and it covers the
  // longest instruction that can start at its address.
  const bool isBreakpoint = p[1] == '0' || p[1] == '1';
  if (isBreakpoint && (where->second < 2 || where->second > 4)) return std::string(kError);
  const std::uint32_t length = isBreakpoint ? 4 : where->second;
  // Added in 64 bits because a 32-bit sum would wrap and pass: a breakpoint at 0xfffffffe ends at
  // 0x100000002 and is refused, while one at 0xfffffffc ends exactly at the limit and is accepted.
  if (std::uint64_t{where->first} + length > kAddressSpace) return std::string(kError);
  // Inserting one that is there, or removing one that is not, is no error
  // to gdb: the results of add and remove do not matter here.
  RunControl& rc = machine_.control();
  switch (p[1]) {
    case '0':  // software and hardware breakpoints are the same hook here
    case '1': insert ? rc.addBreakpoint(where->first) : rc.removeBreakpoint(where->first); break;
    case '2':
    case '3':
    case '4': {
      // An empty range has no byte to watch.
      if (where->second == 0) return std::string(kError);
      // Types 2, 3 and 4 are write, read and access. Removal passes the same address, length and
      // kind as insertion did.
      const WatchKind kind = p[1] == '2' ? WatchKind::Write : p[1] == '3' ? WatchKind::Read : WatchKind::Access;
      insert ? rc.addWatchpoint(where->first, where->second, kind)
             : rc.removeWatchpoint(where->first, where->second, kind);
      break;
    }
    default: return "";
  }
  return std::string(kOk);
}

// gdb fetches a document in pieces, raising the offset each time, and the text is built anew for
// each request. The pieces fit together only if the generators return the same text every time.
// xferChunk() marks a piece `m` when more follows and `l` when it is the last.
std::string Stub::xfer(std::string_view args) {
  // <object>:read:<annex>:<offset>,<length>
  std::string document;
  std::string_view range;
  if (startsWith(args, "features:read:target.xml:")) {
    document = targetDescription();
    range = args.substr(std::string_view("features:read:target.xml:").size());
  } else if (startsWith(args, "memory-map:read::")) {
    document = memoryMap();
    range = args.substr(std::string_view("memory-map:read::").size());
  } else {
    return "";
  }
  const auto r = parsePair(range);
  if (!r) return std::string(kError);
  const auto chunk = xferChunk(document, r->first, r->second);
  return chunk ? *chunk : std::string(kError);
}

// gdb's `load` into the region the memory map calls flash: vFlashErase of
// whole blocks, vFlashWrite of the sections' bytes, then vFlashDone.
std::string Stub::flash(std::string_view command) {
  if (startsWith(command, "Erase:")) {
    const auto range = parsePair(command.substr(6));
    if (!range || !machine_.eraseFlash(range->first, range->second)) return std::string(kError);
    const std::uint32_t length = range->second;
    // The log entry has one target and a byte string, so the length goes into the bytes, lowest
    // first: 0x1000 becomes 00 10 00 00.
    note(InputKind::EraseFlash, range->first,
         std::string{static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
                     static_cast<char>(length >> 24)});
    flashing_ = true;
    return std::string(kOk);
  }
  if (startsWith(command, "Write:")) {
    const std::string_view rest = command.substr(6);
    // The first colon ends the address; the data is binary and may contain further colons.
    const auto colon = rest.find(':');
    const auto address = parseHexNumber(rest.substr(0, colon));
    if (colon == std::string_view::npos || !address) return std::string(kError);
    const std::string_view data = rest.substr(colon + 1);
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    if (!machine_.programFlash(*address, bytes)) return std::string(kError);
    note(InputKind::ProgramFlash, *address, std::string(data));
    flashing_ = true;
    return std::string(kOk);
  }
  if (command == "Done") {
    // Clears the flag and acts only if an erase or write came before, so a stray or repeated Done
    // gets OK without announcing new flash. The board hears of the load here once, not after each
    // block.
    if (std::exchange(flashing_, false)) {
      machine_.flashProgrammed();
      note(InputKind::FlashDone, 0);
      changed();
      if (board_.flashed) board_.flashed();
    }
    return std::string(kOk);
  }
  return "";
}

// The command arrives as hex digits ("halt" is 68616c74). Output goes back as an `O` packet of hex
// text for gdb to print, followed by OK to end the command. An unknown command is answered with
// the help text, not an error.
Stub::Response Stub::monitor(std::string_view hexCommand) {
  const auto bytes = fromHex(hexCommand);
  if (!bytes) return Response{{std::string(kError)}};
  const std::string command(bytes->begin(), bytes->end());
  std::string text;
  if (command == "reset" || command == "reset halt") {
    // A debugger talks to a halted core: both hold it at the reset vector
    // until gdb resumes it.
    board_.reset();
    // The reset comes first, so the message below reads the pc it has set.
    note(InputKind::Reset, 0);
    changed();
    text = fmt::format("reset: the board as at power-on, the core halted at its reset vector 0x{:08x}\n",
                       machine_.reg(CoreRegister::Pc) & ~1u);
  } else if (command == "halt") {
    // gdb talks to a halted core only; the command is there for scripts.
    machine_.control().halt();
    // Bit 0 is masked off because it marks Thumb state and is not part of the address: 0x101 is
    // shown as 0x00000100.
    text = fmt::format("halted at 0x{:08x}\n", machine_.reg(CoreRegister::Pc) & ~1u);
  } else if (command == "time") {
    text = fmt::format("simulated time {}\n", board_.timeText());
  } else {
    text = "monitor commands: reset or reset halt (the whole board as at power-on, the core halted at its "
           "reset vector), halt, time (the simulated time)\n";
  }
  return Response{{"O" + toHex(text), std::string(kOk)}};
}

// An empty address means going on from the current pc. A bad one is refused before anything
// changes, so the core stays halted.
Stub::Response Stub::resume(bool step, std::string_view address) {
  if (!address.empty()) {
    const auto pc = parseHexNumber(address);
    if (!pc) return Response{{std::string(kError)}};
    // Bit 0 selects Thumb state, the only one an M-profile core can execute in.
    machine_.setReg(CoreRegister::Pc, *pc | 1);
    const auto at = static_cast<std::uint32_t>(*pc);
    note(InputKind::WriteRegister, static_cast<std::uint32_t>(CoreRegister::Pc),
         std::string{static_cast<char>(at), static_cast<char>(at >> 8), static_cast<char>(at >> 16),
                     static_cast<char>(at >> 24)});
    changed();
  }
  // The exchange stands first so that every resume getting this far clears the flag, a continue
  // included. Only a step without an address is answered at once; a new address makes the earlier
  // access irrelevant, so that step really runs.
  if (std::exchange(accessAlreadyStepped_, false) && step && address.empty())
    return Response{{stopPacket('T', kSigTrap)}};
  RunControl& rc = machine_.control();
  step ? rc.step() : rc.resume();
  return Response{{}, After::Resumed};
}

// Unlike resume(), the board does the whole move inside this call, so the stop goes out in the
// same response and the connection stays ready for the next packet.
Stub::Response Stub::reverse(bool step) {
  // A watchpoint's stop going back is where the forward run stopped, after
  // the access: nothing to step.
  accessAlreadyStepped_ = false;
  std::optional<RunResult> stop;
  try {
    stop = board_.reverse(step);
  } catch (const std::exception& e) {
    // The `E.` form carries readable text, so gdb can show the reason. The stored stop reply is
    // left alone.
    return Response{{"E." + std::string(e.what())}};
  }
  // No stop means the start of the recorded history was reached; gdb reports that from the
  // replaylog pair, and `?` repeats it.
  if (!stop) return Response{{lastStop_ = stopPacket('T', kSigTrap, "replaylog:begin;")}};
  const std::string packet = stopReply(*stop);
  return Response{{packet}};
}

Stub::Response Stub::vCont(std::string_view actions) {
  // One thread: the first action decides (`s:1;c` steps it).
  const std::string_view first = actions.substr(0, actions.find(';'));
  // Keeps first[0] valid when nothing follows "vCont;".
  if (first.empty()) return Response{{std::string(kError)}};
  switch (first[0]) {
    case 'c':
    case 'C': return resume(false, {});
    case 's':
    case 'S': return resume(true, {});
    default: return Response{{std::string(kError)}};
  }
}

}  // namespace vandrel::sim::gdb
