/*
 * Wraps POSIX sockets so that each descriptor has one owner and waits for input have a time limit.
 * The listener binds in its constructor and hands out streams from accept(); accept() and read()
 * wait through the same poll helper before they touch the socket. Setup failures throw, while
 * later ones come back as false or an empty optional.
 */
#include "sim/gdb/socket.h"

#include <arpa/inet.h>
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

// Also true for a hangup or error, so the call that follows gets to see it. A negative timeout
// waits without limit.
bool waitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs);
    if (n >= 0) return n > 0;
    if (errno != EINTR) return false;
  }
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left at -1, so its destructor closes nothing.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool TcpStream::read(std::string& out, int timeoutMs) {
  if (!waitReadable(fd(), timeoutMs)) return true;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      // A short read means the queue was drained. After exactly 4096 bytes the loop asks again,
      // and MSG_DONTWAIT turns an empty queue into EAGAIN instead of a block.
      if (static_cast<std::size_t>(n) < sizeof buf) return true;
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

bool TcpStream::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // May take just part of the bytes, hence the loop; MSG_NOSIGNAL makes a closed peer an error
    // here instead of a SIGPIPE.
    const ssize_t n = ::send(fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

TcpListener::TcpListener(const std::string& host, std::uint16_t port) {
  // Reads errno, so it must run right after the call that failed.
  const auto fail = [&](const char* what) {
    return std::runtime_error(fmt::format("cannot {} {}:{} for the debugger: {}", what, host, port, std::strerror(errno)));
  };
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
    throw std::runtime_error(fmt::format("'{}' is not an IPv4 address to listen on", host));
  fd_ = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_) throw fail("open a socket on");
  const int on = 1;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) throw fail("listen on");
  if (::listen(fd_.get(), 1) != 0) throw fail("listen on");
  // Asks for the bound address, since with port 0 the system picks the number.
  socklen_t length = sizeof address;
  ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

std::optional<TcpStream> TcpListener::accept(int timeoutMs) {
  if (!waitReadable(fd_.get(), timeoutMs)) return std::nullopt;
  FileDescriptor fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd) return std::nullopt;
  // Packets are small and answered one by one: no waiting to fill segments.
  const int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return TcpStream(std::move(fd));
}

}  // namespace vandrel::sim::gdb
