// The GDB server: one debugger at a time on a TCP port, speaking the remote
// serial protocol to the machine through the stub. Single-threaded: the
// runner calls poll() between its slices and while the core is halted, and
// reportStop() after each run.
//
// A debugger that connects halts the core (SIGTRAP); the interrupt byte halts
// a running core (SIGINT); breakpoints, steps and watchpoints stop it with
// SIGTRAP and a fault with SIGSEGV. Detaching, or closing the connection,
// removes every breakpoint and watchpoint and lets the firmware run on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/cpu/machine.h"
#include "sim/gdb/packet.h"
#include "sim/gdb/socket.h"
#include "sim/gdb/stub.h"

namespace vandrel::sim::gdb {

class Server {
 public:
  // Listens on host:port; `timeText` gives `monitor time` its answer.
  Server(Machine& machine, const std::string& host, std::uint16_t port, std::function<std::string()> timeText);

  std::uint16_t port() const { return listener_.port(); }
  bool attached() const { return client_.has_value(); }
  // The debugger asked to end the simulation (`kill`).
  bool killRequested() const { return killRequested_; }

  // The descriptors to wait on for what poll() serves.
  std::vector<int> descriptors() const;

  // Takes a debugger that is connecting and what it sent, and acts on it;
  // waits up to timeoutMs for either.
  void poll(int timeoutMs);
  // After a run: a debugger's stop, or a fault while a debugger is attached,
  // halts the core and goes to the debugger. True if it did.
  bool reportStop(const RunResult& result);
  // The simulation ends: an attached debugger hears that the program exited.
  void finish(int exitCode);

 private:
  void handle(const Incoming& in);
  void send(const std::string& payload);
  void drop();  // the debugger left: the firmware runs on

  Machine& machine_;
  TcpListener listener_;
  Stub stub_;
  std::optional<TcpStream> client_;
  PacketReader reader_;
  bool ack_ = true;
  bool waitingForStop_ = false;  // the debugger resumed the core and waits
  bool killRequested_ = false;
  std::string lastSent_;  // for a resend after `-`
};

}  // namespace vandrel::sim::gdb
