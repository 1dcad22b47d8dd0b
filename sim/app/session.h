// One run of the simulator from the command line: the board, its watchers,
// the terminal or pipe on UART0, and the run loop that paces it.
#pragma once

#include <memory>

#include "sim/app/options.h"
#include "sim/board/board.h"
#include "sim/cpu/elf_image.h"
#include "sim/gdb/server.h"

namespace vandrel::sim {

class Session {
 public:
  Session(const Options& options, const ElfImage& image, const ElfImage& rom);
  ~Session();
  // Runs to the end and returns the process exit code.
  int run();

 private:
  struct Watchers;
  int loop(bool interactive);
  int finish(int code);

  const Options& options_;
  std::string symbolize(std::uint32_t pc) const;

  const ElfImage& image_;
  const ElfImage& rom_;
  Board board_;
  std::unique_ptr<Watchers> watchers_;
  std::unique_ptr<gdb::Server> debugger_;
  bool expectMet_ = false;
  bool faulted_ = false;
};

}  // namespace vandrel::sim
