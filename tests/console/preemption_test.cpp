// The handler preempting the main context between any two steps. Each test
// runs one scenario once for every point of the main context at which input
// can arrive, and checks that no byte is lost, doubled or reordered.

#include "tests/console/console_fixture.h"

namespace console_test {
namespace {

// True if text is an interleaving of a and b that keeps the order of each.
bool IsInterleaving(const std::string &text, const std::string &a, const std::string &b) {
    if (text.size() != a.size() + b.size()) return false;
    // reach[j]: the first i + j bytes of text interleave a[0, i) and b[0, j).
    std::vector<bool> reach(b.size() + 1, false);
    for (size_t i = 0; i <= a.size(); ++i) {
        for (size_t j = 0; j <= b.size(); ++j) {
            if (i == 0 && j == 0) {
                reach[0] = true;
                continue;
            }
            const char c = text[i + j - 1];
            const bool bFromA = i > 0 && reach[j] && a[i - 1] == c;
            const bool bFromB = j > 0 && reach[j - 1] && b[j - 1] == c;
            reach[j] = bFromA || bFromB;
        }
    }
    return reach[b.size()];
}

class Preemption : public ConsoleTest {
protected:
    // How many points a scenario passes through when nothing arrives.
    template <typename Scenario>
    uint64_t PointsOf(Scenario scenario) {
        Restart();
        Configure();
        uint64_t ui64Start = chip.Points();
        scenario();
        return chip.Points() - ui64Start;
    }
};

// Main-context output and the handler's echo share the ring and the FIFO.
// Echo arriving at any point of a main-context write lands between two whole
// appends, and a fill of the handler never splits the write's own fill: no
// byte is lost, sent twice or reordered.
struct WriteCase {
    const char *name;
    std::string queued;  // already in the ring, behind a full FIFO
    size_t fifoRoom;     // bytes the FIFO has room for when the write starts
    std::string text;    // what the write is given
    std::string sent;    // queued and text as they must leave, in order
};

void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

class EchoDuringAWrite : public Preemption, public ::testing::WithParamInterface<WriteCase> {
protected:
    void Prepare() {
        const WriteCase &c = GetParam();
        QueueBehindFullFifo(c.queued);
        for (size_t i = 0; i < c.fifoRoom; ++i) chip.txFifo.pop_front();
    }

    void Write() {
        const WriteCase &c = GetParam();
        EXPECT_EQ(UARTwrite(c.text.data(), static_cast<uint32_t>(c.text.size())),
                  static_cast<int>(c.text.size()));
    }
};

TEST_P(EchoDuringAWrite, LosesDoublesAndReordersNothing) {
    const WriteCase &c = GetParam();
    const std::string filler(FakeChip::kFifoDepth - c.fifoRoom, '~');
    Restart();
    Configure();
    Prepare();
    const uint64_t ui64Start = chip.Points();
    Write();
    // At least one point for each byte: the full test of its append, or the
    // room test of its fill.
    const uint64_t ui64Points = chip.Points() - ui64Start;
    ASSERT_GE(ui64Points, c.sent.size() - c.queued.size());

    for (uint64_t ui64At = 1; ui64At <= ui64Points; ++ui64At) {
        SCOPED_TRACE("input arrives at point " + std::to_string(ui64At));
        Restart();
        Configure();
        Prepare();
        chip.ReceiveAt(chip.Points() + ui64At, "xy\r");

        Write();
        ASSERT_GE(chip.HandlerRuns(), 1u);
        const std::string sent = Drain();
        ASSERT_EQ(sent.substr(0, filler.size()), filler);
        ASSERT_TRUE(IsInterleaving(sent.substr(filler.size()), c.sent, "xy\r\n\r"))
            << sent.substr(filler.size());
        ASSERT_EQ(TakeRing(), "xy\r");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EchoDuringAWrite,
    ::testing::Values(
        // Three runs of appends, with a line feed on each side of the first
        // run's end, so that the echo also lands between runs.
        WriteCase{"AppendsInRuns", "", 0, "ABCDEFGHIJKLMN\nO\nPQRSTUVWXYZ0123456789",
                  "ABCDEFGHIJKLMN\r\nO\r\nPQRSTUVWXYZ0123456789"},
        // The write's fill moves six queued bytes while the echo's fill wants
        // the FIFO too.
        WriteCase{"FillsTheFifo", "0123456789", 6, "AB", "0123456789AB"}),
    [](const auto &info) { return std::string(info.param.name); });

// A rub-out arriving while a reader takes the last byte: either the reader
// gets the byte and the rub-out finds nothing, or the rub-out withdraws it
// first and the reader gets the next one. Never both.
TEST_F(Preemption, RubOutDuringGetcWithdrawsTheByteOrNothing) {
    const uint64_t kGap = 400;
    const uint64_t ui64Points = PointsOf([&] {
        chip.Receive("a");
        chip.ReceiveAt(chip.Points() + kGap, "b");
        UARTgetc();
        UARTgetc();
    });

    for (uint64_t ui64At = 1; ui64At <= ui64Points; ++ui64At) {
        SCOPED_TRACE("rub-out arrives at point " + std::to_string(ui64At));
        Restart();
        Configure();
        chip.Receive("a");
        Drain();
        const uint64_t ui64Start = chip.Points();
        chip.ReceiveAt(ui64Start + ui64At, "\b");
        chip.ReceiveAt(ui64Start + ui64At + kGap, "b");

        const unsigned char ucFirst = UARTgetc();
        if (ucFirst == 'a') {
            // The rub-out came too late to withdraw anything.
            ASSERT_EQ(UARTgetc(), 'b');
            ASSERT_EQ(Drain(), "b");
        } else {
            ASSERT_EQ(ucFirst, 'b');
            ASSERT_EQ(Drain(), "\b \bb");
        }
        ASSERT_EQ(UARTRxBytesAvail(), 0);
    }
}

TEST_F(Preemption, RubOutDuringGetsWithdrawsTheByteOrNothing) {
    const uint64_t kGap = 400;
    const uint64_t ui64Points = PointsOf([&] {
        char buffer[8];
        chip.Receive("a");
        chip.ReceiveAt(chip.Points() + kGap, "b\r");
        UARTgets(buffer, sizeof buffer);
    });

    for (uint64_t ui64At = 1; ui64At <= ui64Points; ++ui64At) {
        SCOPED_TRACE("rub-out arrives at point " + std::to_string(ui64At));
        Restart();
        Configure();
        chip.Receive("a");
        Drain();
        const uint64_t ui64Start = chip.Points();
        chip.ReceiveAt(ui64Start + ui64At, "\b");
        chip.ReceiveAt(ui64Start + ui64At + kGap, "b\r");

        char buffer[8];
        const int iCount = UARTgets(buffer, sizeof buffer);
        const std::string line(buffer, static_cast<size_t>(iCount));
        if (line == "ab") {
            ASSERT_EQ(Drain(), "b\r\n\r");
        } else {
            ASSERT_EQ(line, "b");
            ASSERT_EQ(Drain(), "\b \bb\r\n\r");
        }
        ASSERT_EQ(UARTRxBytesAvail(), 0);
    }
}

// A caller that keeps the console's interrupt masked, at the interrupt
// controller or for the whole processor, keeps it masked through a console
// call: the handler does not run during the call, however eager, and the mask
// is as the caller left it afterwards.
struct CallerMask {
    const char *name;
    bool bAtController;  // the port's interrupt disabled; else PRIMASK set
};

void PrintTo(const CallerMask &c, std::ostream *os) { *os << c.name; }

class CallerMasked : public ConsoleTest, public ::testing::WithParamInterface<CallerMask> {
protected:
    void Mask(bool bOn) {
        if (GetParam().bAtController) {
            chip.nvicEnabled[kUart0Int] = !bOn;
        } else {
            chip.bMasterMasked = bOn;
        }
    }

    void ExpectStillMasked() {
        EXPECT_EQ(chip.nvicEnabled[kUart0Int], !GetParam().bAtController);
        EXPECT_EQ(chip.bMasterMasked, !GetParam().bAtController);
    }
};

// With the transmit interrupt on and the line sending, a handler let in
// during the write would move bytes on and make room for more than 1023.
TEST_P(CallerMasked, WriteTakes1023Bytes) {
    Configure();
    chip.FillTxFifo();
    chip.ui32IntMask |= kIntTx;
    chip.bLineRunning = true;
    std::string text;
    for (int i = 0; i < 1100; ++i) text.push_back(static_cast<char>('a' + i % 26));

    Mask(true);
    const size_t ui32RunsBefore = chip.HandlerRuns();
    EXPECT_EQ(UARTwrite(text.data(), static_cast<uint32_t>(text.size())), 1023);
    EXPECT_EQ(chip.HandlerRuns(), ui32RunsBefore);
    ExpectStillMasked();

    chip.bLineRunning = false;
    Mask(false);
    const std::string sent = chip.wire + Drain();
    ASSERT_GE(sent.size(), 16u);
    EXPECT_EQ(sent.substr(16), text.substr(0, 1023));
}

// A byte waits in the ring and another in the receive FIFO, its interrupt
// pending.
TEST_P(CallerMasked, GetcTakesTheByteAndLeavesTheMask) {
    Configure();
    UARTEchoSet(false);
    chip.Receive("g");
    Mask(true);
    chip.Receive("h");
    const size_t ui32RunsBefore = chip.HandlerRuns();

    EXPECT_EQ(UARTgetc(), 'g');
    EXPECT_EQ(chip.HandlerRuns(), ui32RunsBefore);
    ExpectStillMasked();

    Mask(false);
    chip.TakePendingInterrupt();
    EXPECT_EQ(UARTgetc(), 'h');
}

INSTANTIATE_TEST_SUITE_P(Masks, CallerMasked,
                         ::testing::Values(CallerMask{"PortAtTheController", true},
                                           CallerMask{"AllInterrupts", false}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace console_test
