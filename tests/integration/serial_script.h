// A developer's own program at a UART's far end: a Python script (pyserial
// on a pty, a socket on a TCP port).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/integration/sim_process.h"

namespace vandrel::sim::testing {

struct ScriptRun {
  int status = -1;   // the script's wait status: 0 when it exited 0
  std::string said;  // its standard output and error
};

// Runs `script` with python3, `args` after it (sys.argv[1:]).
inline ScriptRun runPython(const std::string& script, const std::vector<std::string>& args) {
  std::string cmd = "/usr/bin/python3 -c " + shellQuote(script);
  for (const std::string& a : args) cmd += " " + shellQuote(a);
  cmd += " 2>&1";
  ScriptRun r;
  std::FILE* py = ::popen(cmd.c_str(), "r");
  if (py == nullptr) {
    r.said = "cannot start python3";
    return r;
  }
  char buf[256];
  while (std::fgets(buf, sizeof buf, py) != nullptr) r.said += buf;
  r.status = ::pclose(py);
  return r;
}

// Runs `body` with python3 after a start that opens the port `port` as a
// terminal program does, as `s` (reads give up after 20 s), and defines
// until(want): reads until the bytes `want` have arrived, else ends the
// script with what it got.
inline ScriptRun runSerialScript(const std::string& body, const std::string& port) {
  return runPython("import serial, sys\n"
                   "s = serial.Serial(sys.argv[1], 115200, timeout=20)\n"
                   "def until(want):\n"
                   "    got = b''\n"
                   "    while want not in got:\n"
                   "        c = s.read(1)\n"
                   "        if not c: sys.exit('no %r in %r' % (want, got))\n"
                   "        got += c\n" +
                       body,
                   {port});
}

}  // namespace vandrel::sim::testing
