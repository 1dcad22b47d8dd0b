// vandrel-sim's GDB server against hostile and careless clients: a raw
// socket client that floods, stops reading, sends what gdb never would or
// leaves at the worst moment. Whatever it does, the run goes on (or ends on
// a signal), the server answers what it must, and memory stays flat.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/gdb/debugged_run.h"
#include "tests/integration/banner.h"

namespace vandrel::sim::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A client that speaks the framing by hand and does nothing else for you.
class RawClient {
 public:
  // A small receive buffer makes "stops reading" bite at once.
  explicit RawClient(const std::string& port, bool smallReceiveBuffer = false)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (smallReceiveBuffer) {
      const int size = 4096;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    EXPECT_TRUE(connected_) << "connect to port " << port;
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  static std::string frame(std::string_view payload) {
    unsigned sum = 0;
    for (const char c : payload) sum += static_cast<unsigned char>(c);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", sum & 0xFF);
    return "$" + std::string(payload) + "#" + digits;
  }

  // False once the server has closed (or reset) the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads until `text` has arrived and returns what came up to its end,
  // which is taken out of what was received; nothing if the server closes
  // first or on the time-out (a failure).
  std::optional<std::string> readUntil(const std::string& text,
                                       std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t at;
    while ((at = received_.find(text)) == std::string::npos)
      if (!readSome(deadline)) return std::nullopt;
    std::string upTo = received_.substr(0, at + text.size());
    received_.erase(0, at + text.size());
    return upTo;
  }
  // Reads until the server closes; false on the time-out.
  bool readToClose(std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (open_)
      if (!readSome(deadline) && open_) return false;
    return true;
  }
  const std::string& received() const { return received_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  bool readSome(std::chrono::steady_clock::time_point deadline) {
    if (!open_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "no answer in time; received so far: " << received_.substr(0, 200);
      return false;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return true;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      open_ = false;
      return false;
    }
    received_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  bool open_ = true;
  std::string received_;
};

// Under AddressSanitizer freed memory waits in a quarantine and shadow
// memory is mapped as it is touched: resident size no longer tells whether
// the simulator itself grows, so the memory checks are for the plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeIsMeaningful = false;
#else
constexpr bool kResidentSizeIsMeaningful = true;
#endif

// The simulator's resident memory in KiB.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  ADD_FAILURE() << "no VmRSS for " << pid;
  return 0;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The connection's first exchange: the stop reply of the attach.
void attach(RawClient& c) {
  ASSERT_TRUE(c.send(RawClient::frame("?")));
  ASSERT_TRUE(c.readUntil("+$S05#b8"));
}

// The largest memory read there is, 16 KiB of reply.
const std::string kBigRead = RawClient::frame("m0,2000");

struct Case {
  const char* name;
  std::vector<std::string> args;
  // What the client does, with the run.
  std::function<void(RawClient&, DebuggedRun&)> act;
  int exitCode;
  std::vector<std::string> serverSays;  // on the simulator's standard error
  bool runsOn = false;                  // the banner reaches UART0's output: the firmware ran on
};

TEST(HostileGdbClient, NeitherFreezesNorKillsTheRun) {
  const std::vector<Case> cases{
      {"stops reading its replies: dropped, the run goes on",
       {"-S", "--until", "4s", kImage},
       [](RawClient& c, DebuggedRun& run) {
         attach(c);
         c.send(repeat(kBigRead, 2000));  // 32 MB of replies asked for, none read
         run.waitForErr("debugger dropped");
       },
       0,
       {"debugger dropped at", "bytes of replies unread; the firmware runs on"},
       true},
      {"reads nothing and a signal comes: the run ends at once",
       // not held: the run must not end on its own before the signal
       {"--until", "10000000s", kImage},
       [](RawClient& c, DebuggedRun& run) {
         attach(c);
         c.send(repeat(kBigRead, 2000));
         run.sim().signal(SIGTERM);
       },
       143,
       {"stopped by SIGTERM"}},
      {"steps and closes in the same write: the step is cancelled",
       {"-S", "--until", "4s", kImage},
       [](RawClient& c, DebuggedRun&) { c.send(std::string(4091, '+') + RawClient::frame("s")); },
       0,
       {"debugger attached at", "debugger detached at"},
       true},
      {"vCont;s and close: the same",
       {"-S", "--until", "4s", kImage},
       [](RawClient& c, DebuggedRun&) { c.send(RawClient::frame("vCont;s")); },
       0,
       {"debugger detached at"},
       true},
      {"breakpoints and watchpoints that wrap past the top are refused",
       {"-S", "--until", "4s", kImage},
       [](RawClient& c, DebuggedRun&) {
         attach(c);
         const struct {
           const char* packet;
           const char* reply;
         } replies[] = {
             {"Z0,fffffffe,2", "E01"}, {"Z1,ffffffff,2", "E01"}, {"Z0,0,7", "E01"}, {"Z1,fffffffd,3", "E01"},
             {"Z2,fffffffe,4", "E01"}, {"Z3,ffffff00,101", "E01"}, {"Z4,2,ffffffff", "E01"},
             {"Z0,fffffffc,4", "OK"},  {"z0,fffffffc,4", "OK"},   {"Z2,fffffffc,4", "OK"},
         };
         for (const auto& r : replies) {
           c.send(RawClient::frame(r.packet));
           EXPECT_TRUE(c.readUntil("+" + RawClient::frame(r.reply))) << r.packet;
         }
         c.send(RawClient::frame("D"));
         c.readUntil(RawClient::frame("OK"));
       },
       0,
       {"debugger detached at"},
       true},
      {"a $ inside a packet starts a new one",
       {"-S", "--until", "4s", kImage},
       [](RawClient& c, DebuggedRun&) {
         c.send("$m0,4" + RawClient::frame("?"));
         EXPECT_TRUE(c.readUntil("+$S05#b8"));
         EXPECT_THAT(c.received(), Not(HasSubstr("-")));
       },
       0,
       {"debugger detached at"},
       true},
      {"a flood of NAKs gets a bounded number of resends",
       {"-S", "--until", "4s", kImage},
       [](RawClient& c, DebuggedRun&) {
         attach(c);
         c.send(kBigRead + std::string(20000, '-') + RawClient::frame("?"));
         const auto got = c.readUntil("$S05#b8", std::chrono::seconds(60));
         ASSERT_TRUE(got);
         // Packets of 16 KiB of hex: the reply to the read, and each resend.
         std::size_t sent = 0;
         for (std::size_t at = got->find('$'); at != std::string::npos;) {
           const std::size_t next = got->find('$', at + 1);
           if ((next == std::string::npos ? got->size() : next) - at > 0x4000) ++sent;
           at = next;
         }
         EXPECT_EQ(sent, 4u) << "the reply and three resends";
       },
       0,
       {"debugger detached at"},
       true},
      {"a second debugger hears that one is attached, then is closed",
       {"-S", "--until", "4s", kImage},
       [](RawClient& c, DebuggedRun& run) {
         attach(c);
         RawClient second(run.port());
         second.send("+" + RawClient::frame("qSupported"));
         EXPECT_TRUE(second.readToClose());
         EXPECT_THAT(second.received(), HasSubstr("E.vandrel-sim: another debugger is attached"));
         // The first is served still.
         c.send(RawClient::frame("?"));
         EXPECT_TRUE(c.readUntil("+$S05#b8"));
       },
       0,
       {"another debugger was refused at", "debugger detached at"},
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DebuggedRun run(k.args);
    {
      RawClient client(run.port(), true);
      k.act(client, run);
    }
    EXPECT_EQ(run.simExit(std::chrono::seconds(30)), k.exitCode) << run.simErr();
    for (const std::string& says : k.serverSays) EXPECT_THAT(run.simErr(), HasSubstr(says));
    if (k.runsOn) {
      EXPECT_THAT(run.simOut(), HasSubstr(kBanner));
    }
  }
}

TEST(HostileGdbClient, APacketLongerThanItsSizeIsRefusedAsItArrivesInBoundedMemory) {
  DebuggedRun run({"-S", "--until", "4s", kImage});
  RawClient c(run.port());
  attach(c);
  const long before = residentKiB(run.sim().pid());
  // 64 MiB of payload and no end in sight, in pieces.
  const std::string piece(1 << 20, 'a');
  ASSERT_TRUE(c.send("$"));
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(c.send(piece));
  c.send("#00" + RawClient::frame("?"));
  ASSERT_TRUE(c.readUntil("+$E01#a6+$S05#b8", std::chrono::seconds(60))) << "refused, then served again";
  const long after = residentKiB(run.sim().pid());
  if (kResidentSizeIsMeaningful) {
    EXPECT_LT(after - before, 4 * 1024) << "RSS " << before << " KiB before, " << after << " KiB after";
  }
  c.close();
  EXPECT_EQ(run.simExit(), 0) << run.simErr();
}

TEST(HostileGdbClient, RepeatedAttachesKeepMemoryFlat) {
  if (!kResidentSizeIsMeaningful) GTEST_SKIP() << "resident size under AddressSanitizer says nothing of growth";
  // No time limit: the run must outlast 3300 attaches however fast the host
  // simulates (an hour of simulated time was once not enough); SIGTERM ends it.
  DebuggedRun run({kImage});
  const auto cycle = [&](int times) {
    for (int i = 0; i < times; ++i) {
      RawClient c(run.port());
      ASSERT_TRUE(c.send(RawClient::frame("D")));
      ASSERT_TRUE(c.readUntil("+$OK#9a"));
    }
  };
  cycle(300);  // the emulator's buffers settle
  const long before = residentKiB(run.sim().pid());
  cycle(3000);
  const long after = residentKiB(run.sim().pid());
  // Dropping every translation at each detach cost about 1.35 KiB an attach.
  EXPECT_LT(after - before, 1024) << "RSS " << before << " KiB before, " << after << " KiB after 3000 attaches";
  run.sim().signal(SIGTERM);
  EXPECT_EQ(run.simExit(), 143) << run.simErr();
}

}  // namespace
}  // namespace vandrel::sim::testing
