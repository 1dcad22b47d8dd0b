// The framing of the GDB remote serial protocol: `$payload#cs` packets with a
// two-digit checksum, `+`/`-` acknowledgements, the interrupt byte 0x03, and
// the `}` escape of binary data; plus the hex forms packets carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::sim::gdb {

inline constexpr char kInterrupt = 0x03;
// The largest packet taken and sent (its payload as framed, escapes
// included), advertised as PacketSize; it bounds a memory read too.
inline constexpr std::size_t kPacketSize = 0x4000;

// What the debugger's bytes amount to.
struct Incoming {
  // TooLong: a packet whose payload passed kPacketSize; its bytes were
  // dropped as they came, and payload is empty.
  enum class Kind { Packet, BadPacket, TooLong, Interrupt, Ack, Nak };
  Kind kind;
  std::string payload;  // a packet's, escapes undone (binary data stays binary)
};

// Bytes in (in any pieces), events out. A `$` anywhere starts a new packet
// (gdb escapes it inside one), dropping the one in progress; memory stays
// within kPacketSize whatever arrives.
class PacketReader {
 public:
  void feed(std::string_view bytes, std::vector<Incoming>& out);

 private:
  enum class State { Idle, Payload, Escape, Checksum1, Checksum2 };
  void start();

  State state_ = State::Idle;
  std::string payload_;
  std::size_t length_ = 0;  // the payload's bytes as framed
  bool tooLong_ = false;    // past kPacketSize: looked through, not kept
  std::uint8_t sum_ = 0;
  char checksumHigh_ = 0;
};

// `$payload#cs`, with `#`, `$`, `}` and `*` escaped (gdb undoes escapes in
// every reply).
std::string framePacket(std::string_view payload);

std::string toHex(std::span<const std::uint8_t> bytes);
std::string toHex(std::string_view text);
// Both digits of every byte; empty on an odd length or a bad digit.
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex);
// A hex number with no prefix; empty if there is none or it overflows.
std::optional<std::uint32_t> parseHexNumber(std::string_view hex);
// A 32-bit value as the target's little-endian bytes in hex ("78563412").
std::string hexLittleEndian(std::uint64_t value, unsigned bytes);

}  // namespace vandrel::sim::gdb
