// Line input: UARTgets, UARTgetc and UARTPeek on the receive ring.

#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

struct GetsCase {
    const char *name;
    bool bEcho;
    std::string received;  // all of it arrives before the call
    uint32_t ui32Len;
    int iResult;
    std::string buffer;     // the bytes stored, terminator included
    std::string left;       // what stays in the ring
};

void PrintTo(const GetsCase &c, std::ostream *os) { *os << c.name; }

class Gets : public ConsoleTest, public ::testing::WithParamInterface<GetsCase> {};

TEST_P(Gets, TakesOneLine) {
    const GetsCase &c = GetParam();
    Configure();
    UARTEchoSet(c.bEcho);
    chip.Receive(c.received);

    std::string buffer(32, '#');  // '#' marks bytes the call must not touch
    EXPECT_EQ(UARTgets(buffer.data(), c.ui32Len), c.iResult);
    EXPECT_EQ(buffer.substr(0, c.buffer.size()), c.buffer);
    // Everything past the expected bytes must still be '#'. For abcdefghi with a length of 8, the
    // call writes seven letters and the terminator; h and i leave the ring but never reach the
    // buffer.
    EXPECT_EQ(buffer.substr(c.buffer.size()), std::string(32 - c.buffer.size(), '#'));
    EXPECT_EQ(TakeRing(), c.left);
}

// Built by count, because appending the literal "\0" would append an empty C string and add
// nothing.
const std::string kEnd(1, '\0');

// The length limits what is stored, not what is taken: with a length of 1, abc and its CR all
// leave the ring and only the terminator is written. With echo on, the handler has edited "x\by\r"
// down to y and CR before the call reads it. With echo off, the backspace is data and counts,
// giving 3, and an LF behind a CR stays for the next call.
INSTANTIATE_TEST_SUITE_P(
    Lines, Gets,
    ::testing::Values(
        GetsCase{"Plain", true, "hello\r", 16, 5, "hello" + kEnd, ""},
        GetsCase{"LengthOne", true, "abc\r", 1, 0, kEnd, ""},
        GetsCase{"LongLineIsCut", true, "abcdefghi\r", 8, 7, "abcdefg" + kEnd, ""},
        GetsCase{"LineEndFirst", true, "\rxyz", 8, 0, kEnd, "xyz"},
        GetsCase{"EscEndsALine", true, "xy\x1b", 8, 2, "xy" + kEnd, ""},
        GetsCase{"LfEndsALine", true, "xy\n", 8, 2, "xy" + kEnd, ""},
        GetsCase{"LaterBytesStay", true, "one\rtwo", 8, 3, "one" + kEnd, "two"},
        GetsCase{"EchoOffCrLfIsTwoLineEnds", false, "x\r\n", 8, 1, "x" + kEnd, "\n"},
        GetsCase{"EchoOffKeepsTheBackspace", false, "x\by\r", 8, 3, "x\by" + kEnd, ""},
        GetsCase{"EchoOnRubOutBeforeTheCall", true, "x\by\r", 8, 1, "y" + kEnd, ""},
        GetsCase{"ExactFit", true, "abcdefg\r", 8, 7, "abcdefg" + kEnd, ""},
        // A length of 0 leaves no room even for the terminator: nothing is
        // stored, the line is still taken.
        GetsCase{"LengthZero", true, "abc\rq", 0, 0, "", "q"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, GetsAfterEchoOffCrLfReturnsAtOnceAtTheLf) {
    Configure();
    UARTEchoSet(false);
    chip.Receive("x\r\n");
    char buffer[8];
    EXPECT_EQ(UARTgets(buffer, sizeof buffer), 1);
    // The LF left behind ends an empty line, so the result is 0. With echo on, the handler would
    // have swallowed it and this call would wait.
    EXPECT_EQ(UARTgets(buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(UARTRxBytesAvail(), 0);
}

// Bytes are taken as they arrive, so a rub-out that comes after the reader
// took the byte finds the ring empty.
TEST_F(ConsoleTest, GetsWaitingTakesEachByteBeforeALaterRubOut) {
    Configure();
    uint64_t ui64Now = chip.Points();
    // The spacing matters: the reader has 450 points to take the x before the backspace arrives.
    chip.ReceiveAt(ui64Now + 50, "x");
    chip.ReceiveAt(ui64Now + 500, "\b");
    chip.ReceiveAt(ui64Now + 1000, "\r");

    char buffer[8];
    EXPECT_EQ(UARTgets(buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "x");
    EXPECT_EQ(Drain(), "x\r\n\r") << "the rub-out found nothing to rub out";
}

TEST_F(ConsoleTest, GetsWaitsForTheWholeLine) {
    Configure();
    uint64_t ui64Now = chip.Points();
    const char *pieces[] = {"wa", "it", "ing", "\r"};
    for (int i = 0; i < 4; ++i) chip.ReceiveAt(ui64Now + 100 * (i + 1), pieces[i]);

    char buffer[16];
    EXPECT_EQ(UARTgets(buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "waiting");
}

TEST_F(ConsoleTest, GetcReturnsEveryByteUnchanged) {
    Configure();
    // With echo on, the handler would swallow the LF after the CR and let the backspace rub out
    // the ESC, so fewer bytes would reach the reader.
    UARTEchoSet(false);
    const std::string received = "\r\n\x1b\b\x7f\x80\xff" + std::string(1, '\0') + "a";
    chip.Receive(received);
    for (char expected : received) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(expected)));
        // Where char is signed, '\xff' is -1 and would not equal the 255 that UARTgetc returns,
        // hence the cast.
        EXPECT_EQ(UARTgetc(), static_cast<unsigned char>(expected));
    }
    EXPECT_EQ(UARTRxBytesAvail(), 0);
}

TEST_F(ConsoleTest, GetcWaitsForAByte) {
    Configure();
    chip.ReceiveAt(chip.Points() + 200, "w");
    EXPECT_EQ(UARTgetc(), 'w');
}

struct PeekCase {
    const char *name;
    uint32_t ui32Read;     // where the ring's read index stands
    std::string received;  // echo on
    unsigned char ucChar;
    // Counted from the read index, so 0 is the byte UARTgetc would return next; -1 means absent.
    int iPosition;
};

void PrintTo(const PeekCase &c, std::ostream *os) { *os << c.name; }

class Peek : public ConsoleTest, public ::testing::WithParamInterface<PeekCase> {};

TEST_P(Peek, FindsTheFirstUnreadByte) {
    const PeekCase &c = GetParam();
    Configure();
    PlaceRxRing(c.ui32Read);
    chip.Receive(c.received);
    const int iAvail = UARTRxBytesAvail();

    EXPECT_EQ(UARTPeek(c.ucChar), c.iPosition);
    EXPECT_EQ(UARTRxBytesAvail(), iAvail) << "takes nothing";
}

// From read index 124, the digits 0 to 3 fill slots 124 to 127, and 4 and 5 go on in slots 0 and
// 1. Finding '5' gives 5, its distance from the read index, not its slot. A search for CR after
// "ab\n" fails although the echo contained CRs, because the ring keeps the LF as received.
INSTANTIATE_TEST_SUITE_P(
    Searches, Peek,
    ::testing::Values(PeekCase{"EmptyRing", 0, "", 'a', -1},
                      PeekCase{"NextByte", 0, "abc", 'a', 0},
                      PeekCase{"Later", 0, "abc", 'c', 2},
                      PeekCase{"FirstOfTwo", 0, "xyxy", 'y', 1},
                      PeekCase{"Absent", 0, "abc", 'z', -1},
                      PeekCase{"PastTheEndOfTheBuffer", 124, "0123456", '5', 5},
                      PeekCase{"HighByte", 0, "a\xe9", 0xE9, 1},
                      PeekCase{"LfLineEndIsNoCr", 0, "ab\n", '\r', -1},
                      PeekCase{"LfLineEnd", 0, "ab\n", '\n', 2},
                      PeekCase{"RubbedOutByteIsGone", 0, "ab\b", 'b', -1}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace console_test
