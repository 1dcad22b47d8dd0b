// UART0 on a pseudo-terminal and on a TCP port, driven as a developer's own
// serial program would: pyserial on the pty, a plain socket on the port.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <regex>

#include "tests/integration/firmware_fixture.h"
#include "tests/integration/sim_process.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::HasSubstr;

std::string image() { return (targetOut() / "vandrel.elf").string(); }
constexpr const char* kBannerEnd = "Generating PWM on PWM0 (PF2) -> ";

// The first match of `pattern`'s group 1 in the simulator's standard error.
std::string announced(const SimProcess& sim, const std::string& pattern) {
  std::smatch m;
  const std::string err = sim.err();
  return std::regex_search(err, m, std::regex(pattern)) ? m[1].str() : std::string();
}

TEST(SerialPty, ASerialProgramSeesTheBannerAndTheEchoWithDelUntranslated) {
  SimProcess sim({"--serial", "pty", image()});
  ASSERT_TRUE(sim.waitFor("err", "UART0 on /dev/")) << sim.err();
  const std::string path = announced(sim, "UART0 on (/dev/\\S+)");
  ASSERT_FALSE(path.empty()) << sim.err();

  // pyserial opens the port as a terminal program does; it types a, b and
  // the Backspace key's DEL, which the firmware stores and echoes as it came.
  const std::string script =
      "import serial, sys\n"
      "s = serial.Serial(sys.argv[1], 115200, timeout=20)\n"
      "def until(want):\n"
      "    got = b''\n"
      "    while want not in got:\n"
      "        c = s.read(1)\n"
      "        if not c: sys.exit('no %r in %r' % (want, got))\n"
      "        got += c\n"
      "until(b'" + std::string(kBannerEnd) + "')\n"
      "s.write(b'ab\\x7f')\n"
      "until(b'ab\\x7f')\n"
      "print('banner and echo seen')\n";
  const std::string cmd = "/usr/bin/python3 -c " + shellQuote(script) + " " + shellQuote(path) + " 2>&1";
  std::FILE* py = ::popen(cmd.c_str(), "r");
  ASSERT_NE(py, nullptr);
  std::string said;
  char buf[256];
  while (std::fgets(buf, sizeof buf, py) != nullptr) said += buf;
  EXPECT_EQ(::pclose(py), 0) << said;
  EXPECT_THAT(said, HasSubstr("banner and echo seen"));

  sim.signal(SIGINT);
  EXPECT_EQ(sim.exitCode(), 130) << sim.err();
}

// A TCP client of the simulator's UART0 port.
class Client {
 public:
  explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Reads until `text` has arrived; false at end of stream or after 20 s.
  bool waitFor(const std::string& text) {
    while (got_.find(text) == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20'000) <= 0) return false;
      char buf[512];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // True once the simulator has closed the connection.
  bool closedByPeer() {
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20'000) <= 0) return false;
      char buf[512];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return n == 0;
      got_.append(buf, static_cast<std::size_t>(n));
    }
  }
  const std::string& got() const { return got_; }

 private:
  int fd_;
  bool connected_ = false;
  std::string got_;
};

TEST(SerialTcp, OneClientAtATimeSeesTheBannerAndTheEchoAndAReconnectStartsFresh) {
  SimProcess sim({"--serial", "tcp:0", image()});
  ASSERT_TRUE(sim.waitFor("err", "UART0 on tcp 127.0.0.1:")) << sim.err();
  const int port = std::stoi("0" + announced(sim, "UART0 on tcp 127\\.0\\.0\\.1:([0-9]+)"));
  ASSERT_GT(port, 0) << sim.err();

  auto first = std::make_unique<Client>(port);
  ASSERT_TRUE(first->connected());
  ASSERT_TRUE(first->waitFor(kBannerEnd)) << first->got();
  first->send("hi");
  EXPECT_TRUE(first->waitFor("hi")) << first->got();

  // A second client is told the port is taken and closed; the first goes on.
  Client second(port);
  ASSERT_TRUE(second.connected());
  EXPECT_TRUE(second.closedByPeer());
  EXPECT_THAT(second.got(), HasSubstr("UART0 already has a client"));
  first->send("!");
  EXPECT_TRUE(first->waitFor("hi!")) << first->got();

  // Once the first has gone, a new client gets the line, and what it types.
  first.reset();
  ASSERT_TRUE(sim.waitFor("err", "TCP client disconnected")) << sim.err();
  Client third(port);
  ASSERT_TRUE(third.connected());
  third.send("\rok");
  EXPECT_TRUE(third.waitFor("ok")) << third.got();

  sim.signal(SIGTERM);
  EXPECT_EQ(sim.exitCode(), 143) << sim.err();
}

TEST(SerialTcp, BytesSentWithNobodyConnectedAreCountedAsDropped) {
  const SimRun r = runSim({"--serial", "tcp:0", "--fast", "--until", "3100ms", image()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::ContainsRegex("[1-9][0-9]* byte\\(s\\) from UART0 dropped"));
}

TEST(SerialTcp, APortInUseIsAUsageErrorBeforeTheRunStarts) {
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  const SimRun r = runSim({"--serial", "tcp:" + port, "--fast", "--until", "1s", image()});
  ::close(taken);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr("--serial tcp:" + port + ": cannot listen on 127.0.0.1:" + port));
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace vandrel::sim::testing
