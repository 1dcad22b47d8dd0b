/*
 * Stands in for the hardware in host tests: the driver's register reads and writes land in one
 * global object, which stores a word per address and logs the accesses in order. Tests preload and
 * inspect words through Set and Get, which bypass the log, so their own accesses do not mix with
 * the driver's. The query methods filter that log, and the stream operators format its entries for
 * failure messages. The interrupt mask and barrier count sit beside the log. As the state is
 * global, it has to be reset between tests.
 */
#include "tests/driverlib/reg_file.h"

#include <iomanip>

#include "driverlib/cpu.h"
#include "driverlib/hwreg.h"

RegFile g_sRegs;

static std::ostream &Hex(std::ostream &os, uint32_t ui32Value)
{
    return os << "0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0')
              << ui32Value << std::dec;
}

std::ostream &operator<<(std::ostream &os, const RegAccess &sAccess)
{
    os << (sAccess.eKind == RegAccess::kRead ? "read " : "write ");
    Hex(os, sAccess.ui32Addr) << " = ";
    return Hex(os, sAccess.ui32Value);
}

std::ostream &operator<<(std::ostream &os, const RegWrite &sWrite)
{
    Hex(os, sWrite.ui32Addr) << " <- ";
    return Hex(os, sWrite.ui32Value);
}

void RegFile::Reset()
{
    m_values.clear();
    m_log.clear();
    // A hook left installed would go on answering reads in the next test.
    m_fnHook = nullptr;
    m_ui32Primask = 0;
    m_ui32Barriers = 0;
}

uint32_t RegFile::Get(uint32_t ui32Addr) const
{
    auto it = m_values.find(ui32Addr);
    return it == m_values.end() ? 0 : it->second;
}

uint32_t RegFile::Read(uint32_t ui32Addr)
{
    std::optional<uint32_t> oValue;
    if (m_fnHook)
    {
        oValue = m_fnHook(ui32Addr);
    }
    // The optional's presence decides, not its value, so a hook can answer 0. The answer is logged
    // but not stored: a later Get still returns the old word.
    const uint32_t ui32Value = oValue ? *oValue : Get(ui32Addr);
    m_log.push_back({RegAccess::kRead, ui32Addr, ui32Value});
    return ui32Value;
}

void RegFile::Write(uint32_t ui32Addr, uint32_t ui32Value)
{
    // Plain storage without hardware side effects: a write-1-to-clear register simply keeps the
    // word written.
    m_values[ui32Addr] = ui32Value;
    m_log.push_back({RegAccess::kWrite, ui32Addr, ui32Value});
}

std::vector<RegWrite> RegFile::Writes() const
{
    std::vector<RegWrite> writes;
    for (const RegAccess &sAccess : m_log)
    {
        if (sAccess.eKind == RegAccess::kWrite)
        {
            writes.push_back({sAccess.ui32Addr, sAccess.ui32Value});
        }
    }
    return writes;
}

std::vector<uint32_t> RegFile::WritesTo(uint32_t ui32Addr) const
{
    std::vector<uint32_t> values;
    for (const RegAccess &sAccess : m_log)
    {
        if (sAccess.eKind == RegAccess::kWrite && sAccess.ui32Addr == ui32Addr)
        {
            values.push_back(sAccess.ui32Value);
        }
    }
    return values;
}

size_t RegFile::ReadsOf(uint32_t ui32Addr) const
{
    size_t n = 0;
    for (const RegAccess &sAccess : m_log)
    {
        n += sAccess.eKind == RegAccess::kRead && sAccess.ui32Addr == ui32Addr;
    }
    return n;
}

// The driver library's way to the hardware, in the host build.
uint32_t HwRegRead(uint32_t ui32Addr)
{
    return g_sRegs.Read(ui32Addr);
}

void HwRegWrite(uint32_t ui32Addr, uint32_t ui32Value)
{
    g_sRegs.Write(ui32Addr, ui32Value);
}

extern "C" uint32_t CPUcpsid(void)
{
    // Returning the mask from before the call lets the caller tell whether interrupts were already
    // off: a second call in a row returns 1.
    const uint32_t ui32Old = g_sRegs.m_ui32Primask;
    g_sRegs.m_ui32Primask = 1;
    return ui32Old;
}

extern "C" uint32_t CPUcpsie(void)
{
    const uint32_t ui32Old = g_sRegs.m_ui32Primask;
    g_sRegs.m_ui32Primask = 0;
    return ui32Old;
}

extern "C" void CPUbarrier(void)
{
    // Counted outside the log, so a barrier has no position among the writes.
    g_sRegs.m_ui32Barriers++;
}
