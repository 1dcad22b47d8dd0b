// UART0 on a pseudo-terminal and on a TCP port, driven as a developer's own
// serial program would: pyserial on the pty, a plain socket on the port.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "tests/integration/banner.h"
#include "tests/integration/firmware_fixture.h"
#include "tests/integration/serial_script.h"
#include "tests/integration/sim_process.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks the simulator's serial far ends from outside the process: a background run announces a
// pty path or a TCP port on standard error, and the test connects there, exchanges bytes and then
// checks the exit code. TCP runs ask for port 0, so a client can connect only after the
// announcement has been read. Where no conversation is needed, the simulator runs to its end in
// one call and only its output and exit code are examined.
std::string image() { return (targetOut() / "vandrel.elf").string(); }
// Marks the point from which the tests type. It is also pasted into a single-quoted Python bytes
// literal, so it must hold no single quote or backslash.
constexpr const char* kBannerEnd = "Generating PWM on PWM0 (PF2) -> ";

TEST(SerialPty, ASerialProgramSeesTheBannerAndTheEchoWithDelUntranslated) {
  SimProcess sim({"--serial", "pty", image()});
  const std::string path = sim.announced("UART0 on (/dev/\\S+)");
  // An announcement that timed out comes back as "", which would leave the script no port to open.
  ASSERT_FALSE(path.empty());

  // pyserial opens the port as a terminal program does; it types a, b and
  // the Backspace key's DEL, which the firmware stores and echoes as it came.
  const ScriptRun py = runSerialScript("until(b'" + std::string(kBannerEnd) + "')\n"
                                       "s.write(b'ab\\x7f')\n"
                                       "until(b'ab\\x7f')\n"
                                       "print('banner and echo seen')\n",
                                       path);
  // This is a wait status, not an exit code: until() giving up ends Python with 1, which shows
  // here as 256, with the reason in said.
  EXPECT_EQ(py.status, 0) << py.said;
  EXPECT_THAT(py.said, HasSubstr("banner and echo seen"));

  // The run has no time limit, so it goes on until signalled; 130 is 128 + 2, SIGINT's number.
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
  // The object owns the socket, so destroying a client is how a test hangs up.
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the whole test program. The result is not checked; lost bytes show up as a later
  // waitFor() that fails.
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Reads until `text` has arrived; false at end of stream or after 20 s.
  bool waitFor(const std::string& text) {
    // The search covers everything received so far, so text split over two reads is found, and
    // text that came earlier matches at once without reading.
    while (got_.find(text) == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 s start anew on each pass: they limit a silence, not the whole wait.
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
      // Only 0, an orderly end of stream, counts as closed; an error such as a reset gives false.
      // What came before the end stays in got_, so a test can drain the connection here and then
      // inspect got().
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
  // The leading "0" keeps stoi from throwing when the announcement timed out: "" gives 0, which
  // the next check rejects, while "54321" becomes "054321" and still reads as decimal 54321.
  const int port = std::stoi("0" + sim.announced("UART0 on tcp 127\\.0\\.0\\.1:([0-9]+)"));
  ASSERT_GT(port, 0);

  // Held by pointer so that the test can disconnect this client midway, while the others live on.
  auto first = std::make_unique<Client>(port);
  ASSERT_TRUE(first->connected());
  ASSERT_TRUE(first->waitFor(kBannerEnd)) << first->got();
  first->send("hi");
  EXPECT_TRUE(first->waitFor("hi")) << first->got();

  // A second client is told the port is taken and closed; the first goes on.
  Client second(port);
  ASSERT_TRUE(second.connected());
  // The refusal comes over an accepted connection, as text and then end of stream, so waiting for
  // the close first ensures the whole message is in got().
  EXPECT_TRUE(second.closedByPeer());
  EXPECT_THAT(second.got(), HasSubstr("UART0 already has a client"));
  first->send("!");
  // "hi" alone is already in the received text and would match at once; "hi!" needs the new echo.
  EXPECT_TRUE(first->waitFor("hi!")) << first->got();

  // Once the first has gone, a new client gets the line, and what it types.
  first.reset();
  // The simulator must have noticed the hang-up before the next client connects, or that one could
  // be turned away like the second.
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
  // The first digit must be 1 to 9, so a report of 0 bytes does not pass.
  EXPECT_THAT(r.err, ::testing::ContainsRegex("[1-9][0-9]* byte\\(s\\) from UART0 dropped"));
}

TEST(SerialTcp, APortInUseIsAUsageErrorBeforeTheRunStarts) {
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still zero here, so the kernel picks a free port, which getsockname() then
  // reveals. The socket stays open until the simulator has finished, which keeps the port
  // occupied.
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

TEST(SerialTcp, WithWaitTheCoreIsHeldUntilTheFirstClientWhichGetsTheWholeRun) {
  // Unheld, this run is over long before the client comes.
  SimProcess sim({"--fast", "--until", "10s", "--serial", "tcp:0,wait", image()});
  ASSERT_TRUE(sim.waitFor("err", "the core waits for the first client")) << sim.err();
  const int port = std::stoi("0" + sim.announced("UART0 on tcp 127\\.0\\.0\\.1:([0-9]+)"));
  ASSERT_GT(port, 0);
  // Gives a core that was not really held time to run ahead and lose its first output.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Client client(port);
  ASSERT_TRUE(client.connected());
  EXPECT_TRUE(client.closedByPeer());  // the run's end
  // StartsWith, not HasSubstr: a single byte lost before the connection would fail it.
  EXPECT_THAT(client.got(), ::testing::StartsWith(kBanner));
  EXPECT_EQ(sim.exitCode(), 0) << sim.err();
  EXPECT_THAT(sim.err(), Not(HasSubstr("dropped")));
}

TEST(SerialWait, AHeldCoreStandsAtTimeZeroUntilItsFarEndComes) {
  // Nobody comes: the wall-clock limit ends the run where it was held.
  for (const auto& [serial, image] : {std::pair<std::string, std::string>{"tcp:0,wait", ::vandrel::sim::testing::image()},
                                      {"UART3=pty,wait", (targetOut() / "test" / "console-uart3.elf").string()}}) {
    // No --until is given and nobody connects, so only the 0.3 s of host time can end this run.
    const SimRun r = runSim({"--fast", "--timeout", "0.3", "--serial", serial, image});
    EXPECT_EQ(r.exitCode, 8) << serial << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr("passed, at 0.000000 s simulated")) << serial;
    EXPECT_EQ(r.out, "") << serial;
  }
}

TEST(SerialPty, ALinkNamesTheHeldPtyForTheRunAndGoesWithIt) {
  // Declared before the process, so it is destroyed after it: the simulator is gone before its
  // link's folder is removed.
  const TempDir dir;
  const std::string link = dir / "uart3";
  SimProcess sim({"--fast", "--serial", "UART3=pty:" + link + ",wait",
                  (targetOut() / "test" / "console-uart3.elf").string()});
  ASSERT_TRUE(sim.waitFor("err", "the core waits until it is opened")) << sim.err();
  const std::string pty = sim.announced("UART3 on (/dev/\\S+), linked from ");
  ASSERT_TRUE(std::filesystem::is_symlink(link)) << sim.err();
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), pty);

  // Through the link, the console's greeting is the first thing read, and it answers.
  const ScriptRun py = runSerialScript("got = s.read_until(b'console on UART3\\r\\n')\n"
                                       "if got != b'console on UART3\\r\\n': sys.exit('first read %r' % got)\n"
                                       "s.write(b'hi\\r')\n"
                                       "until(b'got: hi\\r\\n')\n"
                                       "print('answered through the link')\n",
                                       link);
  EXPECT_EQ(py.status, 0) << py.said;
  EXPECT_THAT(py.said, HasSubstr("answered through the link"));
  EXPECT_THAT(sim.err(), HasSubstr("UART3: " + pty + " opened"));

  sim.signal(SIGTERM);
  EXPECT_EQ(sim.exitCode(), 143) << sim.err();
  // symlink_status() looks at the link itself. Following it would report a leftover link as absent
  // once its pty had gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "the link outlived the run";
}

TEST(SerialPty, ALinkReplacesAnEarlierLinkAndNothingElse) {
  const TempDir dir;
  const std::string stale = dir / "stale";
  // The target does not exist, so the simulator has to recognise the link without following it.
  std::filesystem::create_symlink("/dev/pts/nonexistent", stale);
  const SimRun replaced = runSim({"--fast", "--until", "1s", "--serial", "pty:" + stale, image()});
  EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
  EXPECT_THAT(replaced.err, ::testing::ContainsRegex("UART0 on /dev/\\S+, linked from " + stale));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(stale)));

  const std::string mine = dir / "mine";
  { std::ofstream(mine) << "not a link"; }
  const std::string missing = dir / "no-such-folder/link";
  struct Case {
    std::string link;
    std::string said;
  } cases[] = {
      {mine, "--serial pty:" + mine + ": '" + mine + "' exists and is not a symbolic link"},
      {missing, "--serial pty:" + missing + ": cannot make the link '" + missing + "': No such file or directory"},
  };
  for (const Case& c : cases) {
    const SimRun r = runSim({"--fast", "--until", "1s", "--serial", "pty:" + c.link, image()});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.said));
    // Exactly one newline: the refusal is the single line on standard error.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(readFile(mine), "not a link");
}

}  // namespace
}  // namespace vandrel::sim::testing
