/*
 * Drives the system control space's registers by reading and writing them at their architectural
 * addresses, with no core or program running. Each test gets a fresh interrupt controller,
 * scheduler and register block, and checks a write either by reading a register back or by asking
 * the controller directly, since both work on the same state. The running exception and the
 * privilege level come from two plain variables, which a test sets before the access that should
 * see them.
 */
#include "sim/cpu/system_control_space.h"

#include <gtest/gtest.h>

namespace vandrel::sim {
namespace {

class Scs : public ::testing::Test {
 protected:
  // Tests pass absolute addresses while the block takes offsets from its base, so 0xE000ED04
  // arrives as 0xD04.
  std::uint32_t rd(std::uint32_t address) { return scs.read(address - SystemControlSpace::kBase); }
  void wr(std::uint32_t address, std::uint32_t value) { scs.write(address - SystemControlSpace::kBase, value); }

  Nvic nvic;
  Scheduler scheduler;
  unsigned current = 0;
  bool unprivileged = false;
  // The lambdas read the fixture's variables at each call, so a test can change them between
  // accesses. Members are constructed in declaration order, so this one stays below those it is
  // given.
  SystemControlSpace scs{nvic, scheduler, [this] { return current; }, [this] { return unprivileged; }};
};

TEST_F(Scs, ResetValues) {
  const struct {
    std::uint32_t address, value;
  } cases[] = {
      {0xE000ED00, 0x410FC241},  // CPUID
      {0xE000ED08, 0},           // VTOR
      {0xE000ED0C, 0xFA050000},  // AIRCR: VECTKEYSTAT, PRIGROUP 0
      {0xE000ED14, 0x200},       // CCR: STKALIGN
      {0xE000ED88, 0},           // CPACR
      {0xE000EF34, 0xC0000000},  // FPCCR: ASPEN, LSPEN
      {0xE000E004, 3},           // ICTR: 4 × 32 interrupt lines
      {0xE000E010, 0},           // SysTick CTRL: off
      {0xE000E01C, 39999},       // SysTick CALIB: 10 ms of the 4 MHz reference
  };
  for (const auto& c : cases) EXPECT_EQ(rd(c.address), c.value) << std::hex << c.address;
}

TEST_F(Scs, EnableAndPendingRegistersSetClearAndReadOneBitPerIrq) {
  wr(0xE000E100, 1u << 5);  // ISER0: IRQ 5 (UART0)
  // Each register covers 32 interrupts, so IRQ 33 is bit 1 of the second one.
  wr(0xE000E104, 1u << 1);  // ISER1: IRQ 33 (UART2)
  EXPECT_TRUE(nvic.enabled(Nvic::kFirstIrq + 5));
  EXPECT_TRUE(nvic.enabled(Nvic::kFirstIrq + 33));
  EXPECT_EQ(rd(0xE000E180), 1u << 5) << "ICER reads the enables too";
  wr(0xE000E180, 1u << 5);
  EXPECT_EQ(rd(0xE000E100), 0u);
  wr(0xE000E204, 1u << 1);  // ISPR1
  EXPECT_EQ(rd(0xE000E284), 1u << 1);
  // The field holds an exception number, not an IRQ number: IRQ 33 shows as 16 + 33 = 49. Its
  // enable from the ISER1 write above still stands.
  EXPECT_EQ(rd(0xE000ED04) >> 12 & 0x1FF, Nvic::kFirstIrq + 33u) << "ICSR.VECTPENDING";
  EXPECT_NE(rd(0xE000ED04) & (1u << 22), 0u) << "ICSR.ISRPENDING";
  wr(0xE000E284, 1u << 1);  // ICPR1
  EXPECT_EQ(rd(0xE000E204), 0u);
  wr(0xE000EF00, 7);  // STIR
  EXPECT_TRUE(nvic.pending(Nvic::kFirstIrq + 7));
  nvic.activate(Nvic::kFirstIrq + 7);
  EXPECT_EQ(rd(0xE000E300), 1u << 7) << "IABR";
  wr(0xE000E300, 0);
  EXPECT_TRUE(nvic.active(Nvic::kFirstIrq + 7)) << "IABR is read-only";
}

TEST_F(Scs, PriorityRegistersKeepBits7To5) {
  // One byte per interrupt, the lowest for IRQ 4. Only IRQ 7's 0xFF has bits below bit 5, so it
  // alone changes, to 0xE0.
  wr(0xE000E404, 0xFFA04020);  // IPR1: IRQs 4..7
  EXPECT_EQ(rd(0xE000E404), 0xE0A04020u);
  EXPECT_EQ(nvic.priority(Nvic::kFirstIrq + 7), 0xE0);
  wr(0xE000ED20, 0x40200000);  // SHPR3: PendSV 0x20, SysTick 0x40
  EXPECT_EQ(nvic.priority(Nvic::kPendSv), 0x20);
  EXPECT_EQ(nvic.priority(Nvic::kSysTick), 0x40);
  EXPECT_EQ(rd(0xE000ED20), 0x40200000u);
}

TEST_F(Scs, AircrNeedsItsKey) {
  bool resetRequested = false;
  scs.onSystemResetRequest([&] { resetRequested = true; });
  wr(0xE000ED0C, 0x00000504);  // PRIGROUP 5 and SYSRESETREQ, without the key
  EXPECT_EQ(nvic.priorityGrouping(), 0u);
  EXPECT_FALSE(resetRequested);
  // The key is written as 0x05FA in the upper half but reads back as 0xFA05.
  wr(0xE000ED0C, 0x05FA0500);
  EXPECT_EQ(nvic.priorityGrouping(), 5u);
  EXPECT_EQ(rd(0xE000ED0C), 0xFA050500u);
  wr(0xE000ED0C, 0x05FA0004);
  EXPECT_TRUE(resetRequested);
}

TEST_F(Scs, IcsrShowsTheActiveExceptionAndPendsPendSv) {
  current = Nvic::kFirstIrq + 5;
  // The active exception is set in two places: `current` is what the block is told is running, and
  // the controller keeps its own active state.
  nvic.activate(current);
  EXPECT_EQ(rd(0xE000ED04) & 0x1FF, 21u);
  EXPECT_NE(rd(0xE000ED04) & (1u << 11), 0u) << "RETTOBASE: only one active";
  wr(0xE000ED04, 1u << 28);  // PENDSVSET
  EXPECT_TRUE(nvic.pending(Nvic::kPendSv));
  EXPECT_NE(rd(0xE000ED04) & (1u << 28), 0u);
  wr(0xE000ED04, 1u << 27);  // PENDSVCLR
  EXPECT_FALSE(nvic.pending(Nvic::kPendSv));
}

TEST_F(Scs, IcsrRettobaseSaysWhetherAReturnWouldReachThreadMode) {
  EXPECT_NE(rd(0xE000ED04) & (1u << 11), 0u) << "thread mode, nothing active";
  nvic.activate(Nvic::kFirstIrq + 1);
  nvic.activate(Nvic::kFirstIrq + 2);
  current = Nvic::kFirstIrq + 2;
  EXPECT_EQ(rd(0xE000ED04) & (1u << 11), 0u) << "IRQ 1 preempted, still active";
}

TEST_F(Scs, UnprivilegedAccessesHaveNoEffectButStirWhenCcrAllowsIt) {
  // (The bus keeps the block unmapped for unprivileged code, which then
  // bus-faults; these are the accesses that reach it before it is unmapped.)
  unprivileged = true;
  EXPECT_EQ(rd(0xE000ED00), 0u) << "CPUID";
  wr(0xE000ED08, 0x20000000);
  wr(0xE000EF00, 3);  // STIR
  EXPECT_FALSE(nvic.pending(Nvic::kFirstIrq + 3));
  // The CPUID read, the VTOR write and the STIR write.
  EXPECT_EQ(scs.refusedAccesses(), 3u);
  unprivileged = false;
  EXPECT_EQ(rd(0xE000ED08), 0u) << "VTOR unchanged";
  // CCR itself is written with privilege restored; 0x202 keeps the reset value's STKALIGN and adds
  // bit 1.
  wr(0xE000ED14, 0x202);  // CCR.USERSETMPEND
  unprivileged = true;
  EXPECT_TRUE(scs.unprivilegedMayAccess(0xF00, true));
  EXPECT_FALSE(scs.unprivilegedMayAccess(0xF00, false)) << "STIR is written, never read";
  EXPECT_FALSE(scs.unprivilegedMayAccess(0xD04, false)) << "ICSR";
  wr(0xE000EF00, 3);
  EXPECT_TRUE(nvic.pending(Nvic::kFirstIrq + 3));
  EXPECT_EQ(rd(0xE000ED04), 0u) << "ICSR: refused still";
  // Only the ICSR read adds to the count; the permitted STIR write and the `unprivilegedMayAccess`
  // queries do not.
  EXPECT_EQ(scs.refusedAccesses(), 4u);
}

TEST_F(Scs, FaultStatusIsWriteOneToClearAndTheFaultEnablesAreInShcsr) {
  scs.faults() = {0x00008200, 0x40000000, 0x50000000, 0};
  EXPECT_EQ(rd(0xE000ED38), 0x50000000u);  // BFAR
  // Clears bit 9 of 0x8200 and leaves bit 15, which was written as zero.
  wr(0xE000ED28, 0x00000200);
  EXPECT_EQ(rd(0xE000ED28), 0x00008000u);
  wr(0xE000ED2C, 0x40000000);
  EXPECT_EQ(rd(0xE000ED2C), 0u);
  wr(0xE000ED24, 1u << 17);  // SHCSR.BUSFAULTENA
  EXPECT_TRUE(nvic.enabled(Nvic::kBusFault));
  EXPECT_FALSE(nvic.enabled(Nvic::kUsageFault));
  EXPECT_EQ(rd(0xE000ED24), 1u << 17);
}

TEST_F(Scs, RegistersKeepOnlyTheirImplementedBits) {
  wr(0xE000ED88, 0xFFFFFFFF);
  EXPECT_EQ(rd(0xE000ED88), 0x00F00000u) << "CPACR: CP10 and CP11";
  // Clearing the low seven bits turns 0x1234 into 0x1200.
  wr(0xE000ED08, 0x20001234);
  EXPECT_EQ(rd(0xE000ED08), 0x20001200u) << "VTOR: 128-byte aligned";
  wr(0xE000ED14, 0);
  EXPECT_FALSE(scs.stackAlignment());
}

}  // namespace
}  // namespace vandrel::sim
