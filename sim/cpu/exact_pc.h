// Which instruction made a peripheral access. The emulator writes an
// instruction's address to PC before running it only where a code hook
// covers it; elsewhere PC in memory callbacks is the block's start. Accesses
// come in program order, so where the rest of the block holds one load (or
// one store) only, that is the instruction: most driver code is found so,
// with no hook at all. Otherwise the instruction is found from the block's
// bytes and the registers (which are current in memory callbacks), and each
// instruction that may have made the access gets a code hook of its own (a
// site) from then on. A hook on one instruction costs nothing on the
// instructions around it, where a hook over a range would run on every
// instruction of the code in it.
//
// The emulator calls every code hook's range check at each hooked
// instruction (about a nanosecond per hook), so sites are kept few. Past
// kMaxSites (code that touches peripherals from everywhere, such as garbled
// code in an exception storm) one hook over all code replaces them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sim/cpu/emulator.h"
#include "sim/cpu/thumb_block.h"

namespace vandrel::sim {

class ExactPc {
 public:
  static constexpr std::size_t kMaxSites = 256;

  ExactPc(Emulator& emu, const BlockCache& blocks) : emu_(emu), blocks_(blocks) {}

  // A block begins: nothing of it has run.
  void newBlock() { block_ = {}; }
  // A code hook over every instruction is in place (interrupts between
  // instructions): PC is always exact.
  void setEveryInstruction(bool on) { everyInstruction_ = on; }

  // The instruction of the block [start, end) making a data access to
  // `address` now.
  std::uint32_t accessPc(std::uint32_t address, bool write, std::uint32_t start, std::uint32_t end);
  // Whether sites wait to be placed (from the block hook or between runs,
  // where the translations they need dropped are not running).
  bool due() const { return !pending_.empty(); }
  // Places them; true if one is in [begin, end) (the block about to run,
  // which must then be translated again to call it).
  bool place(std::uint32_t begin = 0, std::uint32_t end = 0);
  // The code was rewritten: the sites of the old code go.
  void forget();
  // Instructions with a code hook of their own (0 once one hook covers all code).
  std::size_t sites() const { return sites_.size(); }

 private:
  // An instruction that has made a peripheral access, with its encoding.
  struct Site {
    ExactPc* owner;
    std::uint16_t number;  // index + 1
    std::uint32_t pc;
    std::uint16_t hw1, hw2;
    std::uint32_t width;
    EmulatorHook hook;
  };
  // The loads and stores of a block, from its bytes (at most kOps of them).
  struct Op {
    std::uint16_t offset;
    std::uint8_t width;
    bool load, store, several;
  };
  static constexpr std::size_t kOps = 8;
  struct Ops {
    std::uint32_t start = 1;  // odd: matches no block
    std::uint32_t size = 0;
    std::uint8_t count = 0;
    bool overflow = false;  // more than kOps
    std::array<Op, kOps> ops{};
  };
  const Ops* cachedOps(std::uint32_t start, std::uint32_t size) const;
  const Ops& decodeOps(std::uint32_t start, std::span<const std::uint8_t> code);
  static void siteHook(uc_engine*, uint64_t, uint32_t, void* site);
  static void allCodeHook(uc_engine*, uint64_t, uint32_t, void* self);
  // Whether the site's instruction, with the registers as they are now,
  // makes this access; false if the access is some later instruction's.
  bool makes(const Site& site, std::uint32_t address, bool write) const;
  bool known(std::uint32_t pc) const;

  // First, beside the run loop's block fields: the block hook's fast path
  // resets them at every block.
  // One word, reset with one store.
  struct Block {
    std::uint32_t resolvedFrom = 0;  // bytes into the block: where its next access may come from
    std::uint16_t site = 0;          // the last site run in the block: its index + 1
    bool hookRan = false;            // a hook over every instruction ran in the block
    std::uint8_t unused = 0;         // all eight bytes written: one store
  };
  Block block_;
  Emulator& emu_;
  const BlockCache& blocks_;
  std::vector<std::unique_ptr<Site>> sites_;
  EmulatorHook allCode_;  // past kMaxSites
  bool everyInstruction_ = false;
  std::vector<std::uint32_t> pending_;
  std::vector<Ops> ops_ = std::vector<Ops>(1024);  // direct-mapped by block address
};

}  // namespace vandrel::sim
