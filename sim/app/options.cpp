#include "sim/app/options.h"

#include <CLI/CLI.hpp>

#include "sim/app/values.h"

namespace vandrel::sim {

namespace {

SendAt parseSendAt(const std::string& arg) {
  const auto colon = arg.find(':');
  if (colon == std::string::npos)
    throw CLI::ValidationError("--send-at", "expected TIME:TEXT, got '" + arg + "'");
  try {
    return SendAt{parseSimTime(arg.substr(0, colon)), unescape(arg.substr(colon + 1))};
  } catch (const std::invalid_argument& e) {
    throw CLI::ValidationError("--send-at", e.what());
  }
}

}  // namespace

ParsedOptions parseOptions(int argc, char** argv) {
  CLI::App app{
      "vandrel-sim: runs a vandrel firmware image on a model of the board.\n"
      "UART0 is this terminal (quit with Ctrl-A x); when standard input or output\n"
      "is not a terminal, UART0's output goes to standard output and standard\n"
      "input is typed into UART0 once its receiver is on.\n"
      "Exit status: 0 done (time limit, all --expect texts seen, or quit); 1 an\n"
      "--expect text was not seen; 2 bad arguments, image or ROM; 3 the firmware\n"
      "stopped in a fault handler; 4 emulator failure.",
      "vandrel-sim"};
  Options o;
  std::string until;
  std::vector<std::string> sendAt;
  std::vector<std::string> expect;

  app.add_option("image", o.image, "Firmware image (ARM ELF)")->required();
  app.add_option("--rom", o.rom, "Chip ROM image (default: vandrel-rom.elf next to vandrel-sim)");
  app.add_flag("--fast", o.fast, "Run as fast as possible instead of at wall-clock pace");
  app.add_option("--until", until, "Stop at this simulated time (e.g. 10s, 250ms)");
  app.add_option("--input", o.input,
                 "Type this file's bytes into UART0 once its receiver is on");
  app.add_option("--send-at", sendAt,
                 "TIME:TEXT - type TEXT at simulated TIME (escapes \\r \\n \\b \\t \\e \\xHH)")
      ->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--expect", expect,
                 "Exit 0 as soon as TEXT (escapes allowed) has appeared on UART0's line; "
                 "repeat for several texts in order; exit 1 if not seen by --until")
      ->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--log-uart", o.logUart, "Write every byte on UART0's lines with its time");
  app.add_option("--trace-mmio", o.traceMmio,
                 "Write every peripheral register access with time, PC and symbol");
  app.add_option("--vcd", o.vcd, "Write a Value Change Dump of PF2, PF3, U0TX and U0RX");
  app.add_flag("--pwm-report", o.pwmReport,
               "At the end, print PF2/PF3 frequency, high time, duty and dead time, "
               "measured from the pins");
  app.add_option("--plot", o.plot, "At the end, draw two PWM periods of PF2 and PF3 (SVG)");
  app.add_flag("--raw-keys", o.rawKeys,
               "Send the Backspace key as typed (DEL) instead of as BS");

  auto* gdbPort = app.add_option("--gdb", o.gdbPort,
                                 "PORT - serve a debugger (GDB's remote protocol) on 127.0.0.1:PORT; 0 picks a "
                                 "free port and prints it");
  app.add_option("--gdb-host", o.gdbHost, "ADDRESS - listen for the debugger there instead (e.g. 0.0.0.0: any host)")
      ->needs(gdbPort);
  app.add_flag("-S,--gdb-wait", o.gdbWait, "Hold the core at its reset vector until a debugger attaches")
      ->needs(gdbPort);

  try {
    app.parse(argc, argv);
    if (!until.empty()) o.until = parseSimTime(until);
    for (const auto& s : sendAt) o.sendAt.push_back(parseSendAt(s));
    for (const auto& e : expect) o.expect.push_back(unescape(e));
  } catch (const CLI::ParseError& e) {
    return ParsedOptions{std::nullopt, app.exit(e) == 0 ? kExitOk : kExitUsage};
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "vandrel-sim: %s\n", e.what());
    return ParsedOptions{std::nullopt, kExitUsage};
  }
  return ParsedOptions{std::move(o), kExitOk};
}

}  // namespace vandrel::sim
