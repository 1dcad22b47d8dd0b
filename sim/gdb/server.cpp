#include "sim/gdb/server.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace vandrel::sim::gdb {
namespace {

constexpr std::string_view kBusy = "E.vandrel-sim: another debugger is attached";

}  // namespace

Server::Server(Machine& machine, const std::string& host, std::uint16_t port, Stub::Board board)
    : machine_(machine), listener_(host, port), stub_(machine, std::move(board)) {}

std::vector<pollfd> Server::pollSet() const {
  // The listener always: a second debugger is answered too.
  std::vector<pollfd> fds{{listener_.fd(), POLLIN, 0}};
  for (const Refused& r : refused_) fds.push_back({r.stream.fd(), POLLIN, 0});
  if (client_)
    fds.push_back({client_->fd(), static_cast<short>(POLLIN | (client_->queued() != 0 ? POLLOUT : 0)), 0});
  return fds;
}

void Server::acceptWaiting(int timeoutMs) {
  while (auto next = listener_.accept(timeoutMs)) {
    timeoutMs = 0;
    if (client_) {
      // Its packets are not served, now or later: see serveRefused().
      ++refusals_;
      if (refused_.size() < kMaxRefused) refused_.push_back({std::move(*next), PacketReader{}, false, 0});
      continue;
    }
    client_ = std::move(next);
    ++attaches_;
    // A debugger attaches to a halted core, with halting debug on.
    machine_.setHaltingDebug(true);
    machine_.control().halt();
    stub_.note(InputKind::Attach, 0);
    stub_.stopReply(kSigTrap);
    reader_ = PacketReader{};
    ack_ = true;
    waitingForStop_ = false;
    lastSent_.clear();
    resends_ = 0;
    dropReason_.clear();
  }
}

void Server::serveRefused() {
  // A second debugger's first packet is answered with why it is not served
  // (gdb drops what arrives before it asks), and the connection closes once
  // the debugger has closed its end: closing with its packets unread would
  // reset the connection before it could read the answer.
  std::erase_if(refused_, [](Refused& r) {
    std::string bytes;
    const bool open = r.stream.read(bytes, 0);
    r.bytesRead += bytes.size();
    if (!r.answered) {
      std::vector<Incoming> events;
      r.reader.feed(bytes, events);
      const bool asked = std::any_of(events.begin(), events.end(), [](const Incoming& in) {
        return in.kind == Incoming::Kind::Packet || in.kind == Incoming::Kind::BadPacket;
      });
      if (asked) {
        r.answered = true;
        if (!r.stream.write("+" + framePacket(kBusy)) || !r.stream.closeForWriting()) return true;
      }
    }
    return !open || r.bytesRead >= TcpStream::kReadLimit;
  });
}

void Server::poll(int timeoutMs) {
  const bool wasAttached = client_.has_value();
  acceptWaiting(client_ ? 0 : timeoutMs);
  serveRefused();
  if (!client_) return;
  if (!client_->flush()) return drop();
  std::string bytes;
  const bool open = client_->read(bytes, wasAttached ? timeoutMs : 0);
  std::vector<Incoming> events;
  reader_.feed(bytes, events);
  for (const Incoming& in : events) {
    if (!client_) break;
    handle(in);
  }
  if (!open && client_) drop();
}

void Server::handle(const Incoming& in) {
  switch (in.kind) {
    case Incoming::Kind::Ack: resends_ = 0; return;
    case Incoming::Kind::Nak:
      // Without acknowledgements a `-` means nothing; with them, a packet
      // that keeps arriving damaged is not sent for ever.
      if (ack_ && !lastSent_.empty() && resends_ < kMaxResends) {
        ++resends_;
        sendRaw(lastSent_);
      }
      return;
    case Incoming::Kind::BadPacket:
      if (ack_) sendRaw("-");
      return;
    case Incoming::Kind::TooLong:
      // Whole, but longer than the debugger was told it may send: refused.
      if (ack_) sendRaw("+");
      send("E01");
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
  if (ack_) sendRaw("+");
  if (!client_) return;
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
  lastSent_ = framePacket(payload);
  resends_ = 0;
  sendRaw(lastSent_);
}

void Server::sendRaw(std::string_view bytes) {
  if (!client_) return;  // a write before this one failed
  const bool overflows = client_->queued() + bytes.size() > TcpStream::kSendQueueLimit;
  if (client_->write(bytes)) return;
  // A failed write is the debugger gone (its close, or a reset).
  drop(overflows ? fmt::format("it left {} bytes of replies unread", client_->queued()) : std::string());
}

void Server::drop(std::string reason) {
  RunControl& rc = machine_.control();
  rc.clear();
  machine_.setHaltingDebug(false);
  if (rc.halted()) rc.resume();
  stub_.note(InputKind::Detach, 0);
  client_.reset();
  waitingForStop_ = false;
  dropReason_ = std::move(reason);
}

bool Server::reportStop(const RunResult& result) {
  if (!client_) {
    // A stop the last debugger asked for and did not wait to see (a step in
    // the same read as its close): the firmware runs on.
    if (result.reason == StopReason::Debug) machine_.control().resume();
    return false;
  }
  const bool forDebugger = result.reason == StopReason::Debug || result.reason == StopReason::Fault;
  if (!forDebugger) return false;
  machine_.control().halt();
  const std::string reply = stub_.stopReply(result);
  if (client_ && waitingForStop_) {
    waitingForStop_ = false;
    send(reply);
  }
  return true;
}

void Server::finish(int exitCode) {
  if (client_ && waitingForStop_) send(fmt::format("W{:02x}", exitCode & 0xFF));
  // What the socket takes now; the simulator does not wait to send the rest.
  if (client_) client_->flush();
  client_.reset();
}

}  // namespace vandrel::sim::gdb
