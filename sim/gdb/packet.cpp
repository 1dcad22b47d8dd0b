/*
 * Turns a debugger's byte stream into events and builds the packets and hex text that go back.
 * PacketReader runs one state machine per connection, whose state outlives each feed() call, so a
 * packet may be split anywhere, even between an escape and its byte. The sum covers bytes as
 * framed, so both directions count the escape characters and not what they stand for. The hex
 * helpers keep no state.
 */
#include "sim/gdb/packet.h"

#include <fmt/format.h>

namespace vandrel::sim::gdb {
namespace {

constexpr char kEscape = '}';
constexpr std::uint8_t kEscapeXor = 0x20;

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// checksumHigh_ needs no reset, since Checksum1 stores it before Checksum2 reads it.
void PacketReader::start() {
  state_ = State::Payload;
  payload_.clear();
  tooLong_ = false;
  length_ = 0;
  sum_ = 0;
}

void PacketReader::feed(std::string_view bytes, std::vector<Incoming>& out) {
  for (const char c : bytes) {
    // Never part of a packet: gdb escapes it in payloads, and checksums are hex.
    if (c == '$') {
      start();
      continue;
    }
    switch (state_) {
      case State::Idle:
        // Outside a packet only these mean anything.
        if (c == kInterrupt) {
          out.push_back({Incoming::Kind::Interrupt, {}});
        } else if (c == '+') {
          out.push_back({Incoming::Kind::Ack, {}});
        } else if (c == '-') {
          out.push_back({Incoming::Kind::Nak, {}});
        }
        break;
      case State::Payload:
      case State::Escape:
        // After an escape, `#` is data and must not end the payload. The interrupt byte is data
        // here too: an escaped `#` travels as 0x23 ^ 0x20 = 0x03.
        if (c == '#' && state_ == State::Payload) {
          state_ = State::Checksum1;
          break;
        }
        sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
        // Exactly kPacketSize framed bytes still fit; the next one trips the limit.
        if (++length_ > kPacketSize && !tooLong_) {
          // Longer than gdb was told it may send: the rest is only looked
          // through for its end.
          tooLong_ = true;
          // Swapping with an empty string gives the buffer back, where clear() could keep its
          // capacity.
          std::string().swap(payload_);
        }
        if (state_ == State::Escape) {
          if (!tooLong_) payload_ += static_cast<char>(c ^ kEscapeXor);
          state_ = State::Payload;
        } else if (c == kEscape) {
          state_ = State::Escape;
        } else if (!tooLong_) {
          payload_ += c;
        }
        break;
      case State::Checksum1:
        checksumHigh_ = c;
        state_ = State::Checksum2;
        break;
      case State::Checksum2: {
        state_ = State::Idle;
        const int hi = digit(checksumHigh_), lo = digit(c);
        // A bad digit is -1, so both are tested before they are combined.
        const bool ok = hi >= 0 && lo >= 0 && (hi << 4 | lo) == sum_;
        // Length wins over the checksum: an overlong packet is reported as TooLong even if its sum
        // is wrong.
        if (tooLong_) out.push_back({Incoming::Kind::TooLong, {}});
        else out.push_back({ok ? Incoming::Kind::Packet : Incoming::Kind::BadPacket, std::move(payload_)});
        // A moved-from string has unspecified contents, so it is emptied explicitly.
        payload_.clear();
        tooLong_ = false;
        break;
      }
    }
  }
}

std::string framePacket(std::string_view payload) {
  std::string body;
  body.reserve(payload.size() + 4);
  for (const char c : payload) {
    if (c == '#' || c == '$' || c == kEscape || c == '*') {
      body += kEscape;
      body += static_cast<char>(c ^ kEscapeXor);
    } else {
      body += c;
    }
  }
  // Summed after escaping, modulo 256, as feed() does. "OK" gives 0x4F + 0x4B = 0x9A, framed as
  // `$OK#9a`.
  std::uint8_t sum = 0;
  for (const char c : body) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  return fmt::format("${}#{:02x}", body, sum);
}

std::string toHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 0xF];
  }
  return s;
}

std::string toHex(std::string_view text) {
  return toHex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Empty input is valid and gives an empty vector, which differs from no value.
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::optional<std::uint32_t> parseHexNumber(std::string_view hex) {
  // Eight digits fill 32 bits, so the shift below cannot lose any. Leading zeros count towards the
  // eight.
  if (hex.empty() || hex.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : hex) {
    const int d = digit(c);
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(d);
  }
  return value;
}

// `bytes` may be at most 8: a larger count would shift a 64-bit value by 64 or more, which is
// undefined.
std::string hexLittleEndian(std::uint64_t value, unsigned bytes) {
  std::vector<std::uint8_t> b(bytes);
  for (unsigned i = 0; i < bytes; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return toHex(b);
}

}  // namespace vandrel::sim::gdb
