// Formatted output: every conversion, width and fill case, the UARTwrite
// calls a format makes, and a cross-check against the C library's snprintf
// wherever the two fill rules agree.

#include <climits>
#include <cstdio>
#include <functional>
#include <random>

#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The bytes a call of UARTprintf puts in the transmit ring (line feeds as
// CR LF).
class Printf : public ConsoleTest {
protected:
    std::string Output(const std::function<void()> &print) {
        Configure();
        print();
        return Drain();
    }

    // The UARTwrite calls a piece of output makes, each as the bytes it added
    // to the ring. With the ring never empty and the FIFO full, every call
    // ends in one fill, which asks the UART for room exactly once.
    std::vector<std::string> WriteCalls(const std::function<void()> &print) {
        Configure();
        QueueBehindFullFifo("S");
        // The first entry is the free space before any write. Each fill adds one, taken after its
        // write has appended; as the FIFO is full, the fill itself moves nothing and leaves the
        // count alone.
        std::vector<int> frees{UARTTxBytesFree()};
        chip.onCall = [&](const RomCall &call) {
            if (!call.bInHandler && call.sName == "UARTSpaceAvail") {
                frees.push_back(UARTTxBytesFree());
            }
        };
        print();
        // The hook refers to locals of this call and must not outlive them, nor record calls made
        // while draining.
        chip.onCall = nullptr;

        // Skips the 16 filler bytes of the full FIFO and the S behind them.
        std::string out = Drain().substr(17);
        std::vector<std::string> writes;
        size_t pos = 0;
        // The drop between neighbouring entries is the length of one write. For "%d%d" with 1 and
        // 2 the drops are 0, 1, 0, 1, which cut "12" into "", "1", "", "2".
        for (size_t i = 1; i < frees.size(); ++i) {
            size_t len = static_cast<size_t>(frees[i - 1] - frees[i]);
            writes.push_back(out.substr(pos, len));
            pos += len;
        }
        EXPECT_EQ(pos, out.size());
        return writes;
    }
};

struct FormatCase {
    const char *sCall;
    void (*pfnPrint)();
    std::string expected;
};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.sCall; }

// The arguments are used twice: as text that labels a failing case, and as a real call in a
// lambda. That lambda must convert to a plain function pointer, so it captures nothing and its
// arguments cannot be local variables.
#define FORMAT(expected, ...) \
    FormatCase { #__VA_ARGS__, [] { UARTprintf(__VA_ARGS__); }, expected }

// Fourteen is the largest fill that is written. "%15d" with 5 needs 14 and gets them, "%16d" with
// 5 needs 15 and gets none. A minus sign takes one place, so "%16d" with -1 is back at 14.
const std::string k14Spaces(14, ' ');

class Formats : public Printf, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(Formats, WriteExactlyTheseBytes) {
    EXPECT_EQ(Output(GetParam().pfnPrint), GetParam().expected);
}

// Zero fill goes between sign and digits, as in -0042; space fill goes before the sign. Strings
// are left-justified with spaces even if the width starts with 0, and %c and %% ignore the width.
// %X and %p give the same lower-case digits as %x. An unknown conversion writes ERROR and takes no
// argument, so in "a%qb%d" the 7 still reaches %d. It uses up one character only, so "%ld" leaves
// the d as text.
INSTANTIATE_TEST_SUITE_P(
    Table, Formats,
    ::testing::Values(
        FORMAT("0", "%d", 0),
        FORMAT("-42", "%d", -42),
        FORMAT("  -42", "%5d", -42),
        FORMAT("-0042", "%05d", -42),
        FORMAT("-5", "%2d", -5),
        FORMAT(" -5", "%3d", -5),
        FORMAT("-05", "%03d", -5),
        FORMAT("-000000042", "%010d", -42),
        FORMAT("123", "%2d", 123),
        FORMAT(k14Spaces + "5", "%15d", 5),
        FORMAT("5", "%16d", 5),
        FORMAT(k14Spaces + "-1", "%16d", -1),
        FORMAT("5", "%20d", 5),
        FORMAT("-2147483648", "%d", INT32_MIN),
        FORMAT("-1", "%d", 0xFFFFFFFFu),
        FORMAT("-7", "%i", -7),
        FORMAT("4294967295", "%u", 0xFFFFFFFFu),
        FORMAT("   7", "%4u", 7u),
        FORMAT("a5", "%x", 0xA5u),
        FORMAT("a5", "%X", 0xA5u),
        FORMAT("000000a5", "%08x", 0xA5u),
        FORMAT("a5", "%p", 0xA5u),
        FORMAT("A", "%c", 0x141),
        FORMAT("A", "%5c", 'A'),
        FORMAT("\r\n", "%c", 10),
        FORMAT("ab      ", "%8s", "ab"),
        FORMAT("ab      ", "%08s", "ab"),
        FORMAT("abcdef", "%3s", "abcdef"),
        FORMAT("   ", "%3s", ""),
        FORMAT("%", "%%"),
        FORMAT("%", "%5%"),
        FORMAT("ERROR", "%q"),
        FORMAT("aERRORb7", "a%qb%d", 7),
        FORMAT("ERROR5d", "%-5d", 3),
        FORMAT("ERRORd", "%ld", 3),
        FORMAT("abcERROR", "abc%"),
        FORMAT("ERROR", "%5"),
        FORMAT("", ""),
        // Around the grammar's corners.
        FORMAT("abcERROR", "abc%\0%d", 1),  // nothing after the terminator is read
        FORMAT("7", "%00d", 7),
        FORMAT("00007", "%005d", 7),
        FORMAT("         7", "%10d", 7),    // the 0 of 10 is a width digit
        FORMAT("0", "%x", 0u),
        FORMAT("ffffffff", "%x", 0xFFFFFFFFu),
        FORMAT("10000000", "%x", 0x10000000u),
        FORMAT("1000000000", "%u", 1000000000u),
        FORMAT("999999999", "%u", 999999999u),
        FORMAT("\r\n  ", "%3s", "\n"),  // the width counts bytes before the CR is added
        FORMAT(std::string(1, '\0'), "%c", 0),
        FORMAT("5", "%4294967297d", 5),      // width digits wrap modulo 2^32: 1
        FORMAT(" 5", "%4294967298d", 5),     // 2
        FORMAT("005", "%04294967299d", 5),   // 3, zero fill
        FORMAT("x=5, y=-3, s=hi, c=!", "x=%d, y=%i, s=%s, c=%c", 5, -3, "hi", '!'),
        // Fields wider than 16 bytes that still get fill come out whole.
        FORMAT(std::string(10, ' ') + "-123456789", "%20d", -123456789),
        FORMAT("-" + std::string(14, '0') + "2147483648", "%025d", INT32_MIN),
        FORMAT(k14Spaces + "-2147483648", "%25d", INT32_MIN),
        FORMAT(k14Spaces + "4294967295", "%24u", 0xFFFFFFFFu),
        FORMAT(std::string(14, '0') + "ffffffff", "%022x", 0xFFFFFFFFu),
        FORMAT(k14Spaces + "123", "%17d", 123),
        FORMAT("4294967295", "%025u", 0xFFFFFFFFu)));  // 15 fill: none

TEST_F(Printf, EmptyFormatCallsNoWrite) {
    Configure();
    // With a byte queued behind a full FIFO, even a write of no bytes would ask for room and
    // appear in the log.
    QueueBehindFullFifo("S");
    chip.ClearCalls();
    UARTprintf("");
    EXPECT_THAT(chip.calls, IsEmpty());
}

TEST_F(Printf, EveryLiteralRunAndFieldIsOneWrite) {
    // A format that starts with a conversion has an empty literal run before it, and that run is
    // written too. The end of the format adds no such write.
    EXPECT_THAT(WriteCalls([] { UARTprintf("%d%d", 1, 2); }), ElementsAre("", "1", "", "2"));
    EXPECT_THAT(WriteCalls([] { UARTprintf("  Duty Cycle: 25%% on PF2 and 75%% on PF3\n"); }),
                ElementsAre("  Duty Cycle: 25", "%", " on PF2 and 75", "%", " on PF3\r\n"));
    EXPECT_THAT(WriteCalls([] { UARTprintf("a%qb%d", 7); }), ElementsAre("a", "ERROR", "b", "7"));
    // Fill after a string goes out one space per write. The fill of a number belongs to the
    // number's own write, as the last case shows with 1 + 14 + 10 = 25 bytes at once.
    EXPECT_THAT(WriteCalls([] { UARTprintf("%4s|", "ab"); }),
                ElementsAre("", "ab", " ", " ", "|"));
    EXPECT_THAT(WriteCalls([] { UARTprintf("%s", ""); }), ElementsAre("", ""));
    EXPECT_THAT(WriteCalls([] { UARTprintf("%025d", INT32_MIN); }),
                ElementsAre("", "-" + std::string(14, '0') + "2147483648"));
}

TEST_F(Printf, OutputThatDoesNotFitIsDroppedAndLaterFieldsStillTried) {
    Configure();
    // The ring holds 1023 bytes, so 1020 leave room for three. On the full ring UARTTxBytesFree
    // still reports 1, as it counts the slot that is never filled.
    QueueBehindFullFifo(std::string(1020, 'h'));
    UARTprintf("%s%d", "abcdef", 7);  // "abc" fits; 7 finds the ring full
    EXPECT_EQ(UARTTxBytesFree(), 1);
    EXPECT_EQ(Drain(), std::string(16, '~') + std::string(1020, 'h') + "abc");
}

// ---- Cross-check against snprintf -----------------------------------------

std::string Reference(const char *format, auto value) {
    // Widths stop at 23 and texts at 12 characters, so 64 bytes are enough and n stays a valid
    // length. Cutting by n instead of at the first NUL keeps the byte of %c with 0.
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, format, value);
    std::string out(buffer, static_cast<size_t>(n));
    // The console sends every line feed as CR LF.
    std::string translated;
    for (char c : out) {
        if (c == '\n') translated.push_back('\r');
        translated.push_back(c);
    }
    return translated;
}

// Zero counts as one digit. Dividing the value needs no power of the base, which could overflow:
// 4294967295 in base 10 gives 10.
size_t Digits(uint32_t ui32Value, uint32_t ui32Base) {
    size_t digits = 1;
    while (ui32Value >= ui32Base) {
        ui32Value /= ui32Base;
        ++digits;
    }
    return digits;
}

TEST_F(Printf, AgreesWithSnprintfWhereTheFillRulesAgree) {
    Configure();
    // With a fixed seed, and a remainder in place of a library distribution, every run draws the
    // same formats and values.
    std::mt19937 random(20240601u);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    const uint32_t corners[] = {0u,          1u,          9u,          10u,         15u,
                                16u,         99u,         255u,        256u,        999999999u,
                                1000000000u, 0x0FFFFFFFu, 0x10000000u, 0x7FFFFFFFu, 0x80000000u,
                                0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    // Plain 32-bit draws are seldom short numbers, so one case shifts the draw right by 0 to 31
    // bits and another picks a corner.
    auto value = [&] {
        switch (pick(3)) {
            case 0: return corners[pick(sizeof corners / sizeof corners[0])];
            case 1: return static_cast<uint32_t>(random()) >> pick(32);  // any length
            default: return static_cast<uint32_t>(random());
        }
    };

    int compared = 0;
    for (int round = 0; round < 6000; ++round) {
        const char conversion = "diuxXcs"[pick(7)];
        const bool bWidth = pick(4) != 0;
        const uint32_t ui32Width = bWidth ? pick(24) : 0;
        const bool bNumeric = conversion != 'c' && conversion != 's';
        const bool bZero = bNumeric && bWidth && pick(2);
        std::string prefix = std::string("%") + (bZero ? "0" : "") +
                           (bWidth && ui32Width ? std::to_string(ui32Width) : "");
        const std::string ours = prefix + conversion;
        std::string expected;

        Drain();
        if (conversion == 's') {
            std::string text;
            for (uint32_t i = pick(13); i; --i) text.push_back(static_cast<char>(' ' + pick(95)));
            // Strings are left-justified here, with any number of spaces.
            expected = Reference(("%-" + prefix.substr(1) + "s").c_str(), text.c_str());
            UARTprintf(ours.c_str(), text.c_str());
        } else if (conversion == 'c') {
            // Width has no effect on %c: compare only where snprintf pads nothing.
            if (ui32Width > 1) continue;
            const int iChar = static_cast<int>(pick(256));
            expected = Reference(ours.c_str(), iChar);
            UARTprintf(ours.c_str(), iChar);
        } else {
            const uint32_t ui32Value = value();
            const bool bSigned = conversion == 'd' || conversion == 'i';
            const bool bNeg = bSigned && static_cast<int32_t>(ui32Value) < 0;
            // Unsigned subtraction also works for INT32_MIN: 0u - 0x80000000 is 2147483648, with
            // ten digits, whereas negating the int32_t would overflow.
            const uint32_t ui32Magnitude = bNeg ? 0u - ui32Value : ui32Value;
            const uint32_t ui32Base = (conversion == 'x' || conversion == 'X') ? 16 : 10;
            // Signed on purpose: width 2 with -123 gives 2 - 3 - 1 = -2. Unsigned, that would
            // become a huge fill and the round would be skipped.
            const int iFill = static_cast<int>(ui32Width) -
                              static_cast<int>(Digits(ui32Magnitude, ui32Base)) - (bNeg ? 1 : 0);
            // A field that needs 15 or more fill characters gets none here.
            if (iFill >= 15) continue;
            // The console prints %X in lower case, so snprintf is asked for %x.
            const std::string reference = prefix + (conversion == 'X' ? 'x' : conversion);
            if (bSigned) {
                expected = Reference(reference.c_str(), static_cast<int32_t>(ui32Value));
                UARTprintf(ours.c_str(), static_cast<int32_t>(ui32Value));
            } else {
                expected = Reference(reference.c_str(), ui32Value);
                UARTprintf(ours.c_str(), ui32Value);
            }
        }
        ASSERT_EQ(Drain(), expected) << "format " << ours;
        ++compared;
    }
    // Skipped rounds are not counted, so this fails if the skips leave too few comparisons.
    EXPECT_GT(compared, 4000);
}

}  // namespace
}  // namespace console_test
