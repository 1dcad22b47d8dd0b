// The fake chip: ROM routine tables, one UART, the interrupt controller.

#include "tests/console/fake_chip.h"

#include <gtest/gtest.h>

#include <iomanip>

#include "rom/rom.h"
#include "utils/uartstdio.h"

// The table of tables the console reads in the host build.
const tROMAPITable *g_psROMAPITable = nullptr;

// Each load and store of a console ring index calls this, in the host build.
extern "C" void (*g_pfnUARTStdioTestPoint)(void);

namespace console_test {

// Stands in for the hardware under the console: the console calls through the ROM tables below,
// and the routines read and change this one object. A routine goes through Routine(), which
// records the call, applies its effect and offers a point before and after it. At a point, due
// bytes arrive, the line may send one byte, and a pending interrupt runs UARTStdioIntHandler,
// whose own routine calls land in the same record. Tests also push events in directly with
// Receive, Send and SendAll. Reset() has to run before the console is used, since it installs the
// tables.
FakeChip g_chip;

void PrintTo(const RomCall &call, std::ostream *os) {
    *os << call.sName << '(';
    for (size_t i = 0; i < call.args.size(); ++i) {
        if (i) *os << ", ";
        // Small numbers stay decimal and larger ones turn to hex: interrupt 21 prints as 21, but a
        // clock of 120000000 as 0x7270e00.
        if (call.args[i] > 0xFFFF) {
            *os << "0x" << std::hex << call.args[i] << std::dec;
        } else {
            *os << call.args[i];
        }
    }
    *os << ')';
    if (call.bInHandler) *os << " [handler]";
}

namespace {

// One UART is modelled. Calls for another base are still recorded, but change nothing and report
// no data, no space and no status.
bool IsOurUart(uint32_t ui32Base) { return ui32Base == kUart0Base; }

// One routine call: a point before it takes effect, the record, the effect, a
// point after it.
template <typename Effect>
uint32_t Routine(const char *name, std::vector<uint32_t> args, Effect effect) {
    g_chip.Point();
    // Taken after the entry point, because a handler run there appends its own records first.
    size_t index = g_chip.calls.size();
    g_chip.Record(name, std::move(args));
    uint32_t ui32Result = effect();
    g_chip.Finish(g_chip.calls[index], ui32Result);
    // An interrupt that the effect has just made possible is taken here, before the caller gets
    // the result; enabling one whose raw status is already set is such a case.
    g_chip.Point();
    return ui32Result;
}

// ---- UART table (1) --------------------------------------------------------
void UARTFIFOLevelSet(uint32_t ui32Base, uint32_t ui32Tx, uint32_t ui32Rx) {
    Routine("UARTFIFOLevelSet", {ui32Base, ui32Tx, ui32Rx}, [&] {
        if (IsOurUart(ui32Base)) {
            g_chip.ui32TxLevel = ui32Tx;
            g_chip.ui32RxLevel = ui32Rx;
        }
        return 0u;
    });
}

void UARTConfigSetExpClk(uint32_t ui32Base, uint32_t ui32Clk, uint32_t ui32Baud,
                         uint32_t ui32Config) {
    Routine("UARTConfigSetExpClk", {ui32Base, ui32Clk, ui32Baud, ui32Config}, [&] {
        if (IsOurUart(ui32Base)) {
            g_chip.ui32Clock = ui32Clk;
            g_chip.ui32Baud = ui32Baud;
            g_chip.ui32Config = ui32Config;
        }
        return 0u;
    });
}

void UARTEnable(uint32_t ui32Base) {
    Routine("UARTEnable", {ui32Base}, [&] {
        if (IsOurUart(ui32Base)) g_chip.bUartEnabled = true;
        return 0u;
    });
}

bool UARTCharsAvail(uint32_t ui32Base) {
    return Routine("UARTCharsAvail", {ui32Base}, [&] {
        return static_cast<uint32_t>(IsOurUart(ui32Base) && !g_chip.rxFifo.empty());
    });
}

bool UARTSpaceAvail(uint32_t ui32Base) {
    return Routine("UARTSpaceAvail", {ui32Base}, [&] {
        return static_cast<uint32_t>(IsOurUart(ui32Base) &&
                                     g_chip.txFifo.size() < FakeChip::kFifoDepth);
    });
}

int32_t UARTCharGetNonBlocking(uint32_t ui32Base) {
    return static_cast<int32_t>(Routine("UARTCharGetNonBlocking", {ui32Base}, [&] {
        // All ones becomes -1 in the signed return type, which no 8-bit character can equal.
        if (!IsOurUart(ui32Base) || g_chip.rxFifo.empty()) return 0xFFFFFFFFu;
        uint32_t ui32Value = g_chip.rxFifo.front();
        g_chip.rxFifo.pop_front();
        // The pop may bring the level under the trigger, so the receive status has to be worked
        // out again.
        g_chip.UpdateRxStatus();
        return ui32Value;
    }));
}

bool UARTCharPutNonBlocking(uint32_t ui32Base, unsigned char ucData) {
    return Routine("UARTCharPutNonBlocking", {ui32Base, ucData}, [&] {
        // A full FIFO refuses the byte and returns 0; the caller still owns it and has to retry or
        // queue it.
        if (!IsOurUart(ui32Base) || g_chip.txFifo.size() >= FakeChip::kFifoDepth) return 0u;
        g_chip.txFifo.push_back(ucData);
        // Filling above the trigger level withdraws a pending transmit interrupt.
        if (g_chip.txFifo.size() > FakeChip::kTxTrigger) g_chip.ui32RawStatus &= ~kIntTx;
        return 1u;
    });
}

void UARTIntEnable(uint32_t ui32Base, uint32_t ui32Flags) {
    Routine("UARTIntEnable", {ui32Base, ui32Flags}, [&] {
        if (IsOurUart(ui32Base)) g_chip.ui32IntMask |= ui32Flags;
        return 0u;
    });
}

void UARTIntDisable(uint32_t ui32Base, uint32_t ui32Flags) {
    Routine("UARTIntDisable", {ui32Base, ui32Flags}, [&] {
        if (IsOurUart(ui32Base)) g_chip.ui32IntMask &= ~ui32Flags;
        return 0u;
    });
}

uint32_t UARTIntStatus(uint32_t ui32Base, bool bMasked) {
    return Routine("UARTIntStatus", {ui32Base, bMasked}, [&] {
        if (!IsOurUart(ui32Base)) return 0u;
        return bMasked ? (g_chip.ui32RawStatus & g_chip.ui32IntMask) : g_chip.ui32RawStatus;
    });
}

void UARTIntClear(uint32_t ui32Base, uint32_t ui32Flags) {
    Routine("UARTIntClear", {ui32Base, ui32Flags}, [&] {
        // Clears the raw status but leaves the FIFO alone. If it still holds two or more bytes,
        // kIntRx comes back with the next arrival or with a read that leaves at least two.
        if (IsOurUart(ui32Base)) g_chip.ui32RawStatus &= ~ui32Flags;
        return 0u;
    });
}

// ---- System-control table (13) ---------------------------------------------
bool SysCtlPeripheralPresent(uint32_t ui32Periph) {
    return Routine("SysCtlPeripheralPresent", {ui32Periph}, [&] {
        return static_cast<uint32_t>(g_chip.present.count(ui32Periph) != 0);
    });
}

void SysCtlPeripheralEnable(uint32_t ui32Periph) {
    Routine("SysCtlPeripheralEnable", {ui32Periph}, [&] {
        g_chip.clocked.insert(ui32Periph);
        return 0u;
    });
}

// ---- Interrupt-controller table (14) ---------------------------------------
void IntEnable(uint32_t ui32Int) {
    Routine("IntEnable", {ui32Int}, [&] {
        // at() throws for an interrupt number of 256 or more instead of writing past the array.
        g_chip.nvicEnabled.at(ui32Int) = true;
        return 0u;
    });
}

void IntDisable(uint32_t ui32Int) {
    Routine("IntDisable", {ui32Int}, [&] {
        g_chip.nvicEnabled.at(ui32Int) = false;
        return 0u;
    });
}

bool IntMasterEnable(void) {
    return Routine("IntMasterEnable", {}, [&] {
        bool bWasMasked = g_chip.bMasterMasked;
        g_chip.bMasterMasked = false;
        // Returns the masking found on entry, true for masked. The exit point then takes whatever
        // became pending in the meantime.
        return static_cast<uint32_t>(bWasMasked);
    });
}

bool IntMasterDisable(void) {
    return Routine("IntMasterDisable", {}, [&] {
        bool bWasMasked = g_chip.bMasterMasked;
        // The entry point was the last chance for an interrupt; from here on
        // TakePendingInterrupt() declines until the mask is lifted.
        g_chip.bMasterMasked = true;
        return static_cast<uint32_t>(bWasMasked);
    });
}

// The fake's tables, routine by routine: a fake whose signature differs from
// its slot's does not compile.
const tROMUARTTable g_sUARTTable = {
    .pfnUARTFIFOLevelSet = UARTFIFOLevelSet,
    .pfnUARTConfigSetExpClk = UARTConfigSetExpClk,
    .pfnUARTEnable = UARTEnable,
    .pfnUARTCharsAvail = UARTCharsAvail,
    .pfnUARTSpaceAvail = UARTSpaceAvail,
    .pfnUARTCharGetNonBlocking = UARTCharGetNonBlocking,
    .pfnUARTCharPutNonBlocking = UARTCharPutNonBlocking,
    .pfnUARTIntEnable = UARTIntEnable,
    .pfnUARTIntDisable = UARTIntDisable,
    .pfnUARTIntStatus = UARTIntStatus,
    .pfnUARTIntClear = UARTIntClear,
};

const tROMSysCtlTable g_sSysCtlTable = {
    .pfnSysCtlPeripheralPresent = SysCtlPeripheralPresent,
    .pfnSysCtlPeripheralEnable = SysCtlPeripheralEnable,
};

const tROMInterruptTable g_sInterruptTable = {
    .pfnIntEnable = IntEnable,
    .pfnIntMasterEnable = IntMasterEnable,
    .pfnIntMasterDisable = IntMasterDisable,
    .pfnIntDisable = IntDisable,
};

const tROMAPITable g_sAPITable = {
    .psUART = &g_sUARTTable,
    .psSysCtl = &g_sSysCtlTable,
    .psInterrupt = &g_sInterruptTable,
};

void IndexPoint(void) { g_chip.Point(); }

}  // namespace

void FakeChip::Reset() {
    *this = FakeChip{};
    // Has to follow the assignment, which empties every member, including onCall and the planned
    // arrivals. Tests therefore set those after Reset().
    present = {kUart0Periph, kUart1Periph, kUart2Periph};
    g_psROMAPITable = &g_sAPITable;
    g_pfnUARTStdioTestPoint = &IndexPoint;
}

std::vector<RomCall> FakeChip::MainCalls() const {
    std::vector<RomCall> result;
    for (const RomCall &call : calls) {
        if (!call.bInHandler) result.push_back(call);
    }
    return result;
}

RomCall &FakeChip::Record(const char *name, std::vector<uint32_t> args) {
    // The returned reference is good only until the next append, which may move the vector's
    // elements.
    RomCall &call = calls.emplace_back(name, std::move(args));
    call.bInHandler = bInHandler;
    return call;
}

void FakeChip::Finish(RomCall &call, uint32_t ui32Result) {
    call.ui32Result = ui32Result;
    if (onCall) {
        // A console query made from onCall touches ring indices and routines. With points off it
        // neither advances the count nor lets the handler run in the middle of the observation.
        bPointsOff = true;
        // Such queries append to calls and may move the record that call refers to, so the
        // callback gets its own copy.
        RomCall copy = call;
        onCall(copy);
        bPointsOff = false;
    }
}

void FakeChip::Point() {
    // Handler code has no points: it cannot preempt itself, and its steps do not shift the
    // numbering that ReceiveAt() relies on.
    if (bInHandler || bPointsOff) return;
    if (++ui64Points > ui64PointLimit) throw Stuck{};

    for (size_t i = 0; i < arrivals.size();) {
        // A point number already passed still counts as due, so a late ReceiveAt() is delivered at
        // the next point.
        if (arrivals[i].ui64Point <= ui64Points) {
            // Copied out because the erase destroys the element. The index then stays put, as the
            // next arrival has moved into this slot.
            std::string bytes = arrivals[i].bytes;
            arrivals.erase(arrivals.begin() + static_cast<std::ptrdiff_t>(i));
            Receive(bytes);
        } else {
            ++i;
        }
    }
    // Comes before the interrupt check, so a transmit interrupt raised by this byte can be taken
    // at the same point.
    if (bLineRunning) ShiftOne();
    TakePendingInterrupt();
}

void FakeChip::TakePendingInterrupt() {
    // Loops because one handler run may leave the line high. A handler that never clears its cause
    // runs 64 times and then fails the test instead of hanging it.
    for (int pass = 0; !bInHandler && !bMasterMasked && nvicEnabled[kUart0Int] &&
                       InterruptLineHigh();
         ++pass) {
        if (pass == 64) {
            ADD_FAILURE() << "the UART interrupt stays pending after 64 handler passes";
            return;
        }
        // Set before the handler starts, so that its routine calls are marked as handler calls and
        // their points return at once.
        bInHandler = true;
        ++ui32HandlerRuns;
        UARTStdioIntHandler();
        bInHandler = false;
    }
}

void FakeChip::UpdateRxStatus() {
    if (rxFifo.size() >= kRxTrigger) {
        ui32RawStatus |= kIntRx;
    } else {
        ui32RawStatus &= ~kIntRx;
    }
    // The time-out outlives the level interrupt: reading one of two bytes drops kIntRx, but kIntRt
    // stays until the FIFO is empty.
    if (rxFifo.empty()) ui32RawStatus &= ~kIntRt;
}

void FakeChip::PushRx(uint32_t ui32Value) {
    if (rxFifo.size() >= kFifoDepth) {
        // On overrun the new byte is lost and the 16 older ones are kept.
        ui32RawStatus |= kIntOe;
        return;
    }
    rxFifo.push_back(ui32Value);
    if (rxFifo.size() >= kRxTrigger) ui32RawStatus |= kIntRx;
}

void FakeChip::ReceiveValue(uint32_t ui32Value) {
    // Keeps the full 32-bit value, so a test can deliver status bits above the character, which
    // Receive() cannot.
    PushRx(ui32Value);
    // The line goes quiet after the frame: the receive time-out follows.
    if (!rxFifo.empty()) ui32RawStatus |= kIntRt;
    TakePendingInterrupt();
}

void FakeChip::Receive(const std::string &bytes) {
    for (char c : bytes) {
        // The cast avoids sign extension: a char of 0xE9 is stored as 0xE9, not 0xFFFFFFE9.
        PushRx(static_cast<uint8_t>(c));
        TakePendingInterrupt();
    }
    // With "abc" and a handler that empties the FIFO, 'a' raises nothing, 'b' reaches the trigger
    // of 2, and 'c' would stay behind without this time-out.
    if (!rxFifo.empty()) ui32RawStatus |= kIntRt;
    TakePendingInterrupt();
}

void FakeChip::ReceiveAt(uint64_t ui64Point, const std::string &bytes) {
    arrivals.push_back({ui64Point, bytes});
}

void FakeChip::ShiftOne() {
    if (txFifo.empty()) return;
    // The old size is needed to see the crossing: going from 3 to 2 raises kIntTx, from 2 to 1
    // does not. A FIFO that never held more than two bytes drains without an interrupt.
    size_t before = txFifo.size();
    wire.push_back(static_cast<char>(txFifo.front()));
    txFifo.pop_front();
    // An edge: the level falls from above the trigger to at or below it.
    if (before > kTxTrigger && txFifo.size() <= kTxTrigger) ui32RawStatus |= kIntTx;
}

void FakeChip::Send(size_t bytes) {
    // Emptiness is tested again each round, since the handler may have refilled the FIFO after the
    // previous byte.
    for (size_t i = 0; i < bytes && !txFifo.empty(); ++i) {
        ShiftOne();
        TakePendingInterrupt();
    }
}

std::string FakeChip::SendAll() {
    for (int guard = 0; !txFifo.empty(); ++guard) {
        // Bounds the loop in case the handler keeps refilling the FIFO; what was sent so far is
        // still returned.
        if (guard == 1'000'000) {
            ADD_FAILURE() << "the transmit FIFO never empties";
            break;
        }
        ShiftOne();
        TakePendingInterrupt();
    }
    std::string sent;
    // Leaves wire empty for the next call. The result includes bytes sent earlier by Send() or by
    // a running line.
    sent.swap(wire);
    return sent;
}

// Fills the FIFO directly, so no call is recorded and kIntTx is left as it was. Bytes already
// queued stay in front of the filler.
void FakeChip::FillTxFifo(char cFiller) {
    while (txFifo.size() < kFifoDepth) txFifo.push_back(static_cast<uint8_t>(cFiller));
}

}  // namespace console_test
