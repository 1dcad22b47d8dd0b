/*
 * Checks the interrupt controller's rules on a bare Nvic, with no core or program: each test sets
 * enables, priorities, levels and masks, then asks which exception would be served or whether one
 * would preempt. activate and deactivate play the part of exception entry and return, and their
 * order matters, since entry takes the pending state and return looks at the line again. Lower
 * priority values are more urgent throughout.
 */
#include "sim/cpu/nvic.h"

#include <gtest/gtest.h>

namespace vandrel::sim {
namespace {

// Most calls take exception numbers, where IRQ 0 is 16; setIrqLevel takes the bare line number.
constexpr unsigned irq(unsigned n) { return Nvic::kFirstIrq + n; }

// Only bits 7:5 of a priority count, so 0x1F acts as 0 and beats 0x20 despite its higher number.
// PendSV wins its tie because its exception number is below that of IRQ 0.
TEST(Nvic, ServesTheLowestPriorityValueFirstThenTheLowestNumber) {
  const struct {
    const char* name;
    std::vector<std::pair<unsigned, std::uint8_t>> pending;  // exception, priority
    unsigned want;
  } cases[] = {
      {"equal priorities: lowest number", {{irq(6), 0}, {irq(5), 0}, {irq(33), 0}}, irq(5)},
      {"a higher priority wins over a lower number", {{irq(1), 0x40}, {irq(9), 0x20}}, irq(9)},
      {"bits 4:0 are not implemented", {{irq(1), 0x1F}, {irq(0), 0x20}}, irq(1)},
      {"PendSV against an IRQ at equal priority", {{irq(0), 0x80}, {Nvic::kPendSv, 0x80}}, Nvic::kPendSv},
      {"NMI before everything", {{irq(0), 0}, {Nvic::kNmi, 0}}, Nvic::kNmi},
  };
  for (const auto& c : cases) {
    Nvic nvic;
    for (const auto& [e, p] : c.pending) {
      nvic.setEnabled(e, true);
      nvic.setPriority(e, p);
      nvic.setPending(e);
    }
    EXPECT_EQ(nvic.highestPending(), c.want) << c.name;
  }
}

TEST(Nvic, ADisabledIrqStaysPendingButIsNotServed) {
  Nvic nvic;
  nvic.setPending(irq(3));
  // 0 means that there is nothing to serve.
  EXPECT_EQ(nvic.highestPending(), 0u);
  EXPECT_TRUE(nvic.anyIrqPending());
  nvic.setEnabled(irq(3), true);
  EXPECT_EQ(nvic.highestPending(), irq(3));
}

TEST(Nvic, ALevelSensitiveLinePendsWhileHighAndAgainAtReturn) {
  Nvic nvic;
  const unsigned e = irq(5);
  nvic.setEnabled(e, true);
  nvic.setIrqLevel(5, true);
  EXPECT_TRUE(nvic.pending(e));
  nvic.clearPending(e);
  EXPECT_TRUE(nvic.pending(e)) << "ICPR does not clear an asserted line";
  nvic.activate(e);
  EXPECT_FALSE(nvic.pending(e)) << "entry takes the pending state";
  // The line was already high, so this is no new edge.
  nvic.setIrqLevel(5, true);
  EXPECT_FALSE(nvic.pending(e)) << "no new pending state while active";
  nvic.deactivate(e);
  EXPECT_TRUE(nvic.pending(e)) << "still high at the return";

  nvic.activate(e);
  nvic.setIrqLevel(5, false);
  nvic.deactivate(e);
  EXPECT_FALSE(nvic.pending(e)) << "lowered before the return";

  nvic.setIrqLevel(5, true);
  nvic.setIrqLevel(5, false);
  EXPECT_TRUE(nvic.pending(e)) << "a pulse is latched";
  // Works this time because the line is low again.
  nvic.clearPending(e);
  EXPECT_FALSE(nvic.pending(e));
}

TEST(Nvic, ExecutionPriorityComesFromActiveExceptionsAndTheMasks) {
  Nvic nvic;
  EXPECT_EQ(nvic.executionPriority(false, 0, false), Nvic::kThreadPriority);
  EXPECT_EQ(nvic.executionPriority(true, 0, false), 0);
  EXPECT_EQ(nvic.executionPriority(false, 0x40, false), 0x40);
  EXPECT_EQ(nvic.executionPriority(false, 0x1F, false), Nvic::kThreadPriority) << "BASEPRI bits 4:0 are not there";
  EXPECT_EQ(nvic.executionPriority(false, 0, true), -1);
  nvic.setPriority(irq(2), 0x60);
  nvic.activate(irq(2));
  // The more urgent of the two counts: 0x60 from the active IRQ, not 0x80 from BASEPRI.
  EXPECT_EQ(nvic.executionPriority(false, 0x80, false), 0x60);
  nvic.activate(Nvic::kHardFault);
  EXPECT_EQ(nvic.executionPriority(false, 0, false), -1);
  EXPECT_EQ(nvic.priority(Nvic::kHardFault), -1) << "fixed";
}

TEST(Nvic, PriorityGroupingDecidesPreemptionButNotTheOrderOfService) {
  Nvic nvic;
  nvic.setPriorityGrouping(5);  // group priority in bits 7:6, subpriority in bit 5
  nvic.setPriority(irq(0), 0x20);
  nvic.setPriority(irq(1), 0x00);
  nvic.activate(irq(0));
  // 0x20 & 0xC0 and 0x00 & 0xC0 are both 0. IRQ 1 is neither enabled nor pending: preempts
  // compares priorities only.
  EXPECT_FALSE(nvic.preempts(irq(1), nvic.executionPriority(false, 0, false)))
      << "0x00 and 0x20 are one group";
  nvic.setPriority(irq(2), 0x40);
  // All three implemented bits now form the group, so 0x00 preempts 0x20 and 0x40 does not.
  nvic.setPriorityGrouping(0);
  EXPECT_TRUE(nvic.preempts(irq(1), nvic.executionPriority(false, 0, false)));
  EXPECT_FALSE(nvic.preempts(irq(2), nvic.executionPriority(false, 0, false)));
}

}  // namespace
}  // namespace vandrel::sim
