// The GDB server: one debugger at a time on a TCP port, speaking the remote
// serial protocol to the machine through the stub. Single-threaded: the
// runner calls poll() between its slices and while the core is halted, and
// reportStop() after each run.
//
// A debugger that connects halts the core (SIGTRAP); the interrupt byte halts
// a running core (SIGINT); breakpoints, steps and watchpoints stop it with
// SIGTRAP and a fault with SIGSEGV. Detaching, or closing the connection,
// removes every breakpoint and watchpoint, cancels a step not yet taken and
// lets the firmware run on.
//
// Whatever a client does, the server never waits on it: writes do not block
// (a client that leaves more than TcpStream::kSendQueueLimit bytes unread is
// dropped), a packet longer than kPacketSize is refused as it arrives, a
// packet is sent again at most kMaxResends times for `-`, and a second
// debugger is told that one is attached and closed.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/cpu/machine.h"
#include "sim/gdb/packet.h"
#include "sim/gdb/socket.h"
#include "sim/gdb/stub.h"

namespace vandrel::sim::gdb {

class Server {
 public:
  // Listens on host:port; `board` is what the stub reaches beyond the core.
  Server(Machine& machine, const std::string& host, std::uint16_t port, Stub::Board board);

  // The most times one packet is sent again for the debugger's `-`.
  static constexpr int kMaxResends = 3;
  // Refused debuggers waiting to close their end; any more are closed at once.
  static constexpr std::size_t kMaxRefused = 4;

  std::uint16_t port() const { return listener_.port(); }
  const TcpListener& listener() const { return listener_; }
  bool attached() const { return client_.has_value(); }
  // How many debuggers have attached so far.
  std::uint64_t attaches() const { return attaches_; }
  // How many debuggers were refused because one was attached.
  std::uint64_t refusals() const { return refusals_; }
  // The debugger asked to end the simulation (`kill`).
  bool killRequested() const { return killRequested_; }

  // Why the last debugger was dropped, or empty if it left by itself.
  const std::string& dropReason() const { return dropReason_; }

  // The descriptors to wait on for what poll() serves, and for what.
  std::vector<pollfd> pollSet() const;

  // Takes a debugger that is connecting and what it sent, and acts on it;
  // waits up to timeoutMs for either.
  void poll(int timeoutMs);
  // After a run: a debugger's stop, or a fault while a debugger is attached,
  // halts the core and goes to the debugger. True if it did.
  bool reportStop(const RunResult& result);
  // The simulation ends: an attached debugger hears that the program exited.
  void finish(int exitCode);

 private:
  void acceptWaiting(int timeoutMs);
  void serveRefused();
  void handle(const Incoming& in);
  void send(const std::string& payload);
  void sendRaw(std::string_view bytes);
  void drop(std::string reason = {});  // the debugger left: the firmware runs on

  Machine& machine_;
  TcpListener listener_;
  Stub stub_;
  std::optional<TcpStream> client_;
  struct Refused {
    TcpStream stream;
    PacketReader reader;
    bool answered = false;
    std::size_t bytesRead = 0;
  };
  std::vector<Refused> refused_;
  PacketReader reader_;
  bool ack_ = true;
  bool waitingForStop_ = false;  // the debugger resumed the core and waits
  bool killRequested_ = false;
  std::string lastSent_;  // for a resend after `-`
  int resends_ = 0;       // of lastSent_
  std::uint64_t attaches_ = 0;
  std::uint64_t refusals_ = 0;
  std::string dropReason_;
};

}  // namespace vandrel::sim::gdb
