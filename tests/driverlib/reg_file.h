// A fake register file for the driver library's host build: every register
// is a word in a map (0 until written), every access is recorded in order,
// and a hook can answer reads of registers that the hardware changes on its
// own (a PLL lock, a UART flag).

#ifndef TESTS_DRIVERLIB_REG_FILE_H
#define TESTS_DRIVERLIB_REG_FILE_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

struct RegAccess {
    enum Kind { kRead, kWrite };
    Kind eKind;
    uint32_t ui32Addr;
    uint32_t ui32Value;
    bool operator==(const RegAccess &) const = default;
};
std::ostream &operator<<(std::ostream &os, const RegAccess &sAccess);

// A write, as the tests spell expected sequences.
struct RegWrite {
    uint32_t ui32Addr;
    uint32_t ui32Value;
    bool operator==(const RegWrite &) const = default;
};
std::ostream &operator<<(std::ostream &os, const RegWrite &sWrite);

class RegFile {
public:
    // Answers a read of ui32Addr, or leaves it to the stored value.
    using ReadHook = std::function<std::optional<uint32_t>(uint32_t ui32Addr)>;

    void Reset();
    void Set(uint32_t ui32Addr, uint32_t ui32Value) { m_values[ui32Addr] = ui32Value; }
    uint32_t Get(uint32_t ui32Addr) const;
    void OnRead(ReadHook fnHook) { m_fnHook = std::move(fnHook); }

    uint32_t Read(uint32_t ui32Addr);
    void Write(uint32_t ui32Addr, uint32_t ui32Value);

    const std::vector<RegAccess> &Log() const { return m_log; }
    std::vector<RegWrite> Writes() const;
    std::vector<uint32_t> WritesTo(uint32_t ui32Addr) const;
    size_t ReadsOf(uint32_t ui32Addr) const;
    void ClearLog() { m_log.clear(); }

    // The processor's PRIMASK, for the CPU primitives.
    uint32_t m_ui32Primask = 0;
    // How many times CPUbarrier ran.
    uint32_t m_ui32Barriers = 0;

private:
    std::map<uint32_t, uint32_t> m_values;
    std::vector<RegAccess> m_log;
    ReadHook m_fnHook;
};

// The one register file that HwRegRead/HwRegWrite reach.
extern RegFile g_sRegs;

// Base of every driver test: a fresh register file for each test.
class RegFileTest : public ::testing::Test {
protected:
    void SetUp() override { g_sRegs.Reset(); }
    RegFile &regs = g_sRegs;
};

#endif // TESTS_DRIVERLIB_REG_FILE_H
