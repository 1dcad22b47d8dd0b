//*****************************************************************************
// mpu.cpp - The memory protection unit: regions, enable and disable.
//
// A region is written through RBAR's VALID form (which selects it) and
// RASR; reads and the enable bit go through RNR. Every change ends in a
// barrier, so that the accesses after the call see it (ARMv7-M B3.5: an MPU
// change takes effect after a DSB and an ISB).
//*****************************************************************************

#include "driverlib/mpu.h"

#include "driverlib/cpu.h"
#include "driverlib/hw/hw_memmap.h"
#include "driverlib/hw/hw_nvic.h"
#include "driverlib/hwreg.h"

static_assert(MPU_CONFIG_HARDFLT_NMI == NVIC_MPU_CTRL_HFNMIENA && MPU_CONFIG_PRIV_DEFAULT == NVIC_MPU_CTRL_PRIVDEFENA,
              "the configuration is MPU_CTRL's bits");
static_assert(MPU_RGN_SIZE_32B == (NVIC_MPU_SIZE_MIN << 1) && (MPU_RGN_SIZE_4G & ~NVIC_MPU_RASR_SIZE_M) == 0,
              "sizes are RASR.SIZE");
static_assert(MPU_RGN_PERM_PRV_RW_USR_RO == (NVIC_MPU_AP_PRIV_RW_RO << 24) && MPU_RGN_PERM_NOEXEC == NVIC_MPU_RASR_XN,
              "permissions are RASR.AP and XN");
static_assert(MPU_SUB_RGN_DISABLE_0 == (NVIC_MPU_RASR_SRD_M & -NVIC_MPU_RASR_SRD_M) && MPU_RGN_ENABLE == NVIC_MPU_RASR_ENABLE,
              "subregions are RASR.SRD");

void MPUEnable(uint32_t ui32MPUConfig)
{
    HwRegWrite(NVIC_BASE + NVIC_O_MPU_CTRL,
               NVIC_MPU_CTRL_ENABLE | (ui32MPUConfig & (NVIC_MPU_CTRL_HFNMIENA | NVIC_MPU_CTRL_PRIVDEFENA)));
    CPUbarrier();
}

void MPUDisable(void)
{
    HwRegWrite(NVIC_BASE + NVIC_O_MPU_CTRL, 0);
    CPUbarrier();
}

uint32_t MPURegionCountGet(void)
{
    return (HwRegRead(NVIC_BASE + NVIC_O_MPU_TYPE) & NVIC_MPU_TYPE_DREGION_M) >> 8;
}

void MPURegionSet(uint32_t ui32Region, uint32_t ui32Addr, uint32_t ui32Flags)
{
    HwRegWrite(NVIC_BASE + NVIC_O_MPU_RBAR,
               (ui32Addr & NVIC_MPU_RBAR_ADDR_M) | NVIC_MPU_RBAR_VALID | (ui32Region & NVIC_MPU_RBAR_REGION_M));
    HwRegWrite(NVIC_BASE + NVIC_O_MPU_RASR, ui32Flags);
    CPUbarrier();
}

void MPURegionGet(uint32_t ui32Region, uint32_t *pui32Addr, uint32_t *pui32Flags)
{
    HwRegWrite(NVIC_BASE + NVIC_O_MPU_RNR, ui32Region);
    *pui32Addr = HwRegRead(NVIC_BASE + NVIC_O_MPU_RBAR) & NVIC_MPU_RBAR_ADDR_M;
    *pui32Flags = HwRegRead(NVIC_BASE + NVIC_O_MPU_RASR);
}

void MPURegionEnable(uint32_t ui32Region)
{
    HwRegWrite(NVIC_BASE + NVIC_O_MPU_RNR, ui32Region);
    HwRegWrite(NVIC_BASE + NVIC_O_MPU_RASR, HwRegRead(NVIC_BASE + NVIC_O_MPU_RASR) | NVIC_MPU_RASR_ENABLE);
    CPUbarrier();
}

void MPURegionDisable(uint32_t ui32Region)
{
    HwRegWrite(NVIC_BASE + NVIC_O_MPU_RNR, ui32Region);
    HwRegWrite(NVIC_BASE + NVIC_O_MPU_RASR, HwRegRead(NVIC_BASE + NVIC_O_MPU_RASR) & ~NVIC_MPU_RASR_ENABLE);
    CPUbarrier();
}
