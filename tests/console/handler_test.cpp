// The interrupt handler: what each received byte does to the receive ring and
// the terminal, the CR LF memory, and the transmit half.

#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::Contains;

// CR, LF and ESC all echo like this. The final CR goes out only if the receive ring has room for
// the byte; on a full ring the echo stops after CR LF.
const std::string kNewLine = "\r\n\r";  // how a line end echoes
const std::string kRubOut = "\b \b";

struct EchoCase {
    const char *name;
    std::string received;
    std::string ring;     // what the receive ring holds afterwards
    std::string sent;     // what the terminal receives
    bool bLastWasCR;      // shown by whether a following LF is swallowed
};

void PrintTo(const EchoCase &c, std::ostream *os) { *os << c.name; }

class EchoOn : public ConsoleTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoOn, ReceivedBytesAreStoredEchoedAndEdited) {
    const EchoCase &c = GetParam();
    Configure();
    chip.Receive(c.received);
    EXPECT_EQ(Drain(), c.sent);
    EXPECT_EQ(TakeRing(), c.ring);

    // This LF probes the CR memory. The ring was emptied just above, so it now holds this LF alone
    // or, if a CR was remembered, nothing.
    chip.Receive("\n");
    EXPECT_EQ(TakeRing(), c.bLastWasCR ? "" : "\n");
}

// In "\r\n" the swallowed LF clears the memory, so the probing LF is stored. In "x\r\b" the
// rub-out takes the CR out of the ring but not out of the memory, so the probe is still swallowed.
// ESC leaves the memory set, while an ordinary byte such as the x in "\rx\n" clears it. A rub-out
// on an empty ring echoes nothing: "ab\b\b\b" sends two rub-outs, not three.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, EchoOn,
    ::testing::Values(
        EchoCase{"Ordinary", "c", "c", "c", false},
        EchoCase{"Delete", "\x7f", "\x7f", "\x7f", false},
        EchoCase{"HighBytes", "\x80\xff", "\x80\xff", "\x80\xff", false},
        EchoCase{"Cr", "\r", "\r", kNewLine, true},
        EchoCase{"LfAlone", "\n", "\n", kNewLine, false},
        EchoCase{"CrLf", "\r\n", "\r", kNewLine, false},
        EchoCase{"Esc", "\x1b", "\x1b", kNewLine, false},
        EchoCase{"RubOut", "ab\b", "a", "ab" + kRubOut, false},
        EchoCase{"RubOutOnEmptyRing", "\b", "", "", false},
        EchoCase{"RubOutEverything", "ab\b\b\b", "", "ab" + kRubOut + kRubOut, false},
        EchoCase{"RubOutTakesALineEnd", "x\r\b", "x", "x" + kNewLine + kRubOut, true},
        EchoCase{"LfAfterCrAndOtherBytes", "\rx\n", "\rx", kNewLine + "x", false},
        EchoCase{"CrCrLf", "\r\r\n", "\r\r", kNewLine + kNewLine, false},
        EchoCase{"EscKeepsTheCrMemory", "\r\x1b", "\r\x1b", kNewLine + kNewLine, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The ring has 128 slots, so stepping back from index 0 must land on 127; a plain decrement would
// leave the ring. The q then reuses slot 127 and is the only byte held.
TEST_F(ConsoleTest, RubOutAtWriteIndexZeroStepsBackTo127) {
    Configure();
    PlaceRxRing(127);
    chip.Receive("z");  // stored in slot 127; the write index wraps to 0
    chip.Receive("\b");
    EXPECT_EQ(UARTRxBytesAvail(), 0);
    chip.Receive("q");
    EXPECT_EQ(Drain(), "z" + kRubOut + "q");
    EXPECT_EQ(TakeRing(), "q");
}

TEST_F(ConsoleTest, RubOutAfterTheReaderEmptiedTheRingDoesNothing) {
    Configure();
    chip.Receive("ab");
    TakeRing();
    Drain();
    chip.Receive("\b");
    EXPECT_EQ(Drain(), "");
    EXPECT_EQ(UARTRxBytesAvail(), 0);
}

// Echo off stores every byte as it came and leaves the CR memory as it was.
TEST_F(ConsoleTest, EchoOffStoresEverythingAndSendsNothing) {
    // Either state of the memory could be disturbed. If it is clear, the CR received with echo off
    // must not set it; if it is set, the LF behind that CR must not use it up.
    for (bool bCrBefore : {false, true}) {
        SCOPED_TRACE(bCrBefore);
        Restart();
        Configure();
        if (bCrBefore) chip.Receive("\r");
        TakeRing();
        Drain();

        UARTEchoSet(false);
        chip.Receive("\r\n\b\x1b");
        EXPECT_EQ(Drain(), "");
        EXPECT_EQ(TakeRing(), "\r\n\b\x1b");

        UARTEchoSet(true);
        chip.Receive("\n");
        EXPECT_EQ(TakeRing(), bCrBefore ? "" : "\n");
    }
}

TEST_F(ConsoleTest, FullReceiveRingDropsInputButLineEndsStillEcho) {
    Configure();
    UARTEchoSet(false);
    // This sends 8 * 16 = 128 bytes, one more than the ring holds, so the last is dropped.
    for (int i = 0; i < 8; ++i) chip.Receive(std::string(16, 'f'));
    ASSERT_EQ(UARTRxBytesAvail(), 127);
    UARTEchoSet(true);

    chip.Receive("o");
    EXPECT_EQ(Drain(), "") << "an ordinary byte is neither stored nor echoed";
    chip.Receive("\r");
    EXPECT_EQ(Drain(), "\r\n") << "CR LF, without the final CR";
    EXPECT_EQ(UARTRxBytesAvail(), 127);

    EXPECT_EQ(TakeRing(), std::string(127, 'f'));
    // The ring is empty again by now, so only the CR memory can keep this LF out.
    chip.Receive("\n");
    EXPECT_EQ(UARTRxBytesAvail(), 0) << "the dropped CR still swallows the LF";
}

// The upper bits must go before the comparison with CR, not just before storing: 0x0F0D still has
// to echo as a line end.
TEST_F(ConsoleTest, UpperBitsOfTheReceivedValueAreIgnored) {
    Configure();
    chip.ReceiveValue(0xFFFFFF00u | 'A');
    chip.ReceiveValue(0x00000F00u | '\r');
    EXPECT_EQ(Drain(), "A" + kNewLine);
    EXPECT_EQ(TakeRing(), "A\r");
}

TEST_F(ConsoleTest, OnePassTakesAWholeBurst) {
    Configure();
    UARTEchoSet(false);
    chip.bMasterMasked = true;
    chip.Receive("0123456789abcdef");
    chip.ClearCalls();
    chip.bMasterMasked = false;
    chip.TakePendingInterrupt();
    EXPECT_EQ(chip.HandlerRuns(), 1u);
    EXPECT_EQ(TakeRing(), "0123456789abcdef");
}

// The handler clears exactly the sources it read, before doing anything.
TEST_F(ConsoleTest, HandlerClearsExactlyTheStatusItRead) {
    Configure();
    UARTEchoSet(false);
    chip.bMasterMasked = true;
    chip.Receive("ab");
    chip.ui32RawStatus |= 0x180;  // raised but not enabled: not read, not cleared
    // With the log emptied here, calls[0] is the first call the handler makes.
    chip.ClearCalls();
    chip.bMasterMasked = false;
    chip.TakePendingInterrupt();

    ASSERT_GE(chip.calls.size(), 2u);
    EXPECT_EQ(chip.calls[0], RomCall("UARTIntStatus", {kUart0Base, 1}));
    EXPECT_EQ(chip.calls[0].ui32Result, kIntRx | kIntRt);
    EXPECT_EQ(chip.calls[1], RomCall("UARTIntClear", {kUart0Base, kIntRx | kIntRt}));
    EXPECT_EQ(chip.ui32RawStatus, 0x180u);
}

// Source 0x80 is enabled, so it is reported and cleared, but neither half acts on it. ElementsAre
// compares the whole log, so one further logged call fails the test.
TEST_F(ConsoleTest, PassWithNoKnownSourceOnlyReadsAndClears) {
    Configure();
    chip.ui32IntMask |= 0x80;
    chip.ui32RawStatus = 0x80;
    chip.TakePendingInterrupt();
    EXPECT_THAT(chip.calls, ElementsAre(RomCall("UARTIntStatus", {kUart0Base, 1}),
                                        RomCall("UARTIntClear", {kUart0Base, 0x80})));
}

TEST_F(ConsoleTest, TransmitInterruptThatEmptiesTheRingTurnsItselfOff) {
    Configure();
    UARTwrite("0123456789abcdefXY", 18);  // 16 in the FIFO, 2 in the ring
    chip.ClearCalls();
    // Sending 14 of 16 leaves room for both ring bytes. The pass empties the ring, which is why
    // its last call is the disable.
    chip.Send(14);  // down to the trigger level: the interrupt fires

    ASSERT_EQ(chip.HandlerRuns(), 1u);
    EXPECT_EQ(chip.calls.back(), RomCall("UARTIntDisable", {kUart0Base, kIntTx}));
    EXPECT_EQ(chip.ui32IntMask & kIntTx, 0u);
    EXPECT_EQ(Drain(), "0123456789abcdefXY");
}

TEST_F(ConsoleTest, TransmitInterruptWithBytesLeftStaysOn) {
    Configure();
    // Of the 100 bytes, 16 go to the FIFO and 84 stay in the ring. The 14 places freed below take
    // at most 14 of them, so at least 70 still need the interrupt.
    std::string text(100, 't');
    UARTwrite(text.data(), 100);
    chip.ClearCalls();
    chip.Send(14);

    ASSERT_EQ(chip.HandlerRuns(), 1u);
    EXPECT_THAT(chip.calls, Not(Contains(RomCall("UARTIntDisable", {kUart0Base, kIntTx}))));
    EXPECT_NE(chip.ui32IntMask & kIntTx, 0u);
    EXPECT_EQ(Drain(), text);
}

TEST_F(ConsoleTest, TransmitInterruptOnAnEmptyRingMasksNothing) {
    Configure();
    chip.ui32IntMask |= kIntTx;
    chip.ui32RawStatus |= kIntTx;
    chip.TakePendingInterrupt();
    EXPECT_THAT(chip.calls, ElementsAre(RomCall("UARTIntStatus", {kUart0Base, 1}),
                                        RomCall("UARTIntClear", {kUart0Base, kIntTx}),
                                        RomCall("UARTIntDisable", {kUart0Base, kIntTx})));
}

// With echo off nothing is queued, yet the pass ends by enabling the interrupt. The next transmit
// interrupt finds the ring empty and turns it off, as the test above shows.
TEST_F(ConsoleTest, ReceiveInterruptAlwaysLeavesTheTransmitInterruptOn) {
    Configure();
    UARTEchoSet(false);
    chip.Receive("s");
    EXPECT_EQ(chip.calls.back(), RomCall("UARTIntEnable", {kUart0Base, kIntTx}));
    EXPECT_NE(chip.ui32IntMask & kIntTx, 0u);
}

}  // namespace
}  // namespace console_test
