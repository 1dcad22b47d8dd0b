// Port configuration, the flushes, the echo switch and the fill reports.

#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Checks the console's setup functions from two sides: the exact list of ROM calls they make, and
// the state they leave in the fake chip and the two rings. Configure() and SetUp() clear the call
// list, so a later expectation on chip.calls covers just the step under test. Ring contents are
// observed through the byte counts, Drain() for output and TakeRing() or UARTgetc() for input.
// Ports, flushes and echo values run as parameterised suites, the rest as single scenarios.
struct Port {
    uint32_t ui32PortNum;
    uint32_t ui32Base;
    uint32_t ui32Int;
    uint32_t ui32Periph;
};

class ConfigPorts : public ConsoleTest, public ::testing::WithParamInterface<Port> {};

TEST_P(ConfigPorts, BringsThePortUpInOrder) {
    const Port &port = GetParam();
    UARTStdioConfig(port.ui32PortNum, 115200, 120000000);

    // ElementsAre demands this order and no extra calls. The two IntMasterDisable/IntMasterEnable
    // pairs match what one flush of each ring produces. UART interrupts are all disabled before
    // 0x50 (kIntRx | kIntRt) is enabled, so no older mask bit survives, and the UART itself is
    // enabled last.
    EXPECT_THAT(chip.calls,
                ElementsAre(RomCall("SysCtlPeripheralPresent", {port.ui32Periph}),
                            RomCall("SysCtlPeripheralEnable", {port.ui32Periph}),
                            RomCall("UARTConfigSetExpClk", {port.ui32Base, 120000000, 115200, 0x60}),
                            RomCall("UARTFIFOLevelSet", {port.ui32Base, 0, 0}),
                            RomCall("IntMasterDisable", {}), RomCall("IntMasterEnable", {}),
                            RomCall("IntMasterDisable", {}), RomCall("IntMasterEnable", {}),
                            RomCall("UARTIntDisable", {port.ui32Base, 0xFFFFFFFF}),
                            RomCall("UARTIntEnable", {port.ui32Base, 0x50}),
                            RomCall("IntEnable", {port.ui32Int}),
                            RomCall("UARTEnable", {port.ui32Base})));
}

INSTANTIATE_TEST_SUITE_P(AllThree, ConfigPorts,
                         ::testing::Values(Port{0, kUart0Base, 21, kUart0Periph},
                                           Port{1, kUart1Base, 22, kUart1Periph},
                                           Port{2, kUart2Base, 49, kUart2Periph}));

TEST_F(ConsoleTest, ConfigurationSetsTheUartUpForTheConsole) {
    UARTStdioConfig(0, 115200, 120000000);
    EXPECT_TRUE(chip.bUartEnabled);
    EXPECT_EQ(chip.ui32Clock, 120000000u);
    EXPECT_EQ(chip.ui32Baud, 115200u);
    EXPECT_EQ(chip.ui32IntMask, kIntRx | kIntRt);
    EXPECT_TRUE(chip.nvicEnabled[kUart0Int]);
    EXPECT_FALSE(chip.bMasterMasked);
}

// Runs without Configure(): both counts must be right before any port is set up.
TEST_F(ConsoleTest, AfterResetNothingIsHeld) {
    EXPECT_EQ(UARTRxBytesAvail(), 0);
    EXPECT_EQ(UARTTxBytesFree(), 1024);
}

// The state a refused configuration must leave alone: port 0 configured,
// text queued, a byte received.
class RefusedConfig : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        Configure();
        QueueBehindFullFifo("queued");
        chip.Receive("r");
        // This drain also sends any echo of "r", so the second queueing leaves exactly the 6 bytes
        // of "queued" in the ring behind 16 filler bytes, with 'r' still unread.
        Drain();
        QueueBehindFullFifo("queued");
        chip.ClearCalls();
    }

    void ExpectPortZeroStillServes() {
        // The counts come first because the write and the drain below change them. A flush by the
        // refused call would show here as 1024 and 0.
        EXPECT_EQ(UARTTxBytesFree(), 1024 - 6);
        EXPECT_EQ(UARTRxBytesAvail(), 1);
        UARTwrite("!", 1);
        // Text beyond the 16 filler bytes reaches the wire only if the handler still refills the
        // FIFO, so this also proves port 0's interrupt path works.
        EXPECT_EQ(Drain(), "~~~~~~~~~~~~~~~~queued!");
        EXPECT_EQ(UARTgetc(), 'r');
    }
};

TEST_F(RefusedConfig, AbsentUartChangesNothing) {
    chip.present.erase(kUart1Periph);
    UARTStdioConfig(1, 9600, 16000000);
    EXPECT_THAT(chip.calls, ElementsAre(RomCall("SysCtlPeripheralPresent", {kUart1Periph})));
    ExpectPortZeroStillServes();
}

// Ports the console has no table entry for are refused before anything is
// looked up.
TEST_F(RefusedConfig, UnknownPortNumberTouchesNothing) {
    // 3 is the first number past the table, and the two large values would be negative if treated
    // as signed. The call list is not cleared between rounds, as it has to stay empty.
    for (uint32_t ui32Port : {3u, 4u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(ui32Port);
        UARTStdioConfig(ui32Port, 115200, 120000000);
        EXPECT_THAT(chip.calls, IsEmpty());
    }
    ExpectPortZeroStillServes();
}

TEST_F(ConsoleTest, AbsentUartLeavesTheConsoleUnconfigured) {
    chip.present.clear();
    UARTStdioConfig(0, 115200, 120000000);
    chip.ClearCalls();
    // With no port configured before the refusal, a write accepts nothing and makes no ROM call.
    EXPECT_EQ(UARTwrite("x", 1), 0);
    EXPECT_THAT(chip.calls, IsEmpty());
}

TEST_F(ConsoleTest, ReconfigurationEmptiesBothRingsAndKeepsTheEchoSetting) {
    Configure();
    UARTEchoSet(false);
    QueueBehindFullFifo("pending");
    chip.Receive("abc");
    ASSERT_EQ(UARTRxBytesAvail(), 3);
    // Forces the transmit bit on, so the mask check below shows that configuration really removes
    // it.
    chip.ui32IntMask |= kIntTx;

    Configure();
    EXPECT_EQ(UARTTxBytesFree(), 1024);
    EXPECT_EQ(UARTRxBytesAvail(), 0);
    EXPECT_EQ(chip.ui32IntMask, kIntRx | kIntRt);
    // What was already in the FIFO still goes out; the ring's text does not.
    EXPECT_EQ(Drain(), std::string(16, '~'));

    chip.Receive("z");
    EXPECT_EQ(Drain(), "") << "echo stays off";
    EXPECT_EQ(TakeRing(), "z");
}

// Both flushes mask all interrupts for the reset and give back the masking
// they found.
struct FlushCase {
    const char *name;
    void (*pfnFlush)();
    bool bMaskedBefore;
};

class Flushes : public ConsoleTest, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(Flushes, RestoreTheProcessorMaskTheyFound) {
    Configure();
    // Set directly rather than through a routine, so it leaves no record and the list below holds
    // the flush's calls alone.
    chip.bMasterMasked = GetParam().bMaskedBefore;
    GetParam().pfnFlush();
    EXPECT_EQ(chip.bMasterMasked, GetParam().bMaskedBefore);
    if (GetParam().bMaskedBefore) {
        // Already masked on entry: an IntMasterEnable here would unmask interrupts behind the
        // caller's back.
        EXPECT_THAT(chip.calls, ElementsAre(RomCall("IntMasterDisable", {})));
    } else {
        EXPECT_THAT(chip.calls,
                    ElementsAre(RomCall("IntMasterDisable", {}), RomCall("IntMasterEnable", {})));
    }
}

INSTANTIATE_TEST_SUITE_P(
    RxAndTx, Flushes,
    ::testing::Values(FlushCase{"RxUnmasked", [] { UARTFlushRx(); }, false},
                      FlushCase{"RxMasked", [] { UARTFlushRx(); }, true},
                      FlushCase{"TxUnmasked", [] { UARTFlushTx(true); }, false},
                      FlushCase{"TxMasked", [] { UARTFlushTx(true); }, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, FlushRxDropsUnreadInput) {
    Configure();
    chip.Receive("abc");
    UARTFlushRx();
    EXPECT_EQ(UARTRxBytesAvail(), 0);
    // A byte received after the flush must come out first, which shows that the ring still works
    // and not just that its count is 0.
    chip.Receive("d");
    EXPECT_EQ(UARTgetc(), 'd');
}

TEST_F(ConsoleTest, FlushTxDiscardKeepsWhatTheFifoHolds) {
    Configure();
    // Of the 19 bytes, 16 fill the FIFO and "XYZ" waits in the ring, so the discard loses just
    // those three.
    UARTwrite("0123456789abcdefXYZ", 19);
    UARTFlushTx(true);
    EXPECT_EQ(UARTTxBytesFree(), 1024);
    EXPECT_EQ(Drain(), "0123456789abcdef");
}

TEST_F(ConsoleTest, FlushTxWaitOnEmptyRingReturnsAtOnce) {
    Configure();
    UARTFlushTx(false);
    EXPECT_THAT(chip.calls, IsEmpty());
}

TEST_F(ConsoleTest, FlushTxWaitReturnsOnceTheHandlerHasEmptiedTheRing) {
    Configure();
    std::string text(300, 'w');
    QueueBehindFullFifo(text);
    // The wait needs a moving line: each point then sends a byte, and the transmit interrupt lets
    // the handler refill the FIFO. With the line stopped the ring could not empty, and the fake
    // would throw Stuck at its point limit.
    chip.bLineRunning = true;
    UARTFlushTx(false);
    chip.bLineRunning = false;
    EXPECT_EQ(UARTTxBytesFree(), 1024);
    // The ring is empty, not yet the FIFO: the last bytes are still to go.
    EXPECT_FALSE(chip.txFifo.empty());
    EXPECT_EQ(Drain(), std::string(16, '~') + text);
}

struct EchoCase {
    int iEnable;  // any non-zero value turns echo on
    const char *sEchoed;
};

class EchoSwitch : public ConsoleTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoSwitch, TurnsTheEchoOfReceivedBytesOnOrOff) {
    Configure();
    // Starting from the opposite setting makes a call that does nothing fail; for iEnable = 2 this
    // passes 0.
    UARTEchoSet(!GetParam().iEnable);  // start from the other setting
    UARTEchoSet(GetParam().iEnable);
    chip.Receive("k");
    EXPECT_EQ(Drain(), GetParam().sEchoed);
    EXPECT_EQ(TakeRing(), "k");
}

// The value 2 catches an implementation that compares with 1 or keeps just the lowest bit.
INSTANTIATE_TEST_SUITE_P(OnOff, EchoSwitch,
                         ::testing::Values(EchoCase{1, "k"}, EchoCase{2, "k"}, EchoCase{0, ""}));

}  // namespace
}  // namespace console_test
