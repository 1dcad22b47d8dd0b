/*
 * Turns the command line into an Options value, or into an exit code when there is nothing to run.
 * CLI11 first stores the values, many of them as plain text in locals of parseOptions; after the
 * parse these are checked against each other and converted by the small parse functions, which
 * split a value and throw on a bad form. Errors of both stages are caught at the end of
 * parseOptions, which prints one line and gives the usage exit code. The order of the later steps
 * counts: the script has to be complete before the default time limit and the debugger's history
 * are decided, as both look at it.
 */
#include "sim/app/options.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <tuple>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "sim/app/values.h"

namespace vandrel::sim {

namespace {

constexpr const char* kDescription =
    "vandrel-sim: runs a vandrel firmware image on a model of the board.\n"
    "UART0 is this terminal (quit with Ctrl-A x); when standard input or output\n"
    "is not a terminal, UART0's output goes to standard output and standard\n"
    "input is typed into UART0 once its receiver is on. --serial puts it on a\n"
    "pseudo-terminal or a TCP port instead, and --serial UARTn=... puts any\n"
    "other UART on one.";

// Printed below the options by --help. It is plain text tied to no constant, so a change to an
// exit status has to be made here as well.
constexpr const char* kExitTable =
    "Exit status:\n"
    "  0    done: time limit reached, every --expect seen, or quit\n"
    "  1    an --expect text not seen by the time limit\n"
    "  2    bad arguments, image or ROM; a file that cannot be read or written; a snapshot\n"
    "       or record of another image, ROM, version or options\n"
    "  3    the firmware stopped in a fault or unexpected-interrupt handler, overflowed its\n"
    "       main stack, or called an empty ROM slot\n"
    "  4    emulator or simulator failure, a failed output write, or a --replay whose run\n"
    "       leaves its record\n"
    "  5    a --fail-text text appeared\n"
    "  6    the firmware touched a peripheral block the simulator does not model, selected a\n"
    "       mode of a modelled block that its model lacks, or (with --strict) touched a register\n"
    "       of a modelled block that its model does not implement\n"
    "  7    the firmware ended the run through semihosting with a code other than 0\n"
    "       (or with another reason than an exit); the line on stderr gives it\n"
    "  8    --timeout: the wall-clock limit came first (the line gives the simulated time)\n"
    "  129, 130, 143  stopped by SIGHUP, SIGINT, SIGTERM";

// Splits "A:B" at the first colon; both sides unescaped.
std::pair<std::string, std::string> splitAtColon(const std::string& option, const std::string& arg,
                                                 const char* form) {
  // Both sides come back as typed, with their escapes still in them. The callers unescape after
  // the split, which is what lets \x3a stand for a colon on the left: "a\x3ab:c" splits into
  // "a\x3ab" and "c".
  const auto colon = arg.find(':');
  // A ValidationError is one of CLI11's parse errors, so parseOptions adds "(see --help)" to this
  // message, which it does not do for the invalid_argument errors.
  if (colon == std::string::npos) throw CLI::ValidationError(option, std::string("expected ") + form + ", got '" + arg + "'");
  return {arg.substr(0, colon), arg.substr(colon + 1)};
}

SendAt parseSendAt(const std::string& arg) {
  // Only the first colon splits, so TEXT may hold more of them: "4s:a:b" types "a:b" at 4 s.
  const auto [time, text] = splitAtColon("--send-at", arg, "TIME:TEXT");
  return SendAt{parseSimTime(time), unescape(text)};
}

ScriptStep parseSendAfter(const std::string& arg) {
  // The UART prefix has to go first, as its colon would otherwise be taken for the one after TEXT:
  // "UART2:ok:go" gives UART 2, "ok" and "go".
  const UartText on = splitUart(arg);
  const auto [text, send] = splitAtColon("--send-after", on.text, "TEXT:SEND");
  // Only TEXT must not be empty. With an empty SEND the step still has a `send`, so isExpect()
  // stays false and it does not count as an --expect.
  if (text.empty()) throw std::invalid_argument("--send-after needs a TEXT to wait for");
  return ScriptStep{unescape(text), unescape(send), on.uart};
}

// "UARTn=" at the start of `arg` (--serial, --log-uart): n, and the rest.
std::pair<unsigned, std::string> splitUartAssignment(const std::string& arg) {
  // The length test keeps arg[4] and arg[5] in range, and "UART3=" passes with an empty rest for
  // the caller to judge. Whatever does not fit the form, a digit past the last UART too, is UART0
  // with the whole text as its value. The number returned is therefore below kUartCount, which the
  // callers rely on when they index by it.
  if (arg.size() >= 6 && arg.compare(0, 4, "UART") == 0 && arg[5] == '=' && arg[4] >= '0' &&
      arg[4] < static_cast<char>('0' + kUartCount))
    return {static_cast<unsigned>(arg[4] - '0'), arg.substr(6)};
  return {0, arg};
}

// "PORT=" at the start of an --itm value (a stimulus port, 0..31): the
// port, and the rest; port 0 without one.
std::pair<unsigned, std::string> splitItmPort(const std::string& arg) {
  const auto eq = arg.find('=');
  // A port has one or two digits, so with no '=', one at the very start or one further on, the
  // whole value is a file name for port 0: "out/a=b" is a file.
  if (eq == 0 || eq == std::string::npos || eq > 2) return {0, arg};
  unsigned port = 0;
  for (std::size_t i = 0; i < eq; ++i) {
    // A character that is no digit also makes it a file name, as in "a=b".
    if (arg[i] < '0' || arg[i] > '9') return {0, arg};
    port = port * 10 + static_cast<unsigned>(arg[i] - '0');
  }
  // Two digits are taken as a port even when out of range: "32=f" is an error and not a file
  // called "32=f".
  if (port >= 32) throw std::invalid_argument(fmt::format("--itm: stimulus ports are 0 to 31, not {}", port));
  return {port, arg.substr(eq + 1)};
}

PinAt parsePinAt(const std::string& arg) {
  const auto [time, rest] = splitAtColon("--pin-at", arg, "TIME:PIN=0|1|z");
  const auto eq = rest.find('=');
  const std::string level = eq == std::string::npos ? "" : rest.substr(eq + 1);
  // The tests on `eq` refuse a missing '=' and an empty pin name; then just the levels 0, 1, z and
  // Z are left. The pin's name itself is not looked up here.
  if (eq == 0 || eq == std::string::npos || (level != "0" && level != "1" && level != "z" && level != "Z"))
    throw std::invalid_argument("--pin-at: expected TIME:PIN=0|1|z, got '" + arg + "'");
  // No value means that nothing drives the pin, which is not the same as driving it to 0. The test
  // above has left only z and Z for that last case.
  const std::optional<bool> drive = level == "1" ? std::optional<bool>(true)
                                    : level == "0" ? std::optional<bool>(false)
                                                   : std::nullopt;
  return PinAt{parseSimTime(time), rest.substr(0, eq), drive};
}

Press parsePress(const std::string& arg) {
  const auto [time, rest] = splitAtColon("--press", arg, "TIME:BUTTON[:DURATION]");
  // The second colon, if any, starts the duration: "1s:SW1:50ms" has the rest "SW1:50ms" and gives
  // SW1 for 50 ms, while "1s:SW1" takes the default. With no colon, substr(0, npos) below is the
  // whole rest.
  const auto colon = rest.find(':');
  if (rest.empty() || colon == 0) throw std::invalid_argument("--press: expected TIME:BUTTON[:DURATION], got '" + arg + "'");
  const SimTime duration = colon == std::string::npos ? kDefaultPressDuration : parseSimTime(rest.substr(colon + 1));
  if (duration == 0) throw std::invalid_argument("--press: a press lasts longer than 0, got '" + arg + "'");
  return Press{parseSimTime(time), rest.substr(0, colon), duration};
}

// Takes the value apart from both ends: the UART in front, then ",wait" at the back, and what is
// left has to be one of the endpoint forms. The kind is known only after that, so whether ",wait"
// fits it is checked last.
SerialSpec parseSerial(const std::string& arg) {
  SerialSpec farEnd;
  std::string endpoint;
  std::tie(farEnd.uart, endpoint) = splitUartAssignment(arg);
  constexpr std::string_view kWait = ",wait";
  // The suffix is cut off whatever the endpoint, so "file:a,wait" is seen as the file "a" with a
  // wait and refused below, not taken as a file of that name. A bare ",wait" is not cut and fails
  // as an unknown endpoint.
  if (endpoint.size() > kWait.size() && endpoint.compare(endpoint.size() - kWait.size(), kWait.size(), kWait) == 0) {
    farEnd.wait = true;
    endpoint.resize(endpoint.size() - kWait.size());
  }
  const auto parsed = [&]() -> bool {
    // "pty" alone has no link, and "pty:" with nothing after it is refused. Only the form with a
    // link sets `path`.
    if (endpoint == "pty" || (endpoint.rfind("pty:", 0) == 0 && endpoint.size() > 4)) {
      farEnd.kind = SerialSpec::Kind::Pty;
      if (endpoint.size() > 4) farEnd.path = endpoint.substr(4);
      return true;
    }
    if (endpoint == "stdio") {
      farEnd.kind = SerialSpec::Kind::Standard;
      return true;
    }
    if (endpoint.rfind("file:", 0) == 0 && endpoint.size() > 5) {
      farEnd.kind = SerialSpec::Kind::File;
      farEnd.path = endpoint.substr(5);
      return true;
    }
    if (endpoint.rfind("tcp:", 0) == 0) {
      const std::string port = endpoint.substr(4);
      // At most five digits are let through to stoul, so it can neither throw nor overflow, and
      // the limit makes the cast to 16 bits exact: 70000 has five digits but is refused. Port 0 is
      // accepted.
      if (!port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), ::isdigit) &&
          std::stoul(port) <= 65535) {
        farEnd.kind = SerialSpec::Kind::Tcp;
        farEnd.port = static_cast<std::uint16_t>(std::stoul(port));
        return true;
      }
    }
    return false;
  };
  if (!parsed())
    throw std::invalid_argument("--serial: expected [UARTn=]pty[:LINK][,wait], tcp:PORT[,wait], file:PATH or stdio, got '" +
                                arg + "'");
  if (farEnd.wait && farEnd.kind != SerialSpec::Kind::Pty && farEnd.kind != SerialSpec::Kind::Tcp)
    throw std::invalid_argument("--serial: ',wait' is for a pty or a TCP port (there is nobody to wait for), got '" +
                                arg + "'");
  return farEnd;
}

}  // namespace

// The same form as splitUartAssignment but with a colon, for options whose value is a text. The
// prefix is taken off once, so "UART0:UART2:x" looks for the text "UART2:x" on UART0.
UartText splitUart(const std::string& arg) {
  if (arg.size() >= 6 && arg.compare(0, 4, "UART") == 0 && arg[5] == ':' && arg[4] >= '0' &&
      arg[4] < static_cast<char>('0' + kUartCount))
    return {static_cast<unsigned>(arg[4] - '0'), arg.substr(6)};
  return {0, arg};
}

// At most one UART can have the standard streams after parseOptions, which refuses a second one
// and takes them from UART0 when another UART gets them. So the order of the search does not
// matter for parsed options.
std::optional<unsigned> Options::standardUart() const {
  if (serial.kind == SerialSpec::Kind::Standard) return 0;
  for (const SerialSpec& s : moreSerials)
    if (s.kind == SerialSpec::Kind::Standard) return s.uart;
  return std::nullopt;
}

bool Options::hasExpect() const {
  return std::any_of(script.begin(), script.end(), [](const ScriptStep& s) { return s.isExpect(); });
}

// On return either `options` is set and the run can go on, or it is empty and `exitCode` is the
// status to leave with, the message or help text being printed already.
ParsedOptions parseOptions(int argc, char** argv) {
  CLI::App app{kDescription, "vandrel-sim"};
  app.footer(kExitTable);
  app.set_version_flag("--version", std::string("vandrel-sim ") + VANDREL_SIM_VERSION);
  Options o;
  // These locals only receive text during the parse; the conversions follow in the try block, so
  // that their errors end in the same handlers. CLI11 keeps references to them, so they have to
  // live until app.parse is done.
  std::optional<std::string> until;
  std::vector<std::string> serial;
  std::vector<std::string> logUart;
  std::vector<std::string> sendAt;
  std::vector<std::string> expect;
  std::vector<std::string> sendAfter;
  std::vector<std::string> failText;
  // This default leaves both interrupt flags in the options false; the other two accepted words
  // set one each.
  std::string irqGranularity = "block";
  std::string irqJitter;

  app.add_option("image", o.image, "Firmware image (ARM ELF)")->required()->type_name("IMAGE.elf");
  // Stays empty when not given; main() then puts the default path in.
  app.add_option("--rom", o.rom, "Chip ROM image (default: vandrel-rom.elf next to vandrel-sim, or in ../share/vandrel/ from it)")
      ->type_name("FILE");
  app.add_flag("--fast", o.fast, "Run as fast as possible instead of at wall-clock pace");
  // Given more than once, the last value counts, so a later argument can override an earlier one.
  app.add_option("--until", until, "Stop at this simulated time (e.g. 10s, 250ms); default 60s with --expect or --scenario")
      ->type_name("TIME")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--serial", serial,
                 "UART0 (or UARTn, 0..7, with UARTn=) on a new pseudo-terminal (pty, its path is printed; "
                 "pty:LINK also makes the symbolic link LINK to it, removed at the end), "
                 "on one TCP client at a time on 127.0.0.1 (tcp:PORT; a second client is turned away), "
                 "into a file (file:PATH) or on standard input and output (stdio, UART0's default); "
                 "',wait' after pty or tcp holds the core until the pty is opened or the first client connects; "
                 "repeatable, one for each UART")
      ->type_name("[UARTn=]pty[:LINK][,wait]|tcp:PORT[,wait]|file:PATH|stdio")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--input", o.input,
                 "Type this file's bytes (at most 4 MiB) into UART0 once its receiver is on, at the line rate")
      ->type_name("FILE");
  // A repeatable option whose every value is text taken as typed: one value
  // an occurrence, and no CLI11 list syntax ("[a,b]" stays "[a,b]").
  const auto textOption = [&](const char* name, std::vector<std::string>& values, const char* typeName,
                              const std::string& help) {
    // Taking exactly one value an occurrence is also what keeps the script in order: the loop over
    // parse_order below moves one value on for each occurrence of --expect or --send-after.
    return app.add_option(name, values, help)
        ->type_name(typeName)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  textOption("--send-at", sendAt, "TIME:TEXT", "Type TEXT at simulated TIME (escapes \\r \\n \\b \\t \\e \\xHH \\\\)");
  // This pointer and the one of --send-after are kept to recognise the two options in parse_order.
  auto* expectOpt = textOption("--expect", expect, "[UARTn:]TEXT",
                               "Exit 0 as soon as TEXT (escapes allowed) has appeared on UART0's line (UARTn's "
                               "with UARTn:); repeat for several texts in order; exit 1 if not seen by --until");
  auto* sendAfterOpt = textOption("--send-after", sendAfter, "[UARTn:]TEXT:SEND",
                                  "Type SEND once TEXT has appeared, on the same UART, in order with the --expect "
                                  "steps (a colon in TEXT as \\x3a)");
  textOption("--fail-text", failText, "[UARTn:]TEXT",
             "End the run at once with exit 5 when TEXT appears (repeatable)");
  textOption("--log-uart", logUart, "[UARTn=]FILE",
             "Write every byte on UART0's lines (UARTn's with UARTn=) with its time; one for each UART");
  std::vector<std::string> itm;
  textOption("--itm", itm, "[PORT=]FILE",
             "Write the bytes firmware sends on ITM stimulus port 0 (PORT, 0..31, with PORT=) to FILE as they "
             "were written, with no framing ('-': standard output); one for each port; bytes on other ports are "
             "dropped");
  app.add_option("--trace-mmio", o.traceMmio, "Write every peripheral register access with time, PC and symbol")
      ->type_name("FILE");
  app.add_option("--trace-exceptions", o.traceExceptions,
                 "Write every exception entry, tail-chain, return, escalation and lockup with time, exception "
                 "number, priority and stack pointer, one line each")
      ->type_name("FILE");
  app.add_option("--vcd", o.vcd,
                 "Write a Value Change Dump of the pins --vcd-signals names (default: u0rx, u0tx, pf2, pf3, the "
                 "LEDs d1..d4 and the buttons sw1, sw2)")
      ->type_name("FILE");
  std::string vcdSignals;
  auto* vcdSignalsOpt = app.add_option("--vcd-signals", vcdSignals,
                                       "With --vcd, the pins to record, by port and number or by the board's names "
                                       "(pf2,u0tx,pn1,d1,sw1)")
                            ->type_name("PIN,...")
                            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  std::vector<std::string> pinAt;
  textOption("--pin-at", pinAt, "TIME:PIN=0|1|z",
             "At TIME, drive PIN from outside the chip: 0, 1 or z (nothing) (repeatable)");
  std::vector<std::string> press;
  textOption("--press", press, "TIME:BUTTON[:DURATION]",
             "Press a button (SW1, SW2) at TIME for DURATION (default 100ms) (repeatable)");
  app.add_flag("--led-report", o.ledReport, "At the end, how long each LED was lit, measured at its pin");
  app.add_flag("--pwm-report", o.pwmReport,
               "At the end, print PF2/PF3 frequency, high time, duty and dead time, "
               "measured from the pins");
  app.add_option("--plot", o.plot, "At the end, draw two PWM periods of PF2 and PF3 (SVG)")->type_name("FILE");
  app.add_flag("--raw-keys", o.rawKeys, "Send the Backspace key as typed (DEL) instead of as BS");
  app.add_flag("--no-stack-watch", o.noStackWatch,
               "Let the main stack grow below its region (__stack) without stopping the run");
  app.add_option("--profile", o.profile,
                 "At the end, write instructions and cycles per function (own and with callees) to FILE")
      ->type_name("FILE");
  // IsMember refuses other words during the parse, so the comparisons below need no case for an
  // unknown one.
  app.add_option("--irq-granularity", irqGranularity,
                 "Take interrupts at block boundaries (block, fastest); those raised by time (timers, received "
                 "bytes, the jitter's delay) at the instruction where their time falls (time); or every one at "
                 "the next instruction as the chip does (instruction)")
      ->type_name("block|time|instruction")
      ->check(CLI::IsMember({"block", "time", "instruction"}).description(""));
  app.add_option("--irq-jitter", irqJitter,
                 "Delay each interrupt's arrival by a pseudo-random 0..MAX cycles drawn from SEED (default MAX 1000)")
      ->type_name("SEED[:MAX]");

  auto* gdbPort = app.add_option("--gdb", o.gdbPort,
                                 "Serve a debugger (GDB's remote protocol) on 127.0.0.1:PORT; 0 picks a free port "
                                 "and prints it")
                      ->type_name("PORT");
  // Checked after parsing: CLI11's needs() would print "Needs: --gdb" in
  // the middle of the --help line.
  auto* gdbHost = app.add_option("--gdb-host", o.gdbHost,
                                 "With --gdb, listen for the debugger on this IPv4 address or host name instead "
                                 "(0.0.0.0: every host, which can then read and write the target)")
                      ->type_name("ADDRESS");
  auto* gdbWait =
      app.add_flag("-S,--gdb-wait", o.gdbWait, "With --gdb, hold the core at its reset vector until a debugger attaches");

  // An optional, because three cases differ: not given (the default size, given up quietly if
  // another option stands against it), 0 (off) and a size (an error if another option stands
  // against it).
  std::optional<std::uint32_t> history;
  auto* historyOpt =
      app.add_option("--history", history,
                     fmt::format("With --gdb, keep up to MIB mebibytes of snapshots as the run goes, so that gdb "
                                 "can go back (reverse-stepi, reverse-continue...); default {}, 0: off",
                                 kDefaultHistoryMib))
          ->type_name("MIB");

  std::vector<std::string> saveAt;
  textOption("--save-at", saveAt, "TIME:FILE", "Write a snapshot of the whole board to FILE at simulated TIME (repeatable)");
  app.add_option("--restore", o.restore, "Start the run from a snapshot that --save-at wrote (same image and ROM)")
      ->type_name("FILE");
  auto* recordOpt = app.add_option("--record", o.record,
                                   "Write every input from outside the simulator to FILE as the run goes: bytes "
                                   "typed on the terminal, standard input, a pty or a TCP client, what semihosting "
                                   "reads of the console, and what a debugger does (its halts, stops, writes, "
                                   "resets and loads), each at its simulated time and cycle")
                        ->type_name("FILE");
  auto* replayOpt = app.add_option("--replay", o.replay,
                                   "Run again as --record wrote FILE: its inputs at their places instead of the "
                                   "terminal's, the pty's, the TCP client's or a debugger's, up to where it ended "
                                   "(the same image, ROM and stimulus options)")
                        ->type_name("FILE");

  std::optional<std::string> timeout;
  app.add_option("--timeout", timeout,
                 "End the run after this many seconds of wall-clock time (exit 8), whatever the simulated time")
      ->type_name("SECONDS")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--strict", o.strict,
               "End the run (exit 6) at the first access to a register that its block's model does not implement; "
               "without it such accesses read 0, are counted and reported at the end");
  auto* scenarioOpt = app.add_option("--scenario", o.scenario,
                                     "Run the steps of this YAML file in order (wait-serial, write-serial, delay, "
                                     "fail-serial, expect-pwm, expect-pin, set-pin, press); exit 0 when all are "
                                     "done; default --until 60s; not with --expect or --send-after")
                          ->type_name("FILE");
  app.add_option("--junit", o.junit,
                 "At the end, write a JUnit XML report: one test case per --expect, --send-after, --fail-text or "
                 "scenario step")
      ->type_name("FILE");
  app.add_option("--coverage", o.coverage,
                 "At the end, write the firmware's source lines and functions that ran as an lcov tracefile "
                 "(genhtml makes HTML of it; needs an image with debug information)")
      ->type_name("FILE");
  auto* semihosting = app.add_flag("--semihosting", o.semihosting,
                                   "Serve ARM semihosting calls (bkpt 0xab): console, time, exit code; without it a "
                                   "BKPT is a debug event");
  auto* semihostingRoot = app.add_option("--semihosting-root", o.semihostingRoot,
                                         "With --semihosting, let the firmware open files in this folder only "
                                         "(default: no file access)")
                              ->type_name("DIR");
  auto* semihostingCmdline = app.add_option("--semihosting-cmdline", o.semihostingCmdline,
                                            "With --semihosting, the firmware's command line (default: the image's "
                                            "file name)")
                                 ->type_name("TEXT");

  try {
    // --help and --version leave from here by an exception, so none of the checks below can get in
    // their way.
    app.parse(argc, argv);
    if (recordOpt->count() > 0 && replayOpt->count() > 0)
      throw std::invalid_argument("--record and --replay go apart: a replay's inputs are its record's already");
    if (replayOpt->count() > 0 && gdbPort->count() > 0)
      throw std::invalid_argument("--replay and --gdb go apart: a replay does what the recorded debugger did");
    if (recordOpt->count() > 0 && historyOpt->count() > 0)
      throw std::invalid_argument("--record and --history go apart: a session that goes back is not recorded");
    // count() tells whether an option was on the command line, whatever its value. These three
    // mean nothing without a debugger port, so they are refused instead of ignored.
    for (const CLI::Option* needsPort : {gdbHost, gdbWait, historyOpt})
      if (needsPort->count() > 0 && gdbPort->count() == 0)
        throw std::invalid_argument(needsPort->get_name() + " needs --gdb PORT");
    for (const CLI::Option* needsSemihosting : {semihostingRoot, semihostingCmdline})
      if (needsSemihosting->count() > 0 && semihosting->count() == 0)
        throw std::invalid_argument(needsSemihosting->get_name() + " needs --semihosting");
    if (until) {
      if (until->empty()) throw std::invalid_argument("--until needs a TIME (e.g. 10s)");
      o.until = parseSimTime(*until);
    }
    bool uart0Given = false;
    // Indexed by the UART number, which parseSerial keeps below kUartCount. It finds a second far
    // end for the same UART, also when one of the two is written without "UART0=".
    std::vector<bool> serialGiven(kUartCount, false);
    for (const auto& arg : serial) {
      SerialSpec farEnd = parseSerial(arg);
      if (serialGiven[farEnd.uart])
        throw std::invalid_argument(fmt::format("--serial: UART{} is given two far ends", farEnd.uart));
      serialGiven[farEnd.uart] = true;
      // UART0's far end has its own field, and the others go to a list that holds only those
      // named. uart0Given remembers that the field was set here and does not hold the default.
      if (farEnd.uart == 0) {
        o.serial = farEnd;
        uart0Given = true;
      } else {
        o.moreSerials.push_back(farEnd);
      }
    }
    const auto onStandard = std::count_if(o.moreSerials.begin(), o.moreSerials.end(), [](const SerialSpec& s) {
      return s.kind == SerialSpec::Kind::Standard;
    });
    // UART0 counts only if its stdio was asked for. "--serial UART3=stdio" alone counts 1 and
    // passes; with "--serial stdio" added it counts 2 and is refused, as are two other UARTs that
    // both ask for it.
    if (onStandard + (uart0Given && o.serial.kind == SerialSpec::Kind::Standard ? 1 : 0) > 1)
      throw std::invalid_argument("--serial: only one UART can have standard input and output (stdio)");
    // Another UART on the terminal leaves UART0 without a far end.
    if (onStandard != 0 && !uart0Given) o.serial.kind = SerialSpec::Kind::None;
    std::vector<bool> logGiven(kUartCount, false);
    for (const auto& arg : logUart) {
      const auto [uart, path] = splitUartAssignment(arg);
      // This catches "UART3=" as well as an empty value, as both leave an empty path.
      if (path.empty()) throw std::invalid_argument("--log-uart needs a FILE");
      if (logGiven[uart]) throw std::invalid_argument(fmt::format("--log-uart: UART{} is given two files", uart));
      logGiven[uart] = true;
      if (uart == 0) o.logUart = path;
      else o.moreLogUarts.emplace_back(uart, path);
    }
    if (timeout) {
      std::size_t used = 0;
      double seconds = 0;
      try {
        // stod throws invalid_argument for no number and out_of_range for one that does not fit.
        // Both are logic_errors, and setting `used` to 0 sends them to the one message below.
        seconds = std::stod(*timeout, &used);
      } catch (const std::logic_error&) {
        used = 0;
      }
      // `used` has to reach the end of the text: "5s" stops after 1 of 2 characters and is
      // refused. Written as !(seconds > 0), the test also refuses NaN, for which every comparison
      // is false; infinity falls to the upper limit.
      if (used == 0 || used != timeout->size() || !(seconds > 0) || seconds > 1e9)
        throw std::invalid_argument("--timeout: expected a number of seconds above 0, got '" + *timeout + "'");
      o.timeoutSeconds = seconds;
    }
    for (const auto& arg : itm) {
      const auto [port, path] = splitItmPort(arg);
      if (path.empty()) throw std::invalid_argument("--itm needs a FILE");
      // Each port has one file and each file one port. The files are compared by their text, so
      // "-" too can be given to one port only.
      for (const auto& [p, f] : o.itm) {
        if (p == port) throw std::invalid_argument(fmt::format("--itm: port {} is given two files", port));
        if (f == path) throw std::invalid_argument(fmt::format("--itm: '{}' is given to two ports", path));
      }
      o.itm.emplace_back(port, path);
    }
    for (const auto& s : sendAt) o.sendAt.push_back(parseSendAt(s));
    for (const auto& p : pinAt) o.pinAt.push_back(parsePinAt(p));
    for (const auto& p : press) o.press.push_back(parsePress(p));
    if (vcdSignalsOpt->count() > 0) {
      if (!o.vcd) throw std::invalid_argument("--vcd-signals needs --vcd FILE");
      std::string::size_type from = 0;
      // Walks from comma to comma: "pf2,u0tx" gives "pf2" with the comma at 3, goes on from 4,
      // gives "u0tx" and ends as there is no further comma. A doubled, leading or trailing comma
      // leaves an empty name and is an error.
      for (;;) {
        const auto comma = vcdSignals.find(',', from);
        std::string name = vcdSignals.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (name.empty()) throw std::invalid_argument("--vcd-signals: an empty pin name in '" + vcdSignals + "'");
        o.vcdSignals.push_back(std::move(name));
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    }
    for (const auto& s : saveAt) {
      // Only the first colon splits, so the file name may contain colons.
      const auto [time, file] = splitAtColon("--save-at", s, "TIME:FILE");
      if (file.empty()) throw std::invalid_argument("--save-at needs a FILE after the colon");
      o.saveAt.push_back(SaveAt{parseSimTime(time), file});
    }
    // Sorted so that the list runs in simulated time however the options were ordered. The sort is
    // stable: two snapshots at the same time stay in the order given.
    std::stable_sort(o.saveAt.begin(), o.saveAt.end(),
                     [](const SaveAt& a, const SaveAt& b) { return a.time < b.time; });
    // --expect and --send-after make one script, in the order given.
    auto nextExpect = expect.begin();
    auto nextSendAfter = sendAfter.begin();
    // parse_order() names an option once for each occurrence, while the values lie in two separate
    // vectors, so each vector is walked by its own iterator. "--expect a --send-after b:c --expect
    // d" gives the steps a, b with c to send, and d.
    for (const CLI::Option* opt : app.parse_order()) {
      if (opt == expectOpt) {
        if (nextExpect == expect.end() || nextExpect->empty())
          throw std::invalid_argument("--expect needs a TEXT; '' would match at once");
        const UartText on = splitUart(*nextExpect++);
        // A second test is needed after the prefix is off: "UART2:" is not empty as a value but
        // has no text to wait for.
        if (on.text.empty()) throw std::invalid_argument("--expect needs a TEXT; '' would match at once");
        o.script.push_back(ScriptStep{unescape(on.text), std::nullopt, on.uart});
      } else if (opt == sendAfterOpt) {
        if (nextSendAfter == sendAfter.end()) throw std::invalid_argument("--send-after needs TEXT:SEND");
        o.script.push_back(parseSendAfter(*nextSendAfter++));
      }
    }
    for (const auto& t : failText) {
      const UartText on = splitUart(t);
      if (on.text.empty()) throw std::invalid_argument("--fail-text needs a TEXT");
      // Texts for UART0 go in a plain list, those for other UARTs in one that carries the number.
      if (on.uart == 0) o.failText.push_back(unescape(on.text));
      else o.failTextOn.push_back({on.uart, unescape(on.text)});
    }
    // Has to come after the loop that fills the script. The scenario brings its own steps, and the
    // two are not merged.
    if (scenarioOpt->count() > 0 && !o.script.empty())
      throw std::invalid_argument("--scenario goes alone: put the --expect and --send-after steps in its file");
    // A run that waits for something must end even if it never comes. untilIsDefault tells this
    // limit from one the user set. A script of --send-after steps alone gets no limit here.
    if ((o.hasExpect() || o.scenario) && !o.until) {
      o.until = kDefaultExpectLimit;
      o.untilIsDefault = true;
    }
    o.irqEveryInstruction = irqGranularity == "instruction";
    o.irqByTime = irqGranularity == "time";
    if (!irqJitter.empty()) {
      const auto colon = irqJitter.find(':');
      // Reads a whole number up to `limit`. An empty text or one with a leading '-' is given limit
      // + 1 and so fails the test below; without that, stoull would wrap a negative number round
      // to a large one. Base 0 takes C prefixes: "0x10" is 16 and "010" is 8.
      const auto number = [&](const std::string& text, std::uint64_t limit) {
        std::size_t used = 0;
        const unsigned long long v = text.empty() || text[0] == '-' ? limit + 1 : std::stoull(text, &used, 0);
        // For an empty text `used` and the size are both 0, so it is the comparison with the limit
        // that refuses it.
        if (used != text.size() || v > limit)
          throw std::invalid_argument("--irq-jitter: expected SEED[:MAX] with whole numbers, got '" + irqJitter + "'");
        return static_cast<std::uint64_t>(v);
      };
      try {
        // The limit stops one short of the largest 64-bit value, because limit + 1 in `number`
        // would otherwise wrap to 0 and let an empty seed pass.
        o.irqJitterSeed = number(irqJitter.substr(0, colon), UINT64_MAX - 1);
        o.irqJitterMax = colon == std::string::npos
                             ? kDefaultIrqJitterCycles
                             : static_cast<std::uint32_t>(number(irqJitter.substr(colon + 1), UINT32_MAX));
      } catch (const std::logic_error&) {
        // stoull reports a number too large as out_of_range, which the handlers at the end do not
        // catch; turned into invalid_argument here, it ends as a usage error like the rest.
        throw std::invalid_argument("--irq-jitter: expected SEED[:MAX] with whole numbers, got '" + irqJitter + "'");
      }
    }
    // Without --gdb, or with --history 0, this is skipped and historyBytes is left as it was.
    if (o.gdbPort && (!history || *history > 0)) {
      // Re-execution goes through these again: their outputs would repeat
      // or go back in time, their own events would be lost on a load.
      const std::pair<bool, const char*> refused[] = {
          {o.vcd.has_value(), "--vcd"},         {o.pwmReport, "--pwm-report"},
          {o.plot.has_value(), "--plot"},       {o.ledReport, "--led-report"},
          {o.traceMmio.has_value(), "--trace-mmio"}, {o.profile.has_value(), "--profile"},
          {o.scenario.has_value(), "--scenario"}, {!o.script.empty(), "--expect and --send-after"},
          {!o.failText.empty() || !o.failTextOn.empty(), "--fail-text"}, {o.semihosting, "--semihosting"},
          {o.coverage.has_value(), "--coverage"}, {!o.itm.empty(), "--itm"},
          {o.traceExceptions.has_value(), "--trace-exceptions"}, {o.record.has_value(), "--record"}};
      // The first given entry in the table's order is the one named, even if several are given.
      for (const auto& [given, name] : refused) {
        if (!given) continue;
        // With --history on the command line the clash is an error. Without it the run goes on
        // with no history, and noHistoryBecause keeps the name of the option that prevented it.
        if (history)
          throw std::invalid_argument(fmt::format("--history does not go with {}: going back would run its "
                                                  "stretch of the run again",
                                                  name));
        o.noHistoryBecause = name;
        break;
      }
      // Mebibytes to bytes: 64 becomes 67108864. The widening to size_t comes before the shift,
      // since in 32 bits 4096 MiB would already shift out to 0.
      if (!o.noHistoryBecause) o.historyBytes = std::size_t{history.value_or(kDefaultHistoryMib)} << 20;
    }
  } catch (const CLI::Success& e) {
    // Success is itself derived from ParseError, so its handler has to stand first, or --help
    // would end as a usage error. app.exit prints the help or version text.
    app.exit(e);  // --help, --version
    return ParsedOptions{std::nullopt, kExitOk};
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "vandrel-sim: %s (see --help)\n", e.what());
    return ParsedOptions{std::nullopt, kExitUsage};
  } catch (const std::invalid_argument& e) {
    // The checks above land here, with messages that already name the option and the form
    // expected, so no pointer to --help is added.
    std::fprintf(stderr, "vandrel-sim: %s\n", e.what());
    return ParsedOptions{std::nullopt, kExitUsage};
  }
  return ParsedOptions{std::move(o), kExitOk};
}

}  // namespace vandrel::sim
