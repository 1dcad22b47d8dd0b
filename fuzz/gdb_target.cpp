// Fuzz target: the GDB server's packet layer and stub, as a debugger's bytes.
//
// The first byte picks the size of the pieces the rest arrives in (the
// framing must not care). Every event the reader makes is checked against
// the framing's rules, and every packet goes to the stub on a machine running
// a small loop that stores to SRAM; a resume runs it for a bounded time.
// What must hold:
// - a packet's payload is at most kPacketSize bytes and reads back the same
//   through framePacket;
// - the reader keeps no more than kPacketSize bytes whatever arrives;
// - each command is answered by one packet unless it resumes or ends the
//   connection; a breakpoint or watchpoint whose range leaves the address
//   space, and a memory read over half a packet, are answered E01;
// - no run ends in an emulator error, and nothing throws.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "sim/core/scheduler.h"
#include "sim/cpu/elf_image.h"
#include "sim/cpu/machine.h"
#include "sim/gdb/packet.h"
#include "sim/gdb/stub.h"

namespace {

using namespace vandrel::sim;
using namespace vandrel::sim::gdb;

constexpr std::uint32_t kStackTop = 0x20002000;
constexpr std::uint32_t kCode = 0x00000100;
constexpr std::size_t kVectors = 48;
// movs r1, #0x20; lsls r1, r1, #24 (r1 = 0x20000000); loop: adds r0, #1;
// str r0, [r1]; b loop
constexpr std::uint16_t kLoop[] = {0x2120, 0x0609, 0x3001, 0x6008, 0xE7FC};
constexpr SimTime kRunFor = 50 * kMicrosecond;
constexpr std::size_t kMaxInput = 64 * 1024;
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

ElfImage frame() {
  std::vector<std::uint8_t> flash(kCode + sizeof kLoop, 0);
  const auto putWord = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) flash[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  putWord(0, kStackTop);
  // Every exception goes to the loop too: a fault ends up running it.
  for (std::size_t v = 1; v < kVectors; ++v) putWord(4 * v, kCode | 1);
  for (std::size_t i = 0; i < std::size(kLoop); ++i) {
    flash[kCode + 2 * i] = static_cast<std::uint8_t>(kLoop[i]);
    flash[kCode + 2 * i + 1] = static_cast<std::uint8_t>(kLoop[i] >> 8);
  }
  ElfSegment segment;
  segment.loadAddress = segment.address = 0;
  segment.memorySize = static_cast<std::uint32_t>(flash.size());
  segment.bytes = std::move(flash);
  return ElfImage("fuzz-gdb", kCode | 1, {std::move(segment)}, {});
}

// "a,b" in hex, as an independent reading of what the stub must refuse.
bool hexPair(std::string_view s, std::uint64_t& a, std::uint64_t& b) {
  const auto number = [](std::string_view t, std::uint64_t& v) {
    if (t.empty() || t.size() > 8) return false;
    v = 0;
    for (const char c : t) {
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v << 4 | static_cast<std::uint64_t>(d);
    }
    return true;
  };
  const auto comma = s.find(',');
  if (comma == std::string_view::npos) return false;
  std::string_view second = s.substr(comma + 1);
  second = second.substr(0, second.find(';'));
  return number(s.substr(0, comma), a) && number(second, b);
}

// The reply a packet must get, where the rules fix it.
std::optional<std::string> mustAnswer(std::string_view p) {
  std::uint64_t a = 0, b = 0;
  if (p.size() > 3 && (p[0] == 'Z' || p[0] == 'z') && p[1] >= '0' && p[1] <= '4' && p[2] == ',' &&
      hexPair(p.substr(3), a, b)) {
    const bool breakpoint = p[1] <= '1';
    if (breakpoint && (b < 2 || b > 4)) return "E01";
    if (a + (breakpoint ? 4 : b) > kAddressSpace) return "E01";
    if (!breakpoint && b == 0) return "E01";
  }
  if (p.size() > 1 && p[0] == 'm' && hexPair(p.substr(1), a, b) && b > kPacketSize / 2) return "E01";
  return std::nullopt;
}

void checkFraming(const Incoming& in) {
  if (in.kind != Incoming::Kind::Packet) {
    fuzz_check(in.kind != Incoming::Kind::TooLong || in.payload.empty(), "an over-long packet kept its payload");
    return;
  }
  fuzz_check(in.payload.size() <= kPacketSize, "a packet longer than kPacketSize was taken");
  PacketReader again;
  std::vector<Incoming> out;
  again.feed(framePacket(in.payload), out);
  fuzz_check(out.size() == 1 && out[0].kind == Incoming::Kind::Packet && out[0].payload == in.payload,
             "a payload does not read back through framePacket");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (size > kMaxInput) size = kMaxInput;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    static const ElfImage image = frame();
    Scheduler scheduler;
    Machine machine(scheduler);
    machine.loadImage(image);
    machine.reset();
    machine.setHaltingDebug(true);
    machine.control().halt();
    Stub stub(machine, Stub::Board{[] { return std::string("0 s"); }, {}, {}, {}, {}, {}});
    PacketReader reader;
    SimTime until = 0;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      std::vector<Incoming> events;
      reader.feed(bytes.substr(at, piece), events);
      for (const Incoming& in : events) {
        checkFraming(in);
        if (in.kind != Incoming::Kind::Packet) continue;
        const Stub::Response r = stub.handle(in.payload);
        if (const auto expected = mustAnswer(in.payload)) {
          fuzz_check(r.packets.size() == 1 && r.packets[0] == *expected, "a packet the rules refuse was not refused");
        }
        switch (r.after) {
          case Stub::After::Stay:
            fuzz_check(r.packets.size() == 1 || in.payload.rfind("qRcmd,", 0) == 0, "a command not answered once");
            break;
          case Stub::After::Resumed: {
            until += kRunFor;
            const RunResult result = machine.run(until);
            if (result.reason == StopReason::Error) {
              std::fprintf(stderr, "emulator error: %s\n", result.message.c_str());
              fuzz_fail("a resumed run ended in an emulator error");
            }
            stub.stopReply(result);
            machine.control().halt();
            break;
          }
          case Stub::After::Detach:
          case Stub::After::Kill:
            machine.control().clear();
            machine.control().halt();
            break;
        }
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception: %s\n", e.what());
    fuzz_fail("the server threw");
  }
  return 0;
}
