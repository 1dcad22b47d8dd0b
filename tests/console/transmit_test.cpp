// The transmit path: UARTwrite's line ends at the edge of a full ring, its
// FIFO fill and transmit interrupt, and what it does before configuration.

#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct LineEndCase {
    uint32_t ui32Held;     // bytes already in the ring
    std::string input;
    int iTaken;            // UARTwrite's result
    std::string stored;    // what the call added to the ring
};

class LineEnds : public ConsoleTest, public ::testing::WithParamInterface<LineEndCase> {};

TEST_P(LineEnds, EachLineFeedIsStoredAsCarriageReturnLineFeed) {
    const LineEndCase &c = GetParam();
    Configure();
    std::string held(c.ui32Held, 'h');
    QueueBehindFullFifo(held);

    EXPECT_EQ(UARTwrite(c.input.data(), static_cast<uint32_t>(c.input.size())), c.iTaken);
    EXPECT_EQ(UARTTxBytesFree(), 1024 - static_cast<int>(c.ui32Held + c.stored.size()));
    EXPECT_EQ(Drain(), std::string(16, '~') + held + c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEnds,
    ::testing::Values(LineEndCase{0, "AB\nC", 4, "AB\r\nC"},
                      LineEndCase{0, "\r\n", 2, "\r\r\n"},
                      LineEndCase{0, std::string("A\0B", 3), 3, std::string("A\0B", 3)},
                      LineEndCase{0, "\n\n", 2, "\r\n\r\n"},
                      // Room for one: the CR goes in, the LF and X do not.
                      LineEndCase{1022, "\nX", 0, "\r"},
                      // Room for two: A and the CR of the line feed.
                      LineEndCase{1021, "A\n", 1, "A\r"},
                      // Full: nothing at all.
                      LineEndCase{1023, "\n", 0, ""},
                      LineEndCase{1023, "abc", 0, ""},
                      // The first byte that does not fit ends the call.
                      LineEndCase{1020, "abcdef", 3, "abc"}));

TEST_F(ConsoleTest, WriteOfNothingOnAnEmptyRingCallsNoRoutine) {
    Configure();
    EXPECT_EQ(UARTwrite("x", 0), 0);
    EXPECT_THAT(chip.calls, IsEmpty());
}

TEST_F(ConsoleTest, WriteOfNothingStillStartsBytesAlreadyQueued) {
    Configure();
    QueueBehindFullFifo("0123456789ABCDEFGHIJ");
    chip.EmptyTxFifoQuietly();
    chip.ClearCalls();

    EXPECT_EQ(UARTwrite("x", 0), 0);
    EXPECT_EQ(chip.txFifo.size(), 16u);
    EXPECT_EQ(UARTTxBytesFree(), 1024 - 4);
    EXPECT_EQ(chip.calls.back(), RomCall("UARTIntEnable", {kUart0Base, kIntTx}));
    EXPECT_EQ(Drain(), "0123456789ABCDEFGHIJ");
}

TEST_F(ConsoleTest, WriteFillsTheFifoAndThenTurnsTheTransmitInterruptOn) {
    Configure();
    EXPECT_EQ(UARTwrite("ab", 2), 2);
    // The appends with interrupts masked, then the fill, masked again; the
    // UART is asked for room only while a byte waits.
    EXPECT_THAT(chip.calls,
                ElementsAre(RomCall("IntMasterDisable", {}), RomCall("IntMasterEnable", {}),
                            RomCall("IntMasterDisable", {}),
                            RomCall("UARTSpaceAvail", {kUart0Base}),
                            RomCall("UARTCharPutNonBlocking", {kUart0Base, 'a'}),
                            RomCall("UARTSpaceAvail", {kUart0Base}),
                            RomCall("UARTCharPutNonBlocking", {kUart0Base, 'b'}),
                            RomCall("IntMasterEnable", {}),
                            RomCall("UARTIntEnable", {kUart0Base, kIntTx})));
    EXPECT_EQ(UARTTxBytesFree(), 1024) << "the fill emptied the ring";
    EXPECT_TRUE(chip.nvicEnabled[kUart0Int]);
    EXPECT_FALSE(chip.bMasterMasked);
}

TEST_F(ConsoleTest, FillWithNoRoomInTheFifoMasksAndUnmasksAndMovesNothing) {
    Configure();
    QueueBehindFullFifo("abc");
    chip.ClearCalls();
    EXPECT_EQ(UARTwrite("", 0), 0);
    EXPECT_THAT(chip.calls, ElementsAre(RomCall("IntMasterDisable", {}),
                                        RomCall("UARTSpaceAvail", {kUart0Base}),
                                        RomCall("IntMasterEnable", {}),
                                        RomCall("UARTIntEnable", {kUart0Base, kIntTx})));
    EXPECT_EQ(UARTTxBytesFree(), 1024 - 3);
}

// However long the text, the handler is shut out for 16 of its bytes at a
// time at most (32 ring bytes, were they all line feeds): a few microseconds,
// while a receive FIFO of 16 takes 1.39 ms to fill.
TEST_F(ConsoleTest, LongWriteMasksInterruptsForAtMostSixteenBytesAtATime) {
    for (const std::string &text : {std::string(100, 'r'), std::string(40, '\n')}) {
        SCOPED_TRACE(text.substr(0, 1) == "\n" ? "line feeds" : "letters");
        Restart();
        Configure();
        chip.FillTxFifo();
        std::vector<int> frees;  // free ring bytes at each mask and unmask
        chip.onCall = [&](const RomCall &call) {
            if (call.sName == "IntMasterDisable" || call.sName == "IntMasterEnable") {
                frees.push_back(UARTTxBytesFree());
            }
        };
        EXPECT_EQ(UARTwrite(text.data(), static_cast<uint32_t>(text.size())),
                  static_cast<int>(text.size()));
        chip.onCall = nullptr;

        ASSERT_EQ(frees.size() % 2, 0u);
        ASSERT_GE(frees.size(), 2 * (text.size() / 16 + 1));
        for (size_t i = 0; i < frees.size(); i += 2) {
            EXPECT_LE(frees[i] - frees[i + 1], text[0] == '\n' ? 32 : 16) << "run " << i / 2;
        }
    }
}

// Room that the handler frees while a long write is under way is used:
// interrupts are masked for each run of appends, not for the whole call.
TEST_F(ConsoleTest, LongWriteUsesRoomFreedDuringTheCall) {
    Configure();
    QueueBehindFullFifo(std::string(1000, 'h'));
    ASSERT_EQ(UARTTxBytesFree(), 24);
    chip.bLineRunning = true;
    std::string text(200, 'n');

    EXPECT_EQ(UARTwrite(text.data(), 200), 200);
    chip.bLineRunning = false;
    EXPECT_GT(chip.HandlerRuns(), 0u);
    EXPECT_EQ(Drain(), std::string(16, '~') + std::string(1000, 'h') + text);
}

// Before a port is configured there is no UART to hand the bytes to: the
// write takes nothing and calls no routine.
TEST_F(ConsoleTest, WriteBeforeConfigurationTakesNothingAndCallsNoRoutine) {
    for (const std::string text : {"", "abc", "\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(UARTwrite(text.data(), static_cast<uint32_t>(text.size())), 0);
    }
    UARTprintf("%d %s\n", 5, "five");
    EXPECT_THAT(chip.calls, IsEmpty());
    EXPECT_EQ(UARTTxBytesFree(), 1024);
}

}  // namespace
}  // namespace console_test
