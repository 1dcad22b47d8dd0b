// The debugger's commands on the `debug` CPU test program: what each packet
// does to the machine and what it answers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/gdb/packet.h"
#include "sim/gdb/stub.h"
#include "tests/sim_cpu/test_machine.h"

namespace vandrel::sim::gdb {
namespace {

using test::TestMachine;

// Drives a Stub directly, without a socket or framing: a test hands handle() a bare payload and
// looks at the returned packets and flags, then at the machine itself. The machine is declared
// before the stub because the stub is built on it.
class StubTest : public ::testing::Test {
 protected:
  StubTest() { m.machine.control().halt(); }

  // The one reply to `packet`.
  std::string ask(const std::string& packet) {
    // For packets answered at once. A resuming packet has no immediate reply and would fail here;
    // those go through resume().
    const Stub::Response r = stub.handle(packet);
    EXPECT_EQ(r.packets.size(), 1u) << packet;
    return r.packets.empty() ? std::string() : r.packets[0];
  }
  // A whole qXfer document, read in small chunks as gdb may.
  std::string xfer(const std::string& object) {
    std::string doc;
    for (;;) {
      // The offset is what has been collected so far, and both numbers go out in hex, so 100 is
      // asked for as 64. A chunk starting with m means more follows, one with l is the last. Any
      // other answer comes back as text, which then fails the caller's searches.
      const std::string chunk = ask(fmt::format("qXfer:{}:{:x},{:x}", object, doc.size(), 100));
      if (chunk.empty() || (chunk[0] != 'm' && chunk[0] != 'l')) return "bad chunk: " + chunk;
      doc += chunk.substr(1);
      if (chunk[0] == 'l') return doc;
    }
  }
  // Resumes as `packet` asks and runs to the stop; returns its reply.
  std::string resume(const std::string& packet) {
    // handle() does not run the core: it reports Resumed with no packet, the test runs the machine
    // to its stop, and stopReply() turns that stop into the answer.
    const Stub::Response r = stub.handle(packet);
    EXPECT_EQ(r.after, Stub::After::Resumed) << packet;
    EXPECT_TRUE(r.packets.empty()) << packet;
    return stub.stopReply(m.run());
  }
  // Bit 0 is the Thumb bit, masked so that the result compares equal to a symbol's address.
  std::uint32_t pc() { return m.machine.reg(CoreRegister::Pc) & ~1u; }

  TestMachine m{"debug"};
  // The callbacks are given by position: the first supplies the text that monitor time prints, the
  // third counts finished flash loads. The rest stay empty.
  Stub stub{m.machine, {[] { return std::string("1.5 ms"); }, {}, [this] { ++flashed; }, {}, {}, {}}};
  int flashed = 0;
};

TEST_F(StubTest, OffersItsFeaturesAndNoAckMode) {
  const std::string features = ask("qSupported:multiprocess+;swbreak+;xmlRegisters=i386");
  // PacketSize is in hex: 0x4000 bytes, 16 KiB.
  for (const char* f : {"PacketSize=4000", "QStartNoAckMode+", "qXfer:features:read+", "qXfer:memory-map:read+"})
    EXPECT_NE(features.find(f), std::string::npos) << f;
  const Stub::Response r = stub.handle("QStartNoAckMode");
  EXPECT_TRUE(r.startNoAck);
  EXPECT_EQ(ask("?"), "S05") << "attached to a halted core";
  EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S");
  // An empty reply is the protocol's way to say that a packet is not supported.
  EXPECT_EQ(ask("qNotAThing"), "");
}

TEST_F(StubTest, DescribesAnMProfileCoreWithItsSystemRegistersAndTheFpu) {
  const std::string xml = xfer("features:read:target.xml");
  for (const char* s : {"<architecture>arm</architecture>", "org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.m-system",
                        "org.gnu.gdb.arm.vfp", "name=\"r0\" bitsize=\"32\" regnum=\"0\"",
                        "name=\"pc\" bitsize=\"32\" regnum=\"15\"", "name=\"xpsr\" bitsize=\"32\" regnum=\"16\"",
                        "\"msp\"", "\"psp\"", "\"primask\"", "\"basepri\"", "\"faultmask\"", "\"control\"",
                        "name=\"d0\" bitsize=\"64\"", "name=\"d15\" bitsize=\"64\"", "name=\"fpscr\" bitsize=\"32\""})
    EXPECT_NE(xml.find(s), std::string::npos) << s;
  // The memory map has no annex, so the name ends in a colon and xfer() adds another before the
  // offset.
  const std::string map = xfer("memory-map:read:");
  for (const char* s : {"type=\"flash\" start=\"0x0\" length=\"0x100000\"", "type=\"rom\" start=\"0x1000000\"",
                        "type=\"ram\" start=\"0x20000000\" length=\"0x40000\"", "type=\"ram\" start=\"0x40000000\"",
                        "type=\"ram\" start=\"0xe0000000\" length=\"0x100000\""})  // the private peripheral bus
    EXPECT_NE(map.find(s), std::string::npos) << s;
}

TEST_F(StubTest, ReadsAndWritesRegistersByNumberAndAllAtOnce) {
  const std::string all = ask("g");
  // 23 words (r0 to r15, xpsr and the six system registers), 16 doubles and fpscr make 224 bytes,
  // at two hex digits each 448.
  ASSERT_EQ(all.size(), (23 * 4 + 16 * 8 + 4) * 2u);
  // Each word takes 8 digits, so register 15 starts at digit 120. Values are in target byte order,
  // low byte first: the SP text 00800020 is 0x20008000.
  EXPECT_EQ(all.substr(15 * 8, 8), hexLittleEndian(m.address("reset"), 4)) << "PC without the Thumb bit";
  EXPECT_EQ(all.substr(13 * 8, 8), "00800020") << "SP from the vector table";
  EXPECT_EQ(ask("P5=78563412"), "OK");
  EXPECT_EQ(m.machine.reg(CoreRegister::R5), 0x12345678u);
  EXPECT_EQ(ask("p5"), "78563412");
  // d1 is s2 (low word) and s3.
  EXPECT_EQ(ask("P18=0000803f00000040"), "OK");
  // Register numbers in packets are hex: 0x18 is 24, and d0 is 23, so this is d1. Its bytes
  // 0000803f are the word 0x3F800000, which lands in s2; the next four go to s3.
  EXPECT_EQ(m.machine.singleReg(2), 0x3F800000u);
  EXPECT_EQ(m.machine.singleReg(3), 0x40000000u);
  m.machine.setReg(CoreRegister::Primask, 1);
  // 0x13 is 19: xpsr is 16, then msp, psp and primask. fpscr is 39, or 0x27, which makes 0x28 the
  // first number that does not exist.
  EXPECT_EQ(ask("p13"), "01000000") << "primask";
  EXPECT_EQ(ask("p28"), "E01") << "past fpscr";
  EXPECT_EQ(ask("P5=1234"), "E01") << "too short";
  std::string changed = all;
  changed.replace(0, 8, "efbeadde");
  EXPECT_EQ(ask("G" + changed), "OK");
  EXPECT_EQ(m.machine.reg(CoreRegister::R0), 0xDEADBEEFu);
  // With the first register cut off the data is 8 digits short, and a G packet must cover the
  // whole set.
  EXPECT_EQ(ask("G" + changed.substr(8)), "E01");
}

TEST_F(StubTest, ReadsAndWritesMemoryInHexAndBinary) {
  const std::uint32_t counter = m.address("counter");
  EXPECT_EQ(ask(fmt::format("M{:x},4:11223344", counter)), "OK");
  EXPECT_EQ(m.machine.readWord(counter), 0x44332211u);
  // In the format string }} stands for one }, so the three data bytes are # } *, or 23 7d 2a. The
  // fourth byte keeps the 44 written before, as the next read shows.
  EXPECT_EQ(ask(fmt::format("X{:x},3:#}}*", counter)), "OK") << "binary, escapes already undone";
  EXPECT_EQ(ask(fmt::format("m{:x},4", counter)), "237d2a44");
  // A write of no bytes succeeds; gdb sends one to find out whether X is supported.
  EXPECT_EQ(ask(fmt::format("X{:x},0:", counter)), "OK");
  EXPECT_EQ(ask("m0,8"), toHex(m.machine.readMemory(0, 8)));
  EXPECT_EQ(ask("m30000000,4"), "E01") << "nothing there";
  EXPECT_EQ(ask(fmt::format("M{:x},4:1122", counter)), "E01") << "length and data disagree";
}

TEST_F(StubTest, PeripheralRegistersGoThroughTheirModels) {
  m.probe.data = 0xCAFEF00D;
  // The word 0xCAFEF00D reads back low byte first, as memory bytes do.
  EXPECT_EQ(ask("m40000000,4"), "0df0feca");
  EXPECT_EQ(ask("M4000000c,4:2a000000"), "OK");
  EXPECT_EQ(m.probe.mark, 0x2Au) << "the write reached the model";
  EXPECT_EQ(m.marks(), (std::vector<std::uint32_t>{0x2A})) << "and its observers, as the core's";
  m.probe.clocked = false;
  EXPECT_EQ(ask("m40000000,4"), "E01") << "an unclocked block answers nothing";
}

TEST_F(StubTest, BreakpointsWatchpointsAndStepsStopWithTheirReplies) {
  EXPECT_EQ(ask(fmt::format("Z1,{:x},2", m.address("mark"))), "OK");
  EXPECT_EQ(resume("c"), "T05");
  EXPECT_EQ(pc(), m.address("mark"));
  EXPECT_EQ(ask(fmt::format("z1,{:x},2", m.address("mark"))), "OK");
  // The action for thread 1 is the step, and the c is for other threads, of which there are none.
  // One instruction leads from mark to store.
  EXPECT_EQ(resume("vCont;s:1;c"), "T05");
  EXPECT_EQ(pc(), m.address("store"));
  const std::uint32_t counter = m.address("counter");
  struct Watch {
    char type;
    const char* reply;
  };
  // The order follows the loop from store: the write watch stops on the store, the read watch on
  // the load after it, and the access watch on the next access, the store of the following pass.
  // Each is removed before the next is set, so the reply can name just one type.
  for (const Watch w : {Watch{'2', "watch"}, Watch{'3', "rwatch"}, Watch{'4', "awatch"}}) {
    EXPECT_EQ(ask(fmt::format("Z{},{:x},4", w.type, counter)), "OK");
    EXPECT_EQ(resume("c"), fmt::format("T05{}:{:x};", w.reply, counter));
    EXPECT_EQ(ask(fmt::format("z{},{:x},4", w.type, counter)), "OK");
    // gdb steps the accessing instruction, which has run: nothing moves.
    const std::uint32_t after = pc();
    // This uses ask(), not resume(), because the reply comes at once, without the machine being
    // run.
    EXPECT_EQ(ask("vCont;s:1"), "T05");
    EXPECT_EQ(pc(), after);
  }
  EXPECT_EQ(ask(fmt::format("Z2,{:x},0", counter)), "E01");
  EXPECT_EQ(ask(fmt::format("Z0,{:x},2", m.address("done"))), "OK");
  // The compare at after_load sees 2, so the loop goes round once more and then falls through to
  // done.
  m.machine.setReg(CoreRegister::R0, 2);
  EXPECT_EQ(resume(fmt::format("c{:x}", m.address("after_load"))), "T05") << "resumed at an address";
  EXPECT_EQ(pc(), m.address("done")) << "r0 was 2: the loop's last pass";
}

TEST_F(StubTest, MonitorCommandsAnswerInConsoleOutput) {
  // Console text comes as one packet, O followed by the text in hex, and a separate OK ends the
  // command. The lambda checks both and returns the decoded text.
  const auto monitor = [&](const std::string& command) {
    const Stub::Response r = stub.handle("qRcmd," + toHex(command));
    EXPECT_EQ(r.packets.size(), 2u);
    if (r.packets.size() != 2 || r.packets[0][0] != 'O') return std::string("bad reply");
    EXPECT_EQ(r.packets[1], "OK");
    const auto text = fromHex(std::string_view(r.packets[0]).substr(1));
    return text ? std::string(text->begin(), text->end()) : std::string("bad hex");
  };
  EXPECT_EQ(monitor("time"), "simulated time 1.5 ms\n");
  // PC is moved away first, so that finding it at reset proves the command put it there. The set
  // bit 0 is the Thumb bit.
  m.machine.setReg(CoreRegister::Pc, m.address("done") | 1);
  EXPECT_NE(monitor("reset").find("reset vector"), std::string::npos);
  EXPECT_EQ(pc(), m.address("reset"));
  EXPECT_TRUE(m.machine.control().halted());
  m.machine.setReg(CoreRegister::Pc, m.address("done") | 1);
  EXPECT_NE(monitor("reset halt").find("reset vector"), std::string::npos);
  EXPECT_EQ(pc(), m.address("reset"));
  EXPECT_TRUE(m.machine.control().halted());
  EXPECT_NE(monitor("halt").find("halted"), std::string::npos);
  EXPECT_NE(monitor("help").find("time"), std::string::npos);
}

TEST_F(StubTest, LoadErasesAndProgramsFlashAndTheNewCodeRunsAfterAReset) {
  // The old code runs, and is translated: three passes mark 1, 2, 3.
  m.machine.control().resume();
  m.run();
  EXPECT_EQ(m.marks(), (std::vector<std::uint32_t>{1, 2, 3}));
  // Empties the record of the first run, so that the marks compared later come from the new code
  // alone.
  m.accesses.clear();

  // The same image with the loop's start `movs r0, #0` made `movs r0, #1`,
  // loaded as gdb does: the blocks it covers erased, the bytes written.
  constexpr std::uint32_t kBlock = 0x4000;
  // Flash starts at address 0, so a symbol's address is also its index in the image. The low byte
  // of a movs instruction is its immediate, stored first, which is why changing one byte turns #0
  // into #1.
  std::vector<std::uint8_t> image = m.machine.readMemory(0, kBlock);
  ASSERT_EQ(image[m.address("first")], 0x00);
  image[m.address("first")] = 0x01;
  m.machine.control().halt();
  EXPECT_EQ(ask("vFlashErase:0,4000"), "OK");
  EXPECT_EQ(m.machine.readWord(0), 0xFFFFFFFFu) << "erased flash reads as ones";
  // The load is split at 0x200, so the second packet's address must continue where the first one's
  // data ended.
  EXPECT_EQ(ask("vFlashWrite:0:" + std::string(image.begin(), image.begin() + 0x200)), "OK");
  EXPECT_EQ(ask("vFlashWrite:200:" + std::string(image.begin() + 0x200, image.end())), "OK");
  EXPECT_EQ(flashed, 0) << "not before vFlashDone";
  EXPECT_EQ(ask("vFlashDone"), "OK");
  EXPECT_EQ(flashed, 1);
  EXPECT_EQ(m.machine.readMemory(0, kBlock), image);

  EXPECT_NE(stub.handle("qRcmd," + toHex(std::string_view("reset halt"))).packets.size(), 0u);
  EXPECT_EQ(pc(), m.address("reset"));
  m.machine.control().resume();
  // The run is limited to one simulated millisecond from now. Starting from 1 instead of 0, the
  // loop marks 2 and 3 and is done after two passes.
  m.run(m.machine.now() + kMillisecond);
  EXPECT_EQ(m.marks(), (std::vector<std::uint32_t>{2, 3})) << "the new code ran, not the old translation";

  // Only whole erase blocks of flash, and writes inside it.
  EXPECT_EQ(ask("vFlashErase:0,1000"), "E01");
  // The length is a whole block of 0x4000, but the start is not on a block boundary.
  EXPECT_EQ(ask("vFlashErase:2000,4000"), "E01");
  // Start and length are both whole blocks here, yet the range ends at 0x104000 and flash at
  // 0x100000.
  EXPECT_EQ(ask("vFlashErase:fc000,8000"), "E01") << "past the end of flash";
  EXPECT_EQ(ask("vFlashWrite:20000000:a"), "E01") << "SRAM is no flash";
  EXPECT_EQ(ask("vFlashWrite:fffff:a"), "OK") << "flash's last byte (the data is binary: one byte)";
  EXPECT_EQ(ask("vFlashWrite:fffff:ab"), "E01") << "past it";
  EXPECT_EQ(ask("vFlashWrite:zz:ab"), "E01");
  EXPECT_EQ(ask("vFlashDone"), "OK");
  // The second vFlashDone follows the one-byte write above and is counted too.
  EXPECT_EQ(flashed, 2);
}

TEST_F(StubTest, AWatchSetAcrossRewrittenCodeStopsAfterTheStoreWhereTheNewCodeHasIt) {
  constexpr std::uint32_t kBlock = 0x4000;
  const std::vector<std::uint8_t> original = m.machine.readMemory(0, kBlock);
  const std::uint32_t counter = m.address("counter");
  const std::string hit = fmt::format("T05watch:{:x};", counter);
  const auto resetHalt = [&] {
    EXPECT_NE(stub.handle("qRcmd," + toHex(std::string_view("reset halt"))).packets.size(), 0u);
  };
  // This watch stays set for the whole test, through the memory write, the flash load and the
  // resets. It has to keep stopping right after whichever instruction now does the store.
  EXPECT_EQ(ask(fmt::format("Z2,{:x},4", counter)), "OK");
  EXPECT_EQ(resume("c"), hit);
  EXPECT_EQ(pc(), m.address("after_store"));

  // A debugger's write: `movs r0, #0` made `str r1, [r1]`, a store of the
  // first block that it did not have.
  resetHalt();
  // The bytes 09 60 are the halfword 0x6009, str r1, [r1]. r1 holds the counter's address, so the
  // counter ends up holding its own address, and the stop comes one instruction on, at loop.
  EXPECT_EQ(ask(fmt::format("M{:x},2:0960", m.address("first"))), "OK");
  EXPECT_EQ(resume("c"), hit);
  EXPECT_EQ(pc(), m.address("loop"));
  EXPECT_EQ(m.machine.readWord(counter), counter);

  // A load of the same blocks with the loop's store moved two instructions
  // on: its load and compare first, then the store, then the branch.
  std::vector<std::uint8_t> image = original;
  const std::uint32_t store = m.address("store"), load = m.address("after_store"), cmp = m.address("after_load");
  ASSERT_EQ(load, store + 2);
  ASSERT_EQ(cmp, load + 2);
  // The asserts above make sure that the three instructions are adjacent and two bytes each. The
  // rotation turns store, load, compare into load, compare, store, so the store now sits at cmp
  // and the stop after it is at cmp + 2. A store leaves the flags alone, so the branch still acts
  // on the compare.
  std::rotate(image.begin() + store, image.begin() + load, image.begin() + cmp + 2);
  EXPECT_EQ(ask("vFlashErase:0,4000"), "OK");
  // The image was copied from the original bytes, so this load also takes back the str patched in
  // at first.
  EXPECT_EQ(ask("vFlashWrite:0:" + std::string(image.begin(), image.end())), "OK");
  EXPECT_EQ(ask("vFlashDone"), "OK");
  resetHalt();
  // Each pass stops after the moved store, on the branch, with what it stored.
  for (std::uint32_t pass = 1; pass <= 3; ++pass) {
    EXPECT_EQ(resume("c"), hit) << pass;
    EXPECT_EQ(pc(), cmp + 2) << pass;
    EXPECT_EQ(m.machine.readWord(counter), pass);
  }
}

TEST_F(StubTest, DetachAndKillSayWhatTheConnectionDoes) {
  // handle() just names what is to happen to the connection. D;1 is the form with a process number
  // and means the same as D.
  EXPECT_EQ(stub.handle("D").after, Stub::After::Detach);
  EXPECT_EQ(stub.handle("D;1").after, Stub::After::Detach);
  EXPECT_EQ(stub.handle("k").after, Stub::After::Kill);
}

}  // namespace
}  // namespace vandrel::sim::gdb
