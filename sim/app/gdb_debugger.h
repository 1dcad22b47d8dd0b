// The GDB server as the runner's debugger: it holds the runner while the
// core is halted for the debugger, and lets it run when the debugger resumes
// or leaves.
#pragma once

#include <poll.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/app/history.h"
#include "sim/app/options.h"
#include "sim/app/runner.h"
#include "sim/gdb/server.h"

namespace vandrel::sim {

class GdbDebugger : public Debugger {
 public:
  // Listens as the options say (--gdb, --gdb-host) and, with --gdb-wait,
  // holds the core at its reset vector until a debugger attaches. `image`
  // is the one the run names code by: after gdb's `load` it takes the
  // symbols of the image file again if the flash holds what it does, or
  // none.
  // With `history`, it goes back too (reverse-stepi, reverse-continue).
  // With `record`, every halt, stop, resume and change it makes is appended
  // there at its place (--record).
  GdbDebugger(const Options& options, Board& board, Runner& runner, ElfImage& image, History* history = nullptr,
              InputLog* record = nullptr);

  void want(std::vector<pollfd>& fds) const override;
  void serve(Runner& runner) override;
  bool takeStop(Runner& runner, const RunResult& result) override;
  // The run is over: an attached debugger hears that the program exited.
  void finish(int exitCode) { server_.finish(exitCode); }

 private:
  // gdb's `load` wrote flash: the image file's symbols if the flash now holds it.
  void flashed(Runner& runner);
  RunPlace place() const { return {board_.now(), board_.machine().cycles()}; }
  void note(InputKind kind, std::uint32_t target, std::string bytes = {});

  Board& board_;
  ElfImage& image_;
  std::filesystem::path imagePath_;
  gdb::Server server_;
  std::string leftLine(const std::string& at) const;

  bool attached_ = false;
  std::uint64_t attaches_ = 0;
  std::uint64_t refusals_ = 0;
  bool faulted_ = false;  // the core stopped in a fault: a kill ends the run with exit 3
  InputLog* record_ = nullptr;
};

// After a load into flash (a debugger's, or its replay): `image` becomes the
// image file's symbols if the flash holds that file's bytes, else none; the
// machine's watches follow it. `say` tells which.
void adoptFlashedImage(Machine& machine, ElfImage& image, const std::filesystem::path& imagePath,
                       const std::function<void(const std::string&)>& say);

}  // namespace vandrel::sim
