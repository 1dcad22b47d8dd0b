//*****************************************************************************
// mpu_switch.cpp - Privilege changes at interrupt rate: an unprivileged
// thread spins in a countdown loop while SysTick interrupts it every 10 us
// (160 cycles of the 16 MHz clock), and the privileged handler counts in a
// block of SRAM only privileged code may use. Built with BENCH_MPU set, the
// MPU holds that rule (so each entry and return changes what the running
// code may touch); without, the same code runs with the MPU off.
//*****************************************************************************
#include <stdint.h>

#include "bench/images/bench_done.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_memory.h"
#include "driverlib/hw/hw_nvic.h"
#include "driverlib/hwreg.h"
#include "driverlib/mpu.h"
#include "startup/handlers.h"

namespace {
constexpr uint32_t kTickCycles = 160;
constexpr uint32_t kThreadPasses = 200000000;

// The privileged block: 4 KiB, aligned to its size.
alignas(4096) volatile uint32_t g_pui32Kernel[1024];
}  // namespace

void SysTickHandler(void)
{
    g_pui32Kernel[0] = g_pui32Kernel[0] + 1;
}

extern "C" int main(void)
{
#if BENCH_MPU
    MPURegionSet(0, MEMORY_FLASH_BASE,
                 MPU_RGN_SIZE_1M | MPU_RGN_PERM_PRV_RO_USR_RO | MPU_RGN_PERM_EXEC | MPU_RGN_ENABLE);
    MPURegionSet(1, MEMORY_SRAM_BASE,
                 MPU_RGN_SIZE_256K | MPU_RGN_PERM_PRV_RW_USR_RW | MPU_RGN_PERM_NOEXEC | MPU_RGN_ENABLE);
    MPURegionSet(2, reinterpret_cast<uint32_t>(g_pui32Kernel),
                 MPU_RGN_SIZE_4K | MPU_RGN_PERM_PRV_RW_USR_NO | MPU_RGN_PERM_NOEXEC | MPU_RGN_ENABLE);
    MPUEnable(MPU_CONFIG_NONE);
#endif
    HwRegWrite(NVIC_BASE + NVIC_O_ST_LOAD, kTickCycles - 1);
    HwRegWrite(NVIC_BASE + NVIC_O_ST_VAL, 0);
    HwRegWrite(NVIC_BASE + NVIC_O_ST_CTRL, NVIC_ST_CTRL_ENABLE | NVIC_ST_CTRL_TICKINT | NVIC_ST_CTRL_CLKSOURCE);
    // Unprivileged from here on.
    __asm volatile("msr control, %0\n\tisb" : : "r"(1u) : "memory");
    // Not a countdown the simulator skips: the store keeps it a plain loop.
    for (volatile uint32_t ui32Pass = kThreadPasses; ui32Pass != 0; ui32Pass = ui32Pass - 1)
    {
    }
    g_ui32BenchResult = 1;
    BenchDone();
}
