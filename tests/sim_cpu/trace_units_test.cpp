// The ITM and the TPIU through their registers, as firmware sets up a trace
// for a probe's SWO pin, and the ITM from unprivileged code.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/cpu/itm.h"
#include "sim/cpu/tpiu.h"
#include "tests/sim_cpu/test_machine.h"

namespace vandrel::sim {
namespace {

using test::TestMachine;

constexpr std::uint32_t kTer = 0xE00, kTpr = 0xE40, kTcr = 0xE80, kLar = 0xFB0, kLsr = 0xFB4;
constexpr std::uint32_t kKey = 0xC5ACCE55;

class ItmRegisters : public ::testing::Test {
 protected:
  ItmRegisters() {
    itm.reset();
    itm.setSink([this](unsigned port, std::span<const std::uint8_t> bytes) {
      sent.emplace_back(port, std::string(bytes.begin(), bytes.end()));
    });
  }
  void enable(std::uint32_t ports) {
    itm.write(kLar, kKey);
    itm.write(kTcr, 1);  // ITMENA
    itm.write(kTer, ports);
  }
  bool trcena = true;
  bool unprivileged = false;
  Itm itm{[this] { return trcena; }, [this] { return unprivileged; }};
  std::vector<std::pair<unsigned, std::string>> sent;
};

TEST_F(ItmRegisters, LockedAtResetTheControlRegistersIgnoreWritesUntilTheKey) {
  EXPECT_EQ(itm.read(kLsr), 0x3u) << "SLI, SLK";
  itm.write(kTcr, 1);
  itm.write(kTer, 0xFF);
  EXPECT_EQ(itm.read(kTcr), 0u);
  EXPECT_EQ(itm.read(kTer), 0u);
  itm.write(kLar, kKey);
  EXPECT_EQ(itm.read(kLsr), 0x1u);
  itm.write(kTcr, 0x0001'0F1Fu | 1u << 23);  // every field, BUSY (read only) too
  itm.write(kTer, 0x8000'0001u);
  itm.write(kTpr, 0xFFu);
  EXPECT_EQ(itm.read(kTcr), 0x0001'0F1Fu);
  EXPECT_EQ(itm.read(kTer), 0x8000'0001u);
  EXPECT_EQ(itm.read(kTpr), 0xFu) << "one bit per eight ports";
  itm.write(kLar, 0);  // any other value locks again
  itm.write(kTer, 0);
  EXPECT_EQ(itm.read(kTer), 0x8000'0001u);
  EXPECT_EQ(itm.read(kLsr), 0x3u);
}

TEST_F(ItmRegisters, AStimulusWriteSendsItsLanesOnlyWithTrcenaItmenaAndTheTerBit) {
  itm.writeLanes(0, 'x', 0xFF);
  enable(0x8000'0001u);
  EXPECT_EQ(itm.read(0x000), 1u) << "FIFOREADY";
  itm.writeLanes(0, 'a', 0xFF);                     // a byte
  itm.writeLanes(0, 'b' << 16 | 'c' << 24, 0xFFFF'0000u);  // a halfword at +2
  itm.write(31 * 4, 0x64636261);                   // a word on port 31
  itm.writeLanes(4, 'y', 0xFF);                     // port 1: not enabled
  trcena = false;
  itm.writeLanes(0, 'z', 0xFF);
  trcena = true;
  itm.write(kTcr, 0);
  itm.writeLanes(0, 'z', 0xFF);
  const std::vector<std::pair<unsigned, std::string>> expected{{0, "a"}, {0, "bc"}, {31, "abcd"}};
  EXPECT_EQ(sent, expected);
}

TEST(TpiuRegisters, ReadAsTheCoresAtResetAndKeepTheSetUpWrites) {
  Tpiu tpiu;
  tpiu.reset();
  EXPECT_EQ(tpiu.read(0x000), 0xFu);    // SSPSR: 1 to 4 bits
  EXPECT_EQ(tpiu.read(0x004), 1u);      // CSPSR
  EXPECT_EQ(tpiu.read(0x0F0), 1u);      // SPPR: Manchester
  EXPECT_EQ(tpiu.read(0x304), 0x102u);  // FFCR: TrigIn, EnFCont
  EXPECT_EQ(tpiu.read(0x300), 0x8u);    // FFSR: FtNonStop
  EXPECT_EQ(tpiu.read(0xFC8), 0xCA1u);  // TYPE
  tpiu.write(0x004, 1);
  tpiu.write(0x010, 0xFFFF'0007u);
  tpiu.write(0x0F0, 2);
  tpiu.write(0x304, 0x100);
  tpiu.write(0x000, 0);  // read only
  EXPECT_EQ(tpiu.read(0x010), 7u) << "PRESCALER is 13 bits";
  EXPECT_EQ(tpiu.read(0x0F0), 2u);
  EXPECT_EQ(tpiu.read(0x304), 0x100u);
  EXPECT_EQ(tpiu.read(0x000), 0xFu);
  EXPECT_FALSE(tpiu.implements(0xEE8));
}

TEST(Itm, UnprivilegedCodeWritesOnlyStimulusPortsThatTprLeavesOpen) {
  TestMachine m("unprivileged_trace");
  std::string sent;
  m.machine.setItmSink([&](unsigned port, std::span<const std::uint8_t> bytes) {
    sent += std::to_string(port) + ":" + std::string(bytes.begin(), bytes.end()) + " ";
  });
  const RunResult r = m.run();
  ASSERT_EQ(r.reason, StopReason::Fault) << r.message;  // at its DWT read
  EXPECT_EQ(sent, "0:a 0:c ");
  EXPECT_EQ(m.marks(), std::vector<std::uint32_t>{0u}) << "TCR reads 0 to unprivileged code";
}

}  // namespace
}  // namespace vandrel::sim
