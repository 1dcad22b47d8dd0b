//*****************************************************************************
// mpu_fault.cpp - A test image that sets up the MPU as protected firmware
// does, through the driver library: flash and the ROM read-only and
// executable, SRAM and the peripherals read-write and never executed, and a
// 1 KiB block of SRAM with no access at all. It then reads a word of that
// block: the MemManage handler records CFSR, MMFAR and the faulting
// instruction's address, clears CFSR and resumes after the instruction, and
// main says what it recorded on the console, 0.1 s after the MPU is on:
//   mpu: 8 regions
//   MemManage: CFSR 0x00000082 MMFAR 0x2000xxxx PC 0x0000xxxx
//*****************************************************************************

#include <stdint.h>

#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_memory.h"
#include "driverlib/hw/hw_nvic.h"
#include "driverlib/hwreg.h"
#include "driverlib/mpu.h"
#include "driverlib/sysctl.h"
#include "tests/images/uart0_pins.h"

extern "C" {
// The block no code may touch; region 4 covers it exactly.
alignas(1024) volatile uint32_t g_pui32Guarded[256];

volatile uint32_t g_ui32FaultCfsr;
volatile uint32_t g_ui32FaultMmfar;
volatile uint32_t g_ui32FaultPc;

// From the handler below, with the frame the fault stacked.
void MemManageRecord(uint32_t *pui32Frame)
{
    g_ui32FaultCfsr = HwRegRead(NVIC_BASE + NVIC_O_CFSR);
    g_ui32FaultMmfar = HwRegRead(NVIC_BASE + NVIC_O_MMFAR);
    g_ui32FaultPc = pui32Frame[6];
    HwRegWrite(NVIC_BASE + NVIC_O_CFSR, g_ui32FaultCfsr);  // write one to clear
    // On after the faulting instruction: 32 bits wide if its first halfword
    // says so (0b11101, 0b11110, 0b11111 in bits 15:11).
    const uint16_t ui16First = *reinterpret_cast<const uint16_t *>(pui32Frame[6]);
    pui32Frame[6] += (ui16First >> 11) >= 0x1D ? 4u : 2u;
}

// The stacked frame is on the stack the fault interrupted (EXC_RETURN bit 2).
__attribute__((naked)) void MemManageHandler(void)
{
    __asm volatile(
        "tst lr, #4\n\t"
        "ite eq\n\t"
        "mrseq r0, msp\n\t"
        "mrsne r0, psp\n\t"
        "b MemManageRecord\n\t");
}

int main(void)
{
    StartConsoleOnUart0();
    UARTprintf("mpu: %u regions\n", MPURegionCountGet());

    MPURegionSet(0, MEMORY_FLASH_BASE,
                 MPU_RGN_SIZE_1M | MPU_RGN_PERM_PRV_RO_USR_RO | MPU_RGN_PERM_EXEC | MPU_RGN_ENABLE);
    MPURegionSet(1, MEMORY_ROM_BASE,
                 MPU_RGN_SIZE_64K | MPU_RGN_PERM_PRV_RO_USR_RO | MPU_RGN_PERM_EXEC | MPU_RGN_ENABLE);
    MPURegionSet(2, MEMORY_SRAM_BASE,
                 MPU_RGN_SIZE_256K | MPU_RGN_PERM_PRV_RW_USR_RW | MPU_RGN_PERM_NOEXEC | MPU_RGN_ENABLE);
    MPURegionSet(3, MEMORY_PERIPH_BASE,
                 MPU_RGN_SIZE_512M | MPU_RGN_PERM_PRV_RW_USR_RW | MPU_RGN_PERM_NOEXEC | MPU_RGN_ENABLE);
    MPURegionSet(4, reinterpret_cast<uint32_t>(g_pui32Guarded),
                 MPU_RGN_SIZE_1K | MPU_RGN_PERM_PRV_NO_USR_NO | MPU_RGN_PERM_NOEXEC | MPU_RGN_ENABLE);
    HwRegWrite(NVIC_BASE + NVIC_O_SHCSR, HwRegRead(NVIC_BASE + NVIC_O_SHCSR) | NVIC_SHCSR_MEMFAULTENA);
    // No background: every access must fall in a region (the system
    // control space is always reachable).
    MPUEnable(MPU_CONFIG_NONE);
    // A tenth of a second under the MPU before the fault (three cycles a
    // pass): a snapshot can be taken in between.
    SysCtlDelay(kResetClockHz / 3u / 10u);

    (void)g_pui32Guarded[3];  // volatile: the load is made, and faults
    UARTprintf("MemManage: CFSR 0x%08x MMFAR 0x%08x PC 0x%08x\n", g_ui32FaultCfsr, g_ui32FaultMmfar, g_ui32FaultPc);
    for (;;)
    {
    }
}
}
