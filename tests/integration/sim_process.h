// Runs vandrel-sim as a separate process, the way a script or CI does.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vandrel::sim::testing {

struct SimRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A folder of its own for one test's files, removed with all in it when the
// object goes (also when an assertion ends the test early).
class TempDir {
 public:
  TempDir()
      : path_(std::filesystem::temp_directory_path() /
              ("vandrel-files-" + std::to_string(::getpid()) + "-" + std::to_string(++count_))) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline int count_ = 0;
  std::filesystem::path path_;
};

// Runs the simulator with `args`, standard input from `stdinFile` (default:
// none), and returns its exit code and output; `stdoutFile`, when given,
// takes standard output instead of the capture.
inline SimRun runSim(const std::vector<std::string>& args, const std::string& stdinFile = "/dev/null",
                     const std::string& stdoutFile = "") {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vandrel-sim-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string cmd = shellQuote(VANDREL_SIM);
  for (const auto& a : args) cmd += " " + shellQuote(a);
  cmd += " <" + shellQuote(stdinFile) + " >" + shellQuote(stdoutFile.empty() ? (dir / "out").string() : stdoutFile) +
         " 2>" +
         shellQuote((dir / "err").string());
  const int status = std::system(cmd.c_str());
  SimRun r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = readFile(dir / "out");
  r.err = readFile(dir / "err");
  std::filesystem::remove_all(dir);
  return r;
}

// The simulator running in the background, for tests that talk to it while
// it runs or signal it: standard input from /dev/null, standard output and
// error into files that the test reads as they grow. Killed if still running
// when the object goes.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args)
      : dir_(std::filesystem::temp_directory_path() /
             ("vandrel-sim-proc-" + std::to_string(::getpid()) + "-" + std::to_string(++count()))) {
    std::filesystem::create_directories(dir_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);  // signals from the test's terminal do not reach it
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open((dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<char*> argv{const_cast<char*>(VANDREL_SIM)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(VANDREL_SIM, argv.data());
      ::_exit(127);
    }
  }
  ~SimProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  std::string out() const { return readFile(dir_ / "out"); }
  std::string err() const { return readFile(dir_ / "err"); }

  // Waits until `text` is in the file `which` ("out" or "err"), at most 20 s.
  bool waitFor(const std::string& which, const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readFile(dir_ / which).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Waits until a whole line of standard error matches `pattern`, at most
  // 20 s, and returns the match's group 1 (what the simulator announced: a
  // pty's path, a port); on time-out the test fails and the result is "".
  std::string announced(const std::string& pattern) const {
    const std::regex re(pattern);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
      const std::string text = err();
      const std::string lines = text.substr(0, text.rfind('\n') + 1);  // no line still being written
      std::smatch m;
      if (std::regex_search(lines, m, re)) return m[1].str();
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no line matching \"" << pattern << "\" in 20 s; standard error:\n" << text;
        return "";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void signal(int sig) const { ::kill(pid_, sig); }
  // Sends the signals while the process is stopped: they are all pending
  // when it goes on, whatever the scheduler does in between.
  void signalAtOnce(std::initializer_list<int> sigs) const {
    ::kill(pid_, SIGSTOP);
    int status = 0;
    ::waitpid(pid_, &status, WUNTRACED);
    for (int sig : sigs) ::kill(pid_, sig);
    ::kill(pid_, SIGCONT);
  }
  // Waits for the end; the exit code, or -1 if it did not exit by itself.
  int exitCode() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static int& count() {
    static int n = 0;
    return n;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

}  // namespace vandrel::sim::testing
