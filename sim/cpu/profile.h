// A flat profile of a run: instructions and cycles per function, both the
// function's own and with everything it called (interrupt handlers count as
// called by nobody: their cost is their own).
//
// The run loop reports every block it starts and every exception it enters
// or leaves. Calls are followed on a shadow stack: a block that ends in BL or
// BLX pushes the block after it as the return point, and reaching that point
// pops it. Given where functions are (setPlaces), a branch to a function's
// entry from another function is a call too (a tail call: the callee takes
// the caller's frame, and returns where it would have). A block's cycles are the clock's advance from the end of the block
// before it to the start of the next, so an exception entry is charged to the
// handler and a skipped busy loop to the loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vandrel::sim {

class Profile {
 public:
  struct Row {
    std::string name;
    std::uint64_t calls = 0;  // entries (calls, or exception entries for a handler)
    std::uint64_t selfInstructions = 0, selfCycles = 0;
    std::uint64_t totalInstructions = 0, totalCycles = 0;
  };

  // The cycle count at which the block before ended.
  void endBlock(std::uint64_t cycles);
  // A block of `instructions` starting at `address` begins; the cycles since
  // the last endBlock are its own (an exception entry, a skipped busy loop).
  // `callReturn` is where a call at its end returns (0: none).
  void beginBlock(std::uint32_t address, std::uint32_t instructions, std::uint32_t callReturn);
  // The block in progress ends after its first `run` instructions (a stop,
  // an interrupt, a fault or a refused store inside it); the rest is not
  // counted, as it runs, if at all, as a block of its own, and so is the
  // call at its end.
  void cutBlock(std::uint32_t run);
  // Passes of the block about to begin that were skipped, not run.
  void skipped(std::uint64_t instructions) { skipped_ += instructions; }
  void enterException(std::uint32_t handler);
  void leaveException();

  // The function an address is in, and whether it is that function's entry.
  struct Place {
    std::string function;  // "" for none
    bool entry = false;
  };
  void setPlaces(std::function<Place(std::uint32_t)> placeOf) { placeOf_ = std::move(placeOf); }

  // Rows by function name (`nameOf` maps a code address to its function's
  // name, or "" for none), sorted by own cycles, largest first.
  std::vector<Row> rows(const std::function<std::string(std::uint32_t)>& nameOf) const;
  // The table as text: one row a function, with a header.
  static std::string format(const std::vector<Row>& rows);

 private:
  struct Cost {
    std::uint64_t calls = 0, instructions = 0, cycles = 0;
  };
  struct Frame {
    std::uint32_t entry;       // the callee, or the handler
    std::uint32_t returnTo;    // 0 for an exception frame
    std::uint32_t pendingCall; // the interrupted block's call, resumed on return
  };
  static constexpr std::size_t kMaxDepth = 256;

  void charge(std::uint64_t instructions, std::uint64_t cycles);
  const Place& place(std::uint32_t address);
  bool tailCall(std::uint32_t address);

  std::unordered_map<std::uint32_t, Cost> self_;   // by block address
  std::unordered_map<std::uint32_t, Cost> total_;  // by entry address
  std::vector<Frame> stack_;
  std::uint32_t current_ = 0;
  std::uint64_t currentInstructions_ = 0;
  std::uint32_t currentShape_ = 0;  // the block's own instructions, of currentInstructions_
  std::uint64_t skipped_ = 0;
  std::uint64_t currentStart_ = 0;
  std::uint64_t lastEnd_ = 0;
  bool inBlock_ = false;
  bool inBlockBefore_ = false;  // a block has begun since the start
  std::uint32_t pendingCall_ = 0;
  bool handlerEntry_ = false;  // the next block is an exception handler's first
  std::function<Place(std::uint32_t)> placeOf_;
  std::unordered_map<std::uint32_t, Place> places_;  // by block address
};

}  // namespace vandrel::sim
