//*****************************************************************************
// memory_loop.cpp - CPU-bound work on SRAM: 2,000 passes of a 4 KiB word
// copy followed by a table-driven CRC-32 of the copy.
//
// Built with BENCH_MPU set, the work runs under the MPU: 1 (flash and SRAM
// as two regions, every access inside them), or 2 (the same, and a 32-byte
// no-access region just below the copy, in the same 1 KiB block: the copy's
// first block is split between two rights).
//*****************************************************************************
#include "bench/images/bench_done.h"

#if BENCH_MPU
#include "driverlib/hw/hw_memory.h"
#include "driverlib/mpu.h"
#endif

namespace {
constexpr uint32_t kWords = 1024;
constexpr uint32_t kPasses = 2000;
constexpr uint32_t kCrcPolynomial = 0xEDB88320;  // CRC-32, reflected

uint32_t g_pui32Source[kWords];
#if BENCH_MPU == 2
constexpr uint32_t kGuardWords = 8;  // 32 bytes
alignas(1024) uint32_t g_pui32CopyArea[kGuardWords + kWords];
uint32_t *const g_pui32Copy = g_pui32CopyArea + kGuardWords;
#else
uint32_t g_pui32Copy[kWords];
#endif
uint32_t g_pui32CrcTable[256];

void SetUpMpu(void)
{
#if BENCH_MPU
    MPURegionSet(0, MEMORY_FLASH_BASE,
                 MPU_RGN_SIZE_1M | MPU_RGN_PERM_PRV_RO_USR_RO | MPU_RGN_PERM_EXEC | MPU_RGN_ENABLE);
    MPURegionSet(1, MEMORY_SRAM_BASE,
                 MPU_RGN_SIZE_256K | MPU_RGN_PERM_PRV_RW_USR_RW | MPU_RGN_PERM_NOEXEC | MPU_RGN_ENABLE);
#if BENCH_MPU == 2
    MPURegionSet(2, reinterpret_cast<uint32_t>(g_pui32CopyArea),
                 MPU_RGN_SIZE_32B | MPU_RGN_PERM_PRV_NO_USR_NO | MPU_RGN_PERM_NOEXEC | MPU_RGN_ENABLE);
#endif
    MPUEnable(MPU_CONFIG_NONE);
#endif
}
}  // namespace

extern "C" int main(void)
{
    SetUpMpu();
    for(uint32_t ui32N = 0; ui32N < 256; ui32N++)
    {
        uint32_t ui32C = ui32N;
        for(int iBit = 0; iBit < 8; iBit++)
        {
            ui32C = (ui32C & 1) ? (ui32C >> 1) ^ kCrcPolynomial : ui32C >> 1;
        }
        g_pui32CrcTable[ui32N] = ui32C;
    }
    uint32_t ui32Seed = 12345;
    for(uint32_t ui32I = 0; ui32I < kWords; ui32I++)
    {
        ui32Seed = ui32Seed * 1664525u + 1013904223u;
        g_pui32Source[ui32I] = ui32Seed;
    }

    uint32_t ui32Crc = 0;
    for(uint32_t ui32Pass = 0; ui32Pass < kPasses; ui32Pass++)
    {
        volatile uint32_t *pui32To = g_pui32Copy;  // volatile: a real copy, word by word
        for(uint32_t ui32I = 0; ui32I < kWords; ui32I++)
        {
            pui32To[ui32I] = g_pui32Source[ui32I];
        }
        ui32Crc = 0xFFFFFFFF;
        const uint8_t *pui8Byte = reinterpret_cast<const uint8_t *>(g_pui32Copy);
        for(uint32_t ui32I = 0; ui32I < 4 * kWords; ui32I++)
        {
            ui32Crc = g_pui32CrcTable[(ui32Crc ^ pui8Byte[ui32I]) & 0xFF] ^ (ui32Crc >> 8);
        }
        ui32Crc = ~ui32Crc;
        g_pui32Source[ui32Pass % kWords] ^= ui32Crc;
    }
    g_ui32BenchResult = ui32Crc;
    BenchDone();
}
