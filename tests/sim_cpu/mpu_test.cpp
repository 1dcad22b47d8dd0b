// The MPU's registers and its decision for one access, through the system
// control space at the architecture's addresses.
#include "sim/cpu/mpu.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/cpu/system_control_space.h"

namespace vandrel::sim {
namespace {

constexpr std::uint32_t kType = 0xE000ED90, kCtrl = 0xE000ED94, kRnr = 0xE000ED98, kRbar = 0xE000ED9C,
                        kRasr = 0xE000EDA0;
constexpr std::uint32_t kEnable = 1, kHfnmiena = 2, kPrivdefena = 4;

// RASR: AP, XN, SRD and SIZE (a region of 2^(SIZE + 1) bytes), enabled.
constexpr std::uint32_t rasr(std::uint32_t ap, bool xn, std::uint32_t size, std::uint32_t srd = 0) {
  return (xn ? 1u << 28 : 0) | ap << 24 | srd << 8 | size << 1 | 1;
}

struct RegionSetting {
  std::uint32_t region, base, rasr;
};

class MpuTest : public ::testing::Test {
 protected:
  std::uint32_t rd(std::uint32_t address) { return scs.read(address - SystemControlSpace::kBase); }
  void wr(std::uint32_t address, std::uint32_t value) { scs.write(address - SystemControlSpace::kBase, value); }
  // Each region through RBAR's VALID form, which selects it.
  void program(std::uint32_t ctrl, const std::vector<RegionSetting>& regions) {
    for (const RegionSetting& r : regions) {
      wr(kRbar, r.base | 1u << 4 | r.region);
      wr(kRasr, r.rasr);
    }
    wr(kCtrl, ctrl);
  }
  const Mpu& mpu() const { return scs.mpu(); }

  Nvic nvic;
  Scheduler scheduler;
  SystemControlSpace scs{nvic, scheduler, [] { return 0u; }};
};

TEST_F(MpuTest, RegistersAsTheArchitectureHasThem) {
  EXPECT_EQ(rd(kType), 0x800u) << "DREGION 8, one unified map";
  EXPECT_EQ(rd(kCtrl), 0u);
  wr(kType, 0);
  EXPECT_EQ(rd(kType), 0x800u) << "read-only";
  wr(kCtrl, 0xFFFFFFFF);
  EXPECT_EQ(rd(kCtrl), 7u) << "ENABLE, HFNMIENA, PRIVDEFENA";

  // RBAR's VALID form selects the region it names; reads give REGION and
  // VALID 0.
  wr(kRbar, 0x20000000 | 1u << 4 | 5);
  EXPECT_EQ(rd(kRnr), 5u);
  EXPECT_EQ(rd(kRbar), 0x20000005u);
  wr(kRasr, 0xFFFFFFFF);
  EXPECT_EQ(rd(kRasr), 0x173FFF3Fu) << "XN, AP, TEX, S, C, B, SRD, SIZE, ENABLE";
  // Without VALID a write goes to the region RNR selects.
  wr(kRnr, 2);
  wr(kRbar, 0x00001224 | 7);  // VALID (bit 4) clear
  EXPECT_EQ(rd(kRbar), 0x00001222u) << "ADDR is bits 31:5; REGION reads the selected one";
  wr(kRnr, 5);
  EXPECT_EQ(rd(kRbar), 0x20000005u) << "region 5 kept its base";

  // The alias pairs address the same two registers.
  for (const std::uint32_t alias : {0xE000EDA4u, 0xE000EDACu, 0xE000EDB4u}) {
    wr(alias, 0x00010000 | 1u << 4 | 3);
    wr(alias + 4, rasr(3, false, 15));
    EXPECT_EQ(rd(kRnr), 3u) << std::hex << alias;
    EXPECT_EQ(rd(kRbar), 0x00010003u) << std::hex << alias;
    EXPECT_EQ(rd(kRasr), rasr(3, false, 15)) << std::hex << alias;
    EXPECT_EQ(rd(alias), rd(kRbar)) << std::hex << alias;
  }
  wr(kRnr, 0xFF);
  EXPECT_EQ(rd(kRnr), 7u) << "three region bits";

  scs.reset();
  EXPECT_EQ(rd(kCtrl), 0u);
  EXPECT_EQ(rd(kRasr), 0u);
}

TEST_F(MpuTest, ChangesAreTold) {
  int changes = 0;
  scs.mpu().onChange([&] { ++changes; });
  wr(kRnr, 1);
  EXPECT_EQ(changes, 0) << "selecting a region changes nothing";
  wr(kRbar, 0x20000000);
  wr(kRasr, rasr(3, false, 9));
  wr(kCtrl, kEnable);
  EXPECT_EQ(changes, 3);
}

// Which region decides, and what its AP and XN allow.
TEST_F(MpuTest, RegionDecoding) {
  constexpr std::uint32_t kNone = 0, kPrivRw = 1, kPrivRwUserRo = 2, kFull = 3, kPrivRo = 5, kRo = 6;
  // The map the cases run on: SRAM readable and writable by all, never
  // executed; a 4 KiB window in it privileged read-only; a 1 KiB block with
  // its first and last 128-byte subregions disabled, no access elsewhere; a
  // 32-byte guard; flash read-only and executable; a 128-byte region whose
  // SRD is ignored.
  const std::vector<RegionSetting> map = {
      {0, 0x20000000, rasr(kFull, true, 17)},            // 256 KiB
      {1, 0x20001000, rasr(kPrivRo, true, 11)},          // 4 KiB
      {2, 0x00000000, rasr(kRo, false, 19)},             // 1 MiB
      {3, 0x20002000, rasr(kNone, true, 9, 0x81)},       // 1 KiB, subregions 0 and 7 off
      {4, 0x20004000, rasr(kNone, true, 6, 0xFF)},       // 128 bytes: SRD ignored
      {5, 0x20006000, rasr(kPrivRwUserRo, false, 12)},   // 8 KiB, executable
      {7, 0x20003000, rasr(kPrivRw, true, 4)},           // 32 bytes
  };
  const auto R = MemoryAccess::Read, W = MemoryAccess::Write, X = MemoryAccess::Fetch;
  const struct {
    std::uint32_t ctrl;
    std::uint32_t address;
    MemoryAccess access;
    bool privileged;
    bool allowed;
    const char* why;
  } cases[] = {
      {kEnable, 0x20000000, R, false, true, "region 0: full access"},
      {kEnable, 0x2003FFFC, W, false, true, "region 0's last word"},
      {kEnable, 0x20000000, X, true, false, "region 0 is XN"},
      {kEnable, 0x20001000, W, true, false, "region 1 over region 0: privileged read-only"},
      {kEnable, 0x20001FFF, R, true, true, "region 1's last byte"},
      {kEnable, 0x20001000, R, false, false, "region 1: none for unprivileged code"},
      {kEnable, 0x20002000, W, false, true, "subregion 0 of region 3 disabled: region 0 decides"},
      {kEnable, 0x20002080, R, true, false, "subregion 1 of region 3: no access"},
      {kEnable, 0x2000237F, R, true, false, "subregion 6's last byte"},
      {kEnable, 0x20002380, R, false, true, "subregion 7 disabled"},
      {kEnable, 0x20004000, R, true, false, "a 128-byte region ignores SRD"},
      {kEnable, 0x2000407F, W, true, false, "its last byte"},
      {kEnable, 0x20004080, W, true, true, "past it: region 0"},
      {kEnable, 0x2000301F, R, true, true, "the 32-byte region 7: privileged read-write"},
      {kEnable, 0x2000301F, R, false, false, "region 7: none unprivileged"},
      {kEnable, 0x20003020, W, false, true, "past region 7"},
      {kEnable, 0x00000100, X, false, true, "flash: read-only, executable"},
      {kEnable, 0x00000100, W, true, false, "flash: read-only for privileged code too"},
      {kEnable, 0x000FFFFF, R, false, true, "flash's last byte"},
      {kEnable, 0x00100000, R, true, false, "past every region, no PRIVDEFENA"},
      {kEnable, 0x20006000, X, false, true, "AP 2 lets unprivileged code read, so fetch"},
      {kEnable, 0x20006000, W, false, false, "AP 2: read-only unprivileged"},
      {kEnable, 0x20007FFC, W, true, true, "AP 2: read-write privileged"},
      {kEnable | kPrivdefena, 0x40000000, R, true, true, "background: the default map"},
      {kEnable | kPrivdefena, 0x40000000, W, false, false, "no background for unprivileged code"},
      {kEnable | kPrivdefena, 0x40000000, X, true, false, "the default map's XN"},
      {kEnable | kPrivdefena, 0x00100000, X, true, true, "the default map executes below the peripherals"},
      {kEnable | kPrivdefena, 0x20001000, W, true, false, "a region wins over the background"},
  };
  for (const auto& c : cases) {
    program(c.ctrl, map);
    EXPECT_EQ(mpu().allows(c.address, c.access, c.privileged), c.allowed)
        << c.why << " (0x" << std::hex << c.address << ")";
  }
}

TEST_F(MpuTest, FourGigabyteRegionAndUnusableSizes) {
  program(kEnable, {{0, 0x12345600, rasr(1, true, 31)}});
  EXPECT_TRUE(mpu().allows(0xFFFFFFF0, MemoryAccess::Write, true)) << "4 GiB: everything, base ignored";
  EXPECT_TRUE(mpu().allows(0, MemoryAccess::Read, true));
  EXPECT_FALSE(mpu().allows(0x20000000, MemoryAccess::Read, false));
  program(kEnable, {{0, 0x20000000, rasr(3, false, 3)}});
  EXPECT_FALSE(mpu().allows(0x20000000, MemoryAccess::Read, true)) << "SIZE below 4 holds nothing";
  wr(kRasr, rasr(3, false, 4) & ~1u);
  EXPECT_FALSE(mpu().allows(0x20000000, MemoryAccess::Read, true)) << "a region not enabled";
}

TEST_F(MpuTest, WhenTheMpuChecks) {
  EXPECT_FALSE(mpu().checks(false));
  wr(kCtrl, kEnable);
  EXPECT_TRUE(mpu().checks(false));
  EXPECT_FALSE(mpu().checks(true)) << "HardFault and NMI run on the default map";
  wr(kCtrl, kEnable | kHfnmiena);
  EXPECT_TRUE(mpu().checks(true));
  EXPECT_FALSE(Mpu::checked(0xE000ED28)) << "the system control space";
  EXPECT_FALSE(Mpu::checked(0xE0000000));
  EXPECT_FALSE(Mpu::checked(0xE00FFFFF));
  EXPECT_TRUE(Mpu::checked(0xE0100000));
  EXPECT_TRUE(Mpu::checked(0xDFFFFFFF));
}

// What the page protections are computed from: the rights every byte of a
// range has and those some byte has, apart where an edge inside separates
// different rights.
TEST_F(MpuTest, RightsOverARange) {
  program(kEnable, {{0, 0x20000000, rasr(3, true, 17)},
                    {1, 0x20000400, rasr(6, false, 4)},          // 32 bytes read-only, executable
                    {2, 0x20000800, rasr(3, true, 9, 0x01)}});   // its first subregion off: still region 0's rights
  using namespace rights;
  const auto over = [&](std::uint32_t begin, std::uint32_t end, bool privileged) {
    const Mpu::Span s = mpu().rightsOver(begin, end, privileged);
    return std::pair{int{s.everywhere}, int{s.somewhere}};
  };
  EXPECT_EQ(over(0x20000000, 0x20000400, false), std::pair(kRead | kWrite, kRead | kWrite));
  EXPECT_EQ(over(0x20000000, 0x20000800, false), std::pair(int{kRead}, int{kAll})) << "region 1 inside";
  EXPECT_EQ(over(0x20000400, 0x20000420, false), std::pair(kRead | kExecute, kRead | kExecute));
  EXPECT_EQ(over(0x20000800, 0x20000C00, true), std::pair(kRead | kWrite, kRead | kWrite))
      << "edges with the same rights on both sides";
  EXPECT_EQ(over(0x2003FC00, 0x20040400, true), std::pair(0, kRead | kWrite)) << "SRAM's region ends inside";
}

TEST_F(MpuTest, SnapshotKeepsEveryRegion) {
  program(kEnable | kPrivdefena, {{0, 0x20000000, rasr(3, true, 17)}, {6, 0x00000000, rasr(6, false, 19)}});
  wr(kRnr, 6);
  StateIo saver = StateIo::saver();
  scs.mpu().state(saver);
  scs.reset();
  StateIo loader = StateIo::loader(saver.take());
  scs.mpu().state(loader);
  EXPECT_TRUE(loader.atEnd());
  EXPECT_EQ(rd(kCtrl), kEnable | kPrivdefena);
  EXPECT_EQ(rd(kRnr), 6u);
  EXPECT_EQ(rd(kRasr), rasr(6, false, 19));
  wr(kRnr, 0);
  EXPECT_EQ(rd(kRbar), 0x20000000u);
  EXPECT_EQ(rd(kRasr), rasr(3, true, 17));
}

}  // namespace
}  // namespace vandrel::sim
