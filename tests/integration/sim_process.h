// Runs vandrel-sim as a separate process, the way a script or CI does.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Runs the simulator with `args`, standard input from `stdinFile` (default:
// none), and returns its exit code and output.
inline SimRun runSim(const std::vector<std::string>& args, const std::string& stdinFile = "/dev/null") {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vandrel-sim-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string cmd = shellQuote(VANDREL_SIM);
  for (const auto& a : args) cmd += " " + shellQuote(a);
  cmd += " <" + shellQuote(stdinFile) + " >" + shellQuote((dir / "out").string()) + " 2>" +
         shellQuote((dir / "err").string());
  const int status = std::system(cmd.c_str());
  SimRun r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = readFile(dir / "out");
  r.err = readFile(dir / "err");
  std::filesystem::remove_all(dir);
  return r;
}

}  // namespace vandrel::sim::testing
