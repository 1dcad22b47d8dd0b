// The fixture every console test starts from: a fresh fake chip and the
// console in its state after reset.

#ifndef TESTS_CONSOLE_CONSOLE_FIXTURE_H
#define TESTS_CONSOLE_CONSOLE_FIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/console/fake_chip.h"
#include "utils/uartstdio.h"

// Host build only: puts the console's file-scope state back to reset.
extern "C" void UARTStdioTestReset(void);

namespace console_test {

class ConsoleTest : public ::testing::Test {
protected:
    FakeChip &chip = g_chip;

    void SetUp() override { Restart(); }

    // Power-on again: fresh chip, console in its reset state.
    void Restart() {
        chip.Reset();
        UARTStdioTestReset();
        chip.ClearCalls();
    }

    // The application's configuration: UART0, 115200 baud, 120 MHz.
    void Configure() {
        UARTStdioConfig(0, 115200, 120000000);
        chip.ClearCalls();
    }

    // Everything the console still has to send, FIFO and ring: the line runs
    // until the transmit FIFO stays empty.
    std::string Drain() { return chip.SendAll(); }

    // Every unread byte of the receive ring, taken.
    static std::string TakeRing() {
        std::string taken;
        while (UARTRxBytesAvail() > 0) taken.push_back(static_cast<char>(UARTgetc()));
        return taken;
    }

    // Queues text behind a full FIFO, so that it stays in the transmit ring.
    void QueueBehindFullFifo(const std::string &text, char cFiller = '~') {
        chip.FillTxFifo(cFiller);
        UARTwrite(text.data(), static_cast<uint32_t>(text.size()));
    }

    // Moves the transmit ring's read index to ui32Read (from an empty ring at
    // 0) and leaves it empty with the FIFO full of filler.
    void PlaceTxRing(uint32_t ui32Read) {
        QueueBehindFullFifo(std::string(ui32Read, 'p'));
        Drain();
        chip.FillTxFifo();
        chip.ClearCalls();
    }

    // Moves the receive ring's read index to ui32Read and leaves it empty.
    void PlaceRxRing(uint32_t ui32Read) {
        UARTEchoSet(false);
        for (uint32_t i = 0; i < ui32Read; i += 16) {
            chip.Receive(std::string(std::min<uint32_t>(16, ui32Read - i), 'p'));
            TakeRing();
        }
        UARTEchoSet(true);
        chip.ClearCalls();
    }
};

inline std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

}  // namespace console_test

#endif  // TESTS_CONSOLE_CONSOLE_FIXTURE_H
