// TCP for the debugger's connection: a listening socket and one stream, each
// owning its file descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vandrel::sim::gdb {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// One connection, never blocking: what the peer does not take at once waits
// in a queue of at most kSendQueueLimit bytes.
class TcpStream {
 public:
  // Beyond what the kernel's buffers hold: room for a few of the largest
  // replies.
  static constexpr std::size_t kSendQueueLimit = 128 * 1024;
  // The most taken in by one read(), so that a flood cannot hold the caller.
  static constexpr std::size_t kReadLimit = 64 * 1024;

  explicit TcpStream(FileDescriptor fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  // Appends what has arrived (up to kReadLimit), waiting up to timeoutMs for
  // the first byte. False once the peer has closed the connection (or it
  // failed).
  bool read(std::string& out, int timeoutMs);
  // Sends what the socket takes now and queues the rest. False if the
  // connection failed or the queue would pass kSendQueueLimit: the peer does
  // not read what it is sent.
  bool write(std::string_view bytes);
  // Sends what the queue holds, as far as the socket takes it. False if the
  // connection failed.
  bool flush();
  std::size_t queued() const { return queue_.size(); }
  // Ends the sending side (the peer reads the end after what was sent).
  bool closeForWriting();

 private:
  FileDescriptor fd_;
  std::string queue_;
};

class TcpListener {
 public:
  // Listens on host:port (port 0: any free port); the host is an IPv4
  // address or a name that resolves to one. Throws std::runtime_error naming
  // the address when it cannot.
  TcpListener(const std::string& host, std::uint16_t port);
  std::uint16_t port() const { return port_; }
  // The address listened on, in dotted form.
  const std::string& address() const { return address_; }
  // Only this host can connect (127.0.0.0/8).
  bool loopback() const { return loopback_; }
  int fd() const { return fd_.get(); }
  // A connection waiting for at most timeoutMs, or none.
  std::optional<TcpStream> accept(int timeoutMs);

 private:
  FileDescriptor fd_;
  std::uint16_t port_ = 0;
  std::string address_;
  bool loopback_ = false;
};

}  // namespace vandrel::sim::gdb
