// TCP for the debugger's connection: a listening socket and one stream, each
// owning its file descriptor.
#pragma once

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

class TcpStream {
 public:
  explicit TcpStream(FileDescriptor fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  // Appends what has arrived, waiting up to timeoutMs for the first byte.
  // False once the peer has closed the connection (or it failed).
  bool read(std::string& out, int timeoutMs);
  // False if the connection failed.
  bool write(std::string_view bytes);

 private:
  FileDescriptor fd_;
};

class TcpListener {
 public:
  // Listens on host:port (port 0: any free port). Throws std::runtime_error
  // naming the address when it cannot.
  TcpListener(const std::string& host, std::uint16_t port);
  std::uint16_t port() const { return port_; }
  int fd() const { return fd_.get(); }
  // A connection waiting for at most timeoutMs, or none.
  std::optional<TcpStream> accept(int timeoutMs);

 private:
  FileDescriptor fd_;
  std::uint16_t port_ = 0;
};

}  // namespace vandrel::sim::gdb
