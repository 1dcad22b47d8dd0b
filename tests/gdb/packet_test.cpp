// The remote protocol's framing: packets in pieces, checksums, escapes, the
// interrupt byte and acknowledgements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/gdb/packet.h"

namespace vandrel::sim::gdb {
namespace {

using Kind = Incoming::Kind;

// One PacketReader takes the pieces in order, so a packet may begin in one string and end in the
// next. The events of every piece collect in one list.
std::vector<Incoming> feed(const std::vector<std::string>& pieces) {
  PacketReader reader;
  std::vector<Incoming> out;
  for (const std::string& p : pieces) reader.feed(p, out);
  return out;
}

TEST(PacketReader, TellsPacketsAcksInterruptsAndBadChecksumsApart) {
  struct Case {
    std::vector<std::string> pieces;
    Kind kind;
    std::string payload;
  };
  // A checksum is the low byte of the sum over the bytes as sent, before escapes are undone:
  // X0,1:}] adds up to 0x1f9, hence f9, and ] xor 0x20 gives the } of the payload. The run of
  // kPacketSize letters sums to a multiple of 256, hence 00.
  const std::vector<Case> cases{
      {{"$?#3f"}, Kind::Packet, "?"},
      {{"$g#6", "7"}, Kind::Packet, "g"},                            // split inside the checksum
      {{"+$qSupported:swbreak+#", "8B"}, Kind::Packet, "qSupported:swbreak+"},  // upper-case digits
      {{"$?#3e"}, Kind::BadPacket, "?"},
      {{"\x03"}, Kind::Interrupt, ""},
      {{"-"}, Kind::Nak, ""},
      {{"$X0,1:}]#f9"}, Kind::Packet, "X0,1:}"},  // }] is an escaped }
      {{"$m0,4", "$?#3f"}, Kind::Packet, "?"},      // a $ starts a new packet
      {{"$?#3$?#3f"}, Kind::Packet, "?"},           // even inside a checksum
      {{"$" + std::string(kPacketSize, 'a') + "#", "00"}, Kind::Packet, std::string(kPacketSize, 'a')},
      {{"$" + std::string(kPacketSize, 'a') + "b#00"}, Kind::TooLong, ""},
      {{"$" + std::string(kPacketSize, 'a'), "}#", "#00"}, Kind::TooLong, ""},  // an escaped # is not its end
  };
  for (const Case& c : cases) {
    const auto events = feed(c.pieces);
    ASSERT_FALSE(events.empty()) << c.pieces[0];
    // Just the last event is compared, so an acknowledgement ahead of a packet may yield an event
    // of its own.
    EXPECT_EQ(events.back().kind, c.kind) << c.pieces[0];
    EXPECT_EQ(events.back().payload, c.payload) << c.pieces[0];
  }
}

TEST(PacketReader, ReadsBackWhatFramingWrote) {
  // The NUL is added as a counted string, since a plain literal converted to std::string would end
  // at it.
  const std::string payload = std::string("a#b$c}d*e\x03", 10) + std::string(1, '\0');
  const std::string framed = framePacket(payload);
  EXPECT_EQ(framed.find_first_of("#", 1), framed.size() - 3) << "the only # is the checksum's";
  const auto events = feed({framed});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::Packet);
  EXPECT_EQ(events[0].payload, payload);
  // 0x4f + 0x4b = 0x9a.
  EXPECT_EQ(framePacket("OK"), "$OK#9a");
}

TEST(Hex, NumbersAndBytes) {
  EXPECT_EQ(parseHexNumber("20000100"), 0x20000100u);
  EXPECT_EQ(parseHexNumber("fFfF"), 0xFFFFu);
  EXPECT_FALSE(parseHexNumber(""));
  // Nine digits would not fit in 32 bits.
  EXPECT_FALSE(parseHexNumber("123456789"));
  EXPECT_FALSE(parseHexNumber("12g"));
  EXPECT_EQ(hexLittleEndian(0x12345678, 4), "78563412");
  EXPECT_EQ(fromHex("00ff7a"), (std::vector<std::uint8_t>{0x00, 0xFF, 0x7A}));
  EXPECT_FALSE(fromHex("abc"));
  EXPECT_FALSE(fromHex("zz"));
}

}  // namespace
}  // namespace vandrel::sim::gdb
