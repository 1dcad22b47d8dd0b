#include "sim/app/serial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "sim/app/output_file.h"
#include "sim/app/stop_signals.h"
#include "sim/app/terminal.h"
#include "sim/app/unique_fd.h"

namespace vandrel::sim {

namespace {

std::string lastError(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what `fd` has, at most `max` bytes, without waiting; false at end of
// input or on an error other than "nothing yet". (A raw terminal reads 0
// bytes both when nothing was typed and at its end, so look first.)
bool readSome(int fd, std::string& out, std::size_t max) {
  if (max == 0) return true;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return true;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max));
  if (n > 0) out.append(buf, static_cast<std::size_t>(n));
  if (n == 0) return false;
  return n > 0 || errno == EAGAIN || errno == EINTR;
}

// Writes all of `bytes` to a blocking descriptor; false with errno set on failure.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A signal gets the run out of a write that nobody reads.
    if (n < 0 && errno == EINTR && StopSignals::received() == 0) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Standard input and output when they are not a terminal: the UART's output
// to standard output, standard input typed in once the receiver is on.
class PipeEndpoint final : public SerialEndpoint {
 public:
  using SerialEndpoint::SerialEndpoint;
  void want(std::vector<pollfd>& fds) const override {
    if (inputOpen_ && inputRoom_ > 0) fds.push_back({STDIN_FILENO, POLLIN, 0});
  }
  SerialInput take() override {
    SerialInput in;
    if (inputOpen_) inputOpen_ = readSome(STDIN_FILENO, in.bytes, inputRoom_);
    return in;
  }
  void send(std::string_view bytes) override {
    if (!error_ && !writeAll(STDOUT_FILENO, bytes))
      error_ = lastError(fmt::format("cannot write {}'s output to standard output", uart_).c_str());
  }
  bool holdsInputForReceiver() const override { return true; }

 private:
  bool inputOpen_ = true;
};

// The user's terminal, in raw mode, with the quit keys and the Backspace mapping.
class TerminalEndpoint final : public SerialEndpoint {
 public:
  TerminalEndpoint(std::string uart, bool mapDelToBs)
      : SerialEndpoint(std::move(uart)), raw_(STDIN_FILENO), keys_(mapDelToBs) {
    say(fmt::format("{} is this terminal; quit with Ctrl-A x", uart_));
  }
  void want(std::vector<pollfd>& fds) const override {
    if (inputOpen_ && inputRoom_ > 0) fds.push_back({STDIN_FILENO, POLLIN, 0});
  }
  SerialInput take() override {
    std::string got;
    if (inputOpen_) inputOpen_ = readSome(STDIN_FILENO, got, inputRoom_);
    SerialInput in;
    in.quit = keys_.feed(got, in.bytes);
    for (const std::string& note : keys_.takeNotes()) say(note);
    return in;
  }
  void send(std::string_view bytes) override {
    if (bytes.empty()) return;
    atLineStart_ = bytes.back() == '\n';
    if (!error_ && !writeAll(STDOUT_FILENO, bytes)) error_ = lastError("cannot write to the terminal");
  }
  bool isUsersTerminal() const override { return true; }
  void say(const std::string& line) override {
    // The terminal's own output processing turns each LF into CR LF.
    std::fprintf(stderr, "%svandrel-sim: %s\n", atLineStart_ ? "" : "\n", line.c_str());
    atLineStart_ = true;
  }

 private:
  RawTerminal raw_;
  KeyFilter keys_;
  bool inputOpen_ = true;
  bool atLineStart_ = true;
};

// A pseudo-terminal for the user's serial program. Its side is raw (the
// program sets its own modes when it opens it), and the simulator keeps it
// open too, so that programs may come and go. No key mapping: the terminal
// program owns that. With a link, a symbolic link at that path names it for
// as long as the run lasts. With `wait`, the simulator lets go of its side
// until someone opens it: the master reads as hung up while no one has the
// pty open, and the hang-up clears at the first open.
class PtyEndpoint final : public SerialEndpoint {
 public:
  PtyEndpoint(std::string uart, const std::filesystem::path& link, bool wait)
      : SerialEndpoint(std::move(uart)), master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)), waiting_(wait) {
    const std::string option = "--serial " + (uart_ == "UART0" ? "" : uart_ + "=") + "pty";
    if (!master_ || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0)
      throw UsageError(lastError((option + ": cannot create a pseudo-terminal").c_str()));
    const char* name = ::ptsname(master_.get());
    if (name == nullptr) throw UsageError(lastError((option + ": no name for the pseudo-terminal").c_str()));
    path_ = name;
    slave_ = UniqueFd(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios t{};
    if (!slave_ || ::tcgetattr(slave_.get(), &t) != 0)
      throw UsageError(lastError((option + ": cannot open the pseudo-terminal").c_str()));
    ::cfmakeraw(&t);
    ::tcsetattr(slave_.get(), TCSANOW, &t);
    setNonBlocking(master_.get());
    if (!link.empty()) makeLink(option + ":" + link.string(), link);
    // The modes stay with the pty while the master is open.
    if (waiting_) slave_.reset();
    say(fmt::format("{} on {}{}{}", uart_, path_, link_.empty() ? "" : ", linked from " + link_.string(),
                    waiting_ ? "; the core waits until it is opened" : ""));
  }
  ~PtyEndpoint() override {
    // Only a link that still names this run's pty: another run may have taken the path.
    std::error_code ec;
    if (!link_.empty() && std::filesystem::read_symlink(link_, ec) == path_) std::filesystem::remove(link_, ec);
  }
  void want(std::vector<pollfd>& fds) const override {
    // While waiting, the master is hung up: polled, it would wake at once.
    if (!waiting_ && inputRoom_ > 0) fds.push_back({master_.get(), POLLIN, 0});
  }
  SerialInput take() override {
    SerialInput in;
    if (waiting_) {
      pollfd p{master_.get(), POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0) return in;
      waiting_ = false;
      slave_ = UniqueFd(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
      say(fmt::format("{}: {} opened", uart_, path_));
    }
    readSome(master_.get(), in.bytes, inputRoom_);
    return in;
  }
  void send(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // nobody reads and the pseudo-terminal's buffer is full
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    dropped_ += bytes.size();
  }
  void finish() override {
    if (dropped_ != 0)
      say(fmt::format("{} byte(s) from {} dropped: nobody read {}", dropped_, uart_, path_));
  }
  bool holdsCore() const override { return waiting_; }

 private:
  // A link left by an earlier run (a symbolic link) is replaced; anything
  // else at the path is the user's, and refused.
  void makeLink(const std::string& option, const std::filesystem::path& link) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(link, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_symlink(status))
      throw UsageError(fmt::format("{}: '{}' exists and is not a symbolic link; not replacing it", option,
                                   link.string()));
    // Made beside it and renamed over it: the path names a pty at every moment.
    const std::filesystem::path made = link.string() + fmt::format(".{}.partial", ::getpid());
    std::filesystem::remove(made, ec);
    if (::symlink(path_.c_str(), made.c_str()) != 0)
      throw UsageError(lastError(fmt::format("{}: cannot make the link '{}'", option, link.string()).c_str()));
    if (::rename(made.c_str(), link.c_str()) != 0) {
      const std::string error = lastError(fmt::format("{}: cannot make the link '{}'", option, link.string()).c_str());
      std::filesystem::remove(made, ec);
      throw UsageError(error);
    }
    link_ = link;
  }

  UniqueFd master_;
  UniqueFd slave_;
  std::string path_;
  std::filesystem::path link_;  // made by this run
  bool waiting_;
  std::uint64_t dropped_ = 0;
};

// One raw TCP client at a time on 127.0.0.1. A second client is told that
// the UART is taken and closed; bytes sent while nobody is connected are counted.
class TcpEndpoint final : public SerialEndpoint {
 public:
  TcpEndpoint(std::string uart, std::uint16_t port, bool wait)
      : SerialEndpoint(std::move(uart)), listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), waiting_(wait) {
    const int on = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_.get(), 4) != 0)
      throw UsageError(lastError(fmt::format("--serial tcp:{}: cannot listen on 127.0.0.1:{}", port, port).c_str()));
    socklen_t len = sizeof addr;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    setNonBlocking(listener_.get());
    say(fmt::format("{} on tcp 127.0.0.1:{} (one client at a time){}", uart_, ntohs(addr.sin_port),
                    waiting_ ? "; the core waits for the first client" : ""));
  }
  void want(std::vector<pollfd>& fds) const override {
    fds.push_back({listener_.get(), POLLIN, 0});
    if (client_ && inputRoom_ > 0) fds.push_back({client_.get(), POLLIN, 0});
  }
  SerialInput take() override {
    while (true) {
      UniqueFd next(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!next) break;
      if (client_) {
        const std::string busy = fmt::format("vandrel-sim: {} already has a client\r\n", uart_);
        [[maybe_unused]] const ssize_t n = ::send(next.get(), busy.data(), busy.size(), MSG_NOSIGNAL);
        continue;  // closed as `next` goes
      }
      client_ = std::move(next);
      waiting_ = false;
      say(fmt::format("{}: TCP client connected", uart_));
    }
    SerialInput in;
    if (client_ && inputRoom_ > 0 && !readSome(client_.get(), in.bytes, inputRoom_)) disconnect();
    return in;
  }
  void send(std::string_view bytes) override {
    while (client_ && !bytes.empty()) {
      const ssize_t n = ::send(client_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The client does not keep up: what its socket cannot take now is
        // dropped, as a line with nobody reading it would.
        droppedSlowClient_ += bytes.size();
        return;
      }
      if (n <= 0) {
        disconnect();
        break;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    droppedNoClient_ += bytes.size();
  }
  void finish() override {
    if (droppedNoClient_ != 0)
      say(fmt::format("{} byte(s) from {} dropped: no TCP client was connected to take them", droppedNoClient_, uart_));
    if (droppedSlowClient_ != 0)
      say(fmt::format("{} byte(s) from {} dropped: the TCP client did not read them as fast as they came",
                      droppedSlowClient_, uart_));
  }
  bool holdsCore() const override { return waiting_; }

 private:
  void disconnect() {
    client_.reset();
    say(fmt::format("{}: TCP client disconnected", uart_));
  }

  UniqueFd listener_;
  UniqueFd client_;
  bool waiting_;  // for the first client
  std::uint64_t droppedNoClient_ = 0;
  std::uint64_t droppedSlowClient_ = 0;
};

// file:PATH: what the UART sends goes into the file; nothing is typed. The
// file is created before the run; a failed write ends it.
class FileEndpoint final : public SerialEndpoint {
 public:
  FileEndpoint(std::string uart, const std::filesystem::path& path)
      : SerialEndpoint(std::move(uart)), out_("--serial " + uart_ + "=file", path) {}
  void want(std::vector<pollfd>&) const override {}
  SerialInput take() override {
    if (!error_ && out_.error()) error_ = out_.error();
    return {};
  }
  void send(std::string_view bytes) override {
    if (bytes.empty()) return;
    out_.write(bytes);
    out_.flush();
    if (!error_ && out_.error()) error_ = out_.error();
  }
  void finish() override { out_.close(); }

 private:
  OutputFile out_;
};

// No far end: nothing is typed, what the UART sends goes nowhere.
class NoEndpoint final : public SerialEndpoint {
 public:
  using SerialEndpoint::SerialEndpoint;
  void want(std::vector<pollfd>&) const override {}
  SerialInput take() override { return {}; }
  void send(std::string_view) override {}
};

}  // namespace

void SerialEndpoint::say(const std::string& line) {
  // On a terminal, over the progress line if one is showing (it is redrawn).
  std::fprintf(stderr, "%svandrel-sim: %s\n", ::isatty(STDERR_FILENO) ? "\r\x1b[K" : "", line.c_str());
}

std::unique_ptr<SerialEndpoint> makeSerialEndpoint(const SerialSpec& farEnd, const Options& options) {
  std::string uart = fmt::format("UART{}", farEnd.uart);
  switch (farEnd.kind) {
    case SerialSpec::Kind::Pty:
      return std::make_unique<PtyEndpoint>(std::move(uart), farEnd.path, farEnd.wait);
    case SerialSpec::Kind::Tcp:
      return std::make_unique<TcpEndpoint>(std::move(uart), farEnd.port, farEnd.wait);
    case SerialSpec::Kind::File:
      return std::make_unique<FileEndpoint>(std::move(uart), farEnd.path);
    case SerialSpec::Kind::None:
      return std::make_unique<NoEndpoint>(std::move(uart));
    case SerialSpec::Kind::Standard:
      break;
  }
  if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO))
    return std::make_unique<TerminalEndpoint>(std::move(uart), !options.rawKeys);
  return std::make_unique<PipeEndpoint>(std::move(uart));
}

}  // namespace vandrel::sim
