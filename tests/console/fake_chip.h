// A host fake of the chip ROM routines the console calls, and of the one UART,
// the interrupt controller and the processor-wide interrupt mask behind them.
//
// Every routine call is recorded with its arguments. The fake runs
// UARTStdioIntHandler the way the chip would: whenever the UART's interrupt
// line is high (raw status & mask), the port's interrupt is enabled at the
// interrupt controller, processor interrupts are unmasked and the handler is
// not already running. It checks for that at "points" of the main context:
// the entry and the exit of every routine call, and every load or store of a
// console ring index. A test can make bytes arrive at any point, which places
// a preemption between any two steps of the code under test.

#ifndef TESTS_CONSOLE_FAKE_CHIP_H
#define TESTS_CONSOLE_FAKE_CHIP_H

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace console_test {

inline constexpr uint32_t kUart0Base = 0x4000C000u;
inline constexpr uint32_t kUart1Base = 0x4000D000u;
inline constexpr uint32_t kUart2Base = 0x4000E000u;
inline constexpr uint32_t kUart0Periph = 0xF0001800u;
inline constexpr uint32_t kUart1Periph = 0xF0001801u;
inline constexpr uint32_t kUart2Periph = 0xF0001802u;
inline constexpr uint32_t kUart0Int = 21u;

inline constexpr uint32_t kIntRx = 0x10u;
inline constexpr uint32_t kIntTx = 0x20u;
inline constexpr uint32_t kIntRt = 0x40u;
inline constexpr uint32_t kIntOe = 0x400u;

// One routine call as the ROM saw it.
struct RomCall {
    std::string sName;
    std::vector<uint32_t> args;
    bool bInHandler = false;  // made while the interrupt handler ran
    uint32_t ui32Result = 0;  // what the routine returned, 0 for none

    RomCall() = default;
    RomCall(std::string name, std::vector<uint32_t> callArgs)
        : sName(std::move(name)), args(std::move(callArgs)) {}

    // Two calls are the same call when routine and arguments agree.
    bool operator==(const RomCall &other) const {
        return sName == other.sName && args == other.args;
    }
};

void PrintTo(const RomCall &call, std::ostream *os);

class FakeChip {
public:
    // Thrown from a main-context point when the code under test has run for
    // far longer than any test needs: a wait that would never end.
    struct Stuck {};

    static constexpr size_t kFifoDepth = 16;
    // Transmit FIFO level at or below which the transmit interrupt fires.
    static constexpr size_t kTxTrigger = 2;
    // Receive FIFO level at or above which the receive interrupt is raised.
    static constexpr size_t kRxTrigger = 2;

    // Back to the state after reset, with the fake's table installed as the
    // chip's ROM table and UART0..UART2 present.
    void Reset();

    // ---- What the console did ------------------------------------------
    std::vector<RomCall> calls;
    std::vector<RomCall> MainCalls() const;  // those not made by the handler
    void ClearCalls() { calls.clear(); }
    size_t HandlerRuns() const { return ui32HandlerRuns; }

    // Called after every routine call, with its record; runs with points off,
    // so it may call console queries.
    std::function<void(const RomCall &)> onCall;

    // ---- The UART ------------------------------------------------------
    std::deque<uint8_t> txFifo;
    std::deque<uint32_t> rxFifo;  // received values as the data register gives them
    std::string wire;             // bytes the transmitter has sent
    uint32_t ui32IntMask = 0;     // IM
    uint32_t ui32RawStatus = 0;   // RIS
    bool bUartEnabled = false;
    uint32_t ui32Clock = 0, ui32Baud = 0, ui32Config = 0;
    uint32_t ui32TxLevel = 0xFF, ui32RxLevel = 0xFF;

    // ---- System control and interrupt controller -----------------------
    std::set<uint32_t> present;
    std::set<uint32_t> clocked;
    std::array<bool, 256> nvicEnabled{};
    bool bMasterMasked = false;

    // ---- Driving the chip ----------------------------------------------
    // Bytes arrive on the receive line, one after another; the interrupt is
    // taken whenever it may be. A full receive FIFO loses the byte (overrun).
    void Receive(const std::string &bytes);
    void ReceiveValue(uint32_t ui32Value);

    // The transmitter sends up to ui32Bytes bytes from the FIFO.
    void Send(size_t bytes);
    // The transmitter sends until the FIFO stays empty; returns what was
    // sent and forgets it.
    std::string SendAll();

    // The FIFO holds bytes from earlier output; nothing more fits.
    void FillTxFifo(char cFiller = '~');
    // The FIFO's bytes went out while nobody watched: empty, no interrupt.
    void EmptyTxFifoQuietly() { txFifo.clear(); }

    // When set, the transmitter sends one byte at every main-context point.
    bool bLineRunning = false;

    // Bytes that arrive once the main context has reached point ui64Point.
    void ReceiveAt(uint64_t ui64Point, const std::string &bytes);
    uint64_t Points() const { return ui64Points; }
    uint64_t ui64PointLimit = 20'000'000;

    // Takes the interrupt if it is pending and allowed; as the chip does
    // between two instructions of the main context.
    void TakePendingInterrupt();
    bool InterruptLineHigh() const { return (ui32RawStatus & ui32IntMask) != 0; }

    // ---- Used by the routines ------------------------------------------
    void Point();
    RomCall &Record(const char *name, std::vector<uint32_t> args);
    void Finish(RomCall &call, uint32_t ui32Result);
    void UpdateRxStatus();
    bool bInHandler = false;

private:
    struct Arrival {
        uint64_t ui64Point;
        std::string bytes;
    };

    void PushRx(uint32_t ui32Value);
    void ShiftOne();

    std::vector<Arrival> arrivals;
    uint64_t ui64Points = 0;
    size_t ui32HandlerRuns = 0;
    bool bPointsOff = false;
};

extern FakeChip g_chip;

}  // namespace console_test

#endif  // TESTS_CONSOLE_FAKE_CHIP_H
