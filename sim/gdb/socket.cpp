/*
 * Wraps the socket calls behind the debugger's connection so that the caller chooses how long to
 * wait for input and is not held up by output. An accepted connection becomes a TcpStream owning
 * its descriptor, and outgoing bytes pass through that stream's queue. Whatever the kernel does
 * not take stays queued until a later write() or flush(), so the owner has to call again once the
 * socket is writable.
 */
#include "sim/gdb/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vandrel::sim::gdb {
namespace {

// A hang-up or socket error also makes poll() return a positive count, so it reads as ready here
// and the following recv() reports it.
bool waitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs);
    if (n >= 0) return n > 0;
    if (errno != EINTR) return false;
  }
}

}  // namespace

// The self check matters: without it a self-move would close the descriptor and then keep its
// stale number.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// A timeout returns true with nothing appended. False can come with data: if the peer sends 4096
// bytes and closes, the first pass appends them and the second gets 0, so use `out` before
// dropping the stream.
bool TcpStream::read(std::string& out, int timeoutMs) {
  if (!waitReadable(fd(), timeoutMs)) return true;
  char buf[4096];
  for (std::size_t taken = 0; taken < kReadLimit;) {
    const ssize_t n = ::recv(fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
      // A short read means the socket was drained, which saves a further recv().
      if (static_cast<std::size_t>(n) < sizeof buf) return true;
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

bool TcpStream::write(std::string_view bytes) {
  // Checked before appending, so a refused write leaves the queue as it was.
  if (queue_.size() + bytes.size() > kSendQueueLimit) return false;
  queue_.append(bytes);
  return flush();
}

bool TcpStream::flush() {
  std::size_t sent = 0;
  while (sent < queue_.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(fd(), queue_.data() + sent, queue_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // the rest when the peer reads
    return false;
  }
  queue_.erase(0, sent);
  return true;
}

// Refuses while bytes are queued, since they could no longer be sent after the shutdown.
bool TcpStream::closeForWriting() { return queue_.empty() && ::shutdown(fd(), SHUT_WR) == 0; }

TcpListener::TcpListener(const std::string& host, std::uint16_t port) {
  // Reads errno when called, so it has to come straight after the failed call.
  const auto fail = [&](const char* what) {
    return std::runtime_error(fmt::format("cannot {} {}:{} for the debugger: {}", what, host, port, std::strerror(errno)));
  };
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    // A name: its first IPv4 address (localhost is 127.0.0.1).
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (error != 0 || found == nullptr)
      throw std::runtime_error(fmt::format("'{}' is neither an IPv4 address nor a host name that resolves to one{}",
                                           host, error != 0 ? fmt::format(" ({})", ::gai_strerror(error)) : ""));
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  address_ = text;
  loopback_ = (ntohl(address.sin_addr.s_addr) >> 24) == 127;  // 127.0.0.0/8
  fd_ = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_) throw fail("open a socket on");
  const int on = 1;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) throw fail("listen on");
  // Connections are taken at once, the second one to be told it is not
  // served; the backlog only covers the moment between.
  if (::listen(fd_.get(), 4) != 0) throw fail("listen on");
  // Reads the address back because with port 0 the kernel picks the port during bind().
  socklen_t length = sizeof address;
  ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

std::optional<TcpStream> TcpListener::accept(int timeoutMs) {
  if (!waitReadable(fd_.get(), timeoutMs)) return std::nullopt;
  FileDescriptor fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd) return std::nullopt;
  // Packets are small and answered one by one: no waiting to fill segments.
  const int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return TcpStream(std::move(fd));
}

}  // namespace vandrel::sim::gdb
