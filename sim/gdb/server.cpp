/*
 * Connects the socket, the packet reader and the stub to the machine's run control. poll() accepts
 * or reads, feeds the reader and hands its events to handle(), which acknowledges, asks the stub
 * and carries out what the response calls for. A resume gets no reply at once; waitingForStop_
 * records that one is owed, and an interrupt, reportStop() or finish() pays it.
 */
#include "sim/gdb/server.h"

#include <fmt/format.h>

#include <vector>

namespace vandrel::sim::gdb {

Server::Server(Machine& machine, const std::string& host, std::uint16_t port, std::function<std::string()> timeText)
    : machine_(machine), listener_(host, port), stub_(machine, std::move(timeText)) {}

// While a debugger is attached the listener is left out, since poll() accepts no second one.
std::vector<int> Server::descriptors() const {
  if (client_) return {client_->fd()};
  return {listener_.fd()};
}

void Server::poll(int timeoutMs) {
  if (!client_) {
    client_ = listener_.accept(timeoutMs);
    if (!client_) return;
    // A debugger attaches to a halted core, with halting debug on.
    machine_.setHaltingDebug(true);
    machine_.control().halt();
    stub_.stopReply(kSigTrap);
    reader_ = PacketReader{};
    ack_ = true;
    waitingForStop_ = false;
    // The accept has used the wait; the read below just takes what is already there.
    timeoutMs = 0;
  }
  std::string bytes;
  const bool open = client_->read(bytes, timeoutMs);
  std::vector<Incoming> events;
  reader_.feed(bytes, events);
  for (const Incoming& in : events) {
    // Handling an event may have closed the connection, and the events left belong to it.
    if (!client_) break;
    handle(in);
  }
  // Checked last, so that bytes sent just before the close are still acted on.
  if (!open && client_) drop();
}

void Server::handle(const Incoming& in) {
  switch (in.kind) {
    case Incoming::Kind::Ack: return;
    case Incoming::Kind::Nak:
      if (!lastSent_.empty()) client_->write(lastSent_);
      return;
    case Incoming::Kind::BadPacket:
      if (ack_) client_->write("-");
      return;
    case Incoming::Kind::Interrupt:
      if (!waitingForStop_) return;
      // Between slices: the core halts where it stands.
      machine_.control().halt();
      waitingForStop_ = false;
      send(stub_.stopReply(kSigInt));
      return;
    case Incoming::Kind::Packet: break;
  }
  if (ack_) client_->write("+");
  const Stub::Response r = stub_.handle(in.payload);
  for (const std::string& p : r.packets) send(p);
  if (r.startNoAck) ack_ = false;
  switch (r.after) {
    case Stub::After::Stay: break;
    case Stub::After::Resumed: waitingForStop_ = true; break;
    case Stub::After::Detach: drop(); break;
    case Stub::After::Kill:
      killRequested_ = true;
      client_.reset();
      break;
  }
}

void Server::send(const std::string& payload) {
  if (!client_) return;  // a write before this one failed
  lastSent_ = framePacket(payload);
  if (!client_->write(lastSent_)) drop();
}

void Server::drop() {
  RunControl& rc = machine_.control();
  rc.clear();
  machine_.setHaltingDebug(false);
  if (rc.halted()) rc.resume();
  client_.reset();
  waitingForStop_ = false;
}

bool Server::reportStop(const RunResult& result) {
  const bool forDebugger = result.reason == StopReason::Debug || (result.reason == StopReason::Fault && client_);
  if (!forDebugger) return false;
  machine_.control().halt();
  const std::string reply = stub_.stopReply(result);
  // With no resume outstanding nothing is sent, but the stub keeps the reply for `?`.
  if (client_ && waitingForStop_) {
    waitingForStop_ = false;
    send(reply);
  }
  return true;
}

void Server::finish(int exitCode) {
  // The exit status is cut to one byte: 256 is reported as `W00`, -1 as `Wff`.
  if (client_ && waitingForStop_) send(fmt::format("W{:02x}", exitCode & 0xFF));
  client_.reset();
}

}  // namespace vandrel::sim::gdb
