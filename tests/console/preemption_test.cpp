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

// Main-context output and the handler's echo append to the same ring. Echo
// arriving at any point of a main-context write lands between two whole
// appends.
TEST_F(Preemption, EchoDuringAWriteLosesDoublesAndReordersNothing) {
    const std::string text = "ABCDEFGH\nIJ";
    const std::string stored = "ABCDEFGH\r\nIJ";
    auto write = [&] {
        chip.FillTxFifo();  // keep the write's bytes in the ring
        EXPECT_EQ(UARTwrite(text.data(), static_cast<uint32_t>(text.size())),
                  static_cast<int>(text.size()));
    };
    const uint64_t ui64Points = PointsOf(write);
    ASSERT_GT(ui64Points, 2 * stored.size());

    for (uint64_t ui64At = 1; ui64At <= ui64Points; ++ui64At) {
        SCOPED_TRACE("input arrives at point " + std::to_string(ui64At));
        Restart();
        Configure();
        chip.ReceiveAt(chip.Points() + ui64At, "xy\r");

        write();
        ASSERT_GE(chip.HandlerRuns(), 1u);
        const std::string sent = Drain();
        ASSERT_EQ(sent.substr(0, 16), std::string(16, '~'));
        ASSERT_TRUE(IsInterleaving(sent.substr(16), stored, "xy\r\n\r")) << sent.substr(16);
        ASSERT_EQ(TakeRing(), "xy\r");
    }
}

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

}  // namespace
}  // namespace console_test
