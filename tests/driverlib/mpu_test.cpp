// MPU calls against the fake register file.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "driverlib/mpu.h"
#include "tests/driverlib/reg_file.h"

namespace {

constexpr uint32_t kType = 0xE000ED90, kCtrl = 0xE000ED94, kRnr = 0xE000ED98, kRbar = 0xE000ED9C,
                   kRasr = 0xE000EDA0;

using MpuTest = RegFileTest;

TEST_F(MpuTest, RegionsAreWrittenThroughRbarsValidFormAndRasr)
{
    // The RBAR word comes to 0x20004015: its VALID bit makes the low four bits select the region,
    // so no RNR write is expected. SIZE 13 means 2^(13+1) bytes, that is 16K.
    MPURegionSet(5, 0x20004000,
                 MPU_RGN_SIZE_16K | MPU_RGN_PERM_PRV_RW_USR_RO | MPU_RGN_PERM_NOEXEC | MPU_SUB_RGN_DISABLE_7 |
                     MPU_RGN_ENABLE);
    EXPECT_EQ(regs.Writes(), (std::vector<RegWrite>{
                                 {kRbar, 0x20004000 | 0x10 | 5},  // VALID, region 5
                                 {kRasr, 0x12008000 | 13 << 1 | 1},  // XN, AP 2, SRD 7, SIZE 13, ENABLE
                             }));
    EXPECT_EQ(regs.m_ui32Barriers, 1u) << "in effect on return";
}

TEST_F(MpuTest, EnableDisableAndCount)
{
    // The region count sits in bits 15 to 8 of TYPE, so 0x800 reads as 8.
    regs.Set(kType, 0x800);
    EXPECT_EQ(MPURegionCountGet(), 8u);
    MPUEnable(MPU_CONFIG_PRIV_DEFAULT | MPU_CONFIG_HARDFLT_NMI);
    EXPECT_EQ(regs.Get(kCtrl), 7u);
    // The result must be 1, not 7: the options replace those of the previous call, and the enable
    // bit is added to them.
    MPUEnable(MPU_CONFIG_NONE);
    EXPECT_EQ(regs.Get(kCtrl), 1u);
    MPUDisable();
    EXPECT_EQ(regs.Get(kCtrl), 0u);
    EXPECT_EQ(regs.m_ui32Barriers, 3u);
}

TEST_F(MpuTest, GetEnableAndDisableSelectTheRegionFirst)
{
    // The fake keeps one RBAR and one RASR whatever RNR holds, so region selection shows only in
    // the logged RNR writes, one for each of the three calls below.
    regs.Set(kRbar, 0x00010003);  // as read with region 3 selected: ADDR and REGION
    regs.Set(kRasr, 0x06000020);
    uint32_t ui32Addr = 0, ui32Flags = 0;
    MPURegionGet(3, &ui32Addr, &ui32Flags);
    EXPECT_EQ(ui32Addr, 0x00010000u);
    EXPECT_EQ(ui32Flags, 0x06000020u);
    MPURegionEnable(3);
    EXPECT_EQ(regs.Get(kRasr), 0x06000021u);
    MPURegionDisable(3);
    EXPECT_EQ(regs.Get(kRasr), 0x06000020u);
    EXPECT_EQ(regs.WritesTo(kRnr), (std::vector<uint32_t>{3, 3, 3}));
}

}  // namespace
