// vandrel-sim with its GDB server, driven by gdb-multiarch in batch mode, each
// a separate process as a developer runs them.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vandrel::sim::testing {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline const std::string kImage = std::string(VANDREL_TARGET_DIR) + "/out/vandrel.elf";
inline const std::string kFaultImage = std::string(VANDREL_TARGET_DIR) + "/out/test/unclocked-read.elf";
inline const std::string kBreakpointImage = std::string(VANDREL_TARGET_DIR) + "/out/test/breakpoint.elf";
inline const std::string kSecondImage = std::string(VANDREL_TARGET_DIR) + "/out/test/second-image.elf";
inline const std::string kPlantedRaceImage = std::string(VANDREL_TARGET_DIR) + "/out/test/planted-race.elf";

// A child process with standard input from /dev/null (or a file) and its
// output in files.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::filesystem::path& out, const std::filesystem::path& err,
        const std::filesystem::path& in = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // One file for both: one open file, or each would overwrite the other.
    if (err == out) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void signal(int s) const { ::kill(pid_, s); }
  pid_t pid() const { return pid_; }
  // The exit code, or -1 if it had not ended within `limit` (it is killed).
  int wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "a child process did not end within " << limit.count() << " s";
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

class DebuggedRun {
 public:
  // Starts vandrel-sim --fast --gdb 0 with `args` and waits for its port.
  explicit DebuggedRun(std::vector<std::string> args)
      : dir_(std::filesystem::temp_directory_path() /
             ("vandrel-gdb-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))) {
    std::filesystem::create_directories(dir_);
    std::vector<std::string> argv{VANDREL_SIM, "--fast", "--gdb", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    sim_.emplace(argv, dir_ / "sim.out", dir_ / "sim.err");
    const std::regex listening("GDB server on 127\\.0\\.0\\.1:([0-9]+)");
    for (int i = 0; i < 1000 && port_.empty(); ++i) {
      std::smatch m;
      const std::string err = readFile(dir_ / "sim.err");
      if (std::regex_search(err, m, listening)) port_ = m[1];
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(port_.empty()) << "the simulator did not say where it listens";
  }
  ~DebuggedRun() {
    sim_.reset();
    std::filesystem::remove_all(dir_);
  }

  // gdb-multiarch on `image`, connected, then `commands`; its output.
  // `meanwhile` runs while gdb does (given gdb's process).
  std::string gdb(const std::vector<std::string>& commands, const std::string& image = kImage,
                  const std::function<void(Child&)>& meanwhile = {}) {
    std::vector<std::string> argv{VANDREL_GDB, "-nx", "-batch", "-ex", "set pagination off", "-ex",
                                  "target remote 127.0.0.1:" + port_};
    for (const std::string& c : commands) {
      argv.push_back("-ex");
      argv.push_back(c);
    }
    argv.push_back(image);
    Child gdb(argv, dir_ / "gdb.out", dir_ / "gdb.out");
    if (meanwhile) meanwhile(gdb);
    EXPECT_EQ(gdb.wait(), 0) << readFile(dir_ / "gdb.out");
    return readFile(dir_ / "gdb.out");
  }

  // gdb-multiarch's machine interface (mi2), the way an IDE drives it, on
  // `image`: connected, then `commands` one a line; its output.
  std::string gdbMi(const std::vector<std::string>& commands, const std::string& image = kImage) {
    const auto script = dir_ / "mi.in";
    {
      std::ofstream in(script);
      in << "-target-select remote 127.0.0.1:" << port_ << "\n";
      for (const std::string& c : commands) in << c << "\n";
      in << "-gdb-exit\n";
    }
    Child gdb({VANDREL_GDB, "-nx", "--interpreter=mi2", image}, dir_ / "mi.out", dir_ / "mi.out", script);
    EXPECT_EQ(gdb.wait(), 0) << readFile(dir_ / "mi.out");
    return readFile(dir_ / "mi.out");
  }

  // Waits for the simulator to end; its exit code.
  int simExit(std::chrono::seconds limit = std::chrono::seconds(60)) { return sim_->wait(limit); }
  Child& sim() { return *sim_; }
  // Waits (20 s at most, then fails) for `text` on the simulator's standard error.
  void waitForErr(const std::string& text) {
    for (int i = 0; i < 2000 && simErr().find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(simErr().find(text), std::string::npos) << text;
  }
  const std::string& port() const { return port_; }
  std::string simOut() const { return readFile(dir_ / "sim.out"); }
  std::string simErr() const { return readFile(dir_ / "sim.err"); }
  std::filesystem::path file(const std::string& name) const { return dir_ / name; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dir_;
  std::optional<Child> sim_;
  std::string port_;
};

}  // namespace vandrel::sim::testing
