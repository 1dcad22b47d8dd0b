// vandrel-sim on a real terminal (a pseudo-terminal): raw mode, the Backspace
// key sent as BS, the quit sequence, the terminal's settings restored on the
// way out, whichever way that is, the closing line, and the progress line of
// a fast run whose output goes elsewhere.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <poll.h>
#include <string>

#include "tests/integration/firmware_fixture.h"

namespace vandrel::sim::testing {
namespace {

class SimOnTerminal : public ::testing::Test {
 protected:
  // Starts `command` (run by the shell, IMAGE standing for the firmware
  // image) on a new terminal.
  void start(const std::string& command) {
    const std::string image = (targetOut() / "vandrel.elf").string();
    // A new terminal's settings (line editing, echo, signals), taken before
    // the simulator can change them.
    int m = -1, s = -1;
    ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(s, &before_), 0);
    close(m);
    close(s);
    ASSERT_NE(before_.c_lflag & ICANON, 0u);
    pid_ = forkpty(&master_, nullptr, &before_, nullptr);
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      const std::string line = "exec " + std::string(VANDREL_SIM) + " " + command + " " + image;
      execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  void TearDown() override {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Reads the terminal until `text` has appeared (or 20 s have passed).
  bool waitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (screen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      screen_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  int exitStatus() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The settings the simulator found, back in place: line editing and echo on.
  void expectRestored() {
    termios after{};
    ASSERT_EQ(tcgetattr(master_, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), before_.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  termios before_{};
  std::string screen_;
};

TEST_F(SimOnTerminal, BackspaceKeyRubsOutAndCtrlAXQuitsRestoringTheTerminal) {
  start("--fast");
  ASSERT_TRUE(waitFor("Generating PWM on PWM0 (PF2) -> ")) << screen_;
  // Raw mode while running: no line editing, no echo by the terminal itself.
  termios during{};
  ASSERT_EQ(tcgetattr(master_, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);

  type("ab\x7f");  // the Backspace key sends DEL; the firmware must see BS
  EXPECT_TRUE(waitFor("ab\b \b")) << screen_;
  type("\x01x");
  EXPECT_TRUE(waitFor("quit at"));
  EXPECT_EQ(exitStatus(), 0);
  expectRestored();
  EXPECT_EQ(screen_.find("real time"), std::string::npos);  // no progress line over UART0's output
}

TEST_F(SimOnTerminal, SigtermEndsTheRunAndRestoresTheTerminal) {
  start("--fast");
  ASSERT_TRUE(waitFor("PWM ->")) << screen_;
  kill(pid_, SIGTERM);
  EXPECT_TRUE(waitFor("stopped by SIGTERM at")) << screen_;
  EXPECT_EQ(exitStatus(), 143);
  expectRestored();
}

TEST_F(SimOnTerminal, TheRunEndsWithAClosingLineOfItsOwn) {
  start("--fast --until 3500ms");
  const std::string closing = "vandrel-sim: time limit reached at 3.500000 s\r\n";
  ASSERT_TRUE(waitFor(closing)) << screen_;
  EXPECT_EQ(exitStatus(), 0);
  // The dots leave the cursor mid-line; the closing line starts a new one.
  const auto at = screen_.find(closing);
  ASSERT_GE(at, 3u);
  EXPECT_EQ(screen_.substr(at - 3, 3), " \r\n") << screen_;
}

TEST_F(SimOnTerminal, AFastRunWithItsOutputElsewhereShowsProgressThatGoesAtTheEnd) {
  // No time limit: the indicator shows after a second of host time however
  // fast the host, and the run ends when told.
  start("--fast >/dev/null");
  ASSERT_TRUE(waitFor("x real time")) << screen_;
  kill(pid_, SIGTERM);
  EXPECT_EQ(exitStatus(), 143);
  waitFor("stopped by SIGTERM");
  // The progress line is wiped before the closing line takes its place.
  EXPECT_NE(screen_.find("\r\x1b[Kvandrel-sim: stopped by SIGTERM at"), std::string::npos) << screen_;
}

}  // namespace
}  // namespace vandrel::sim::testing
