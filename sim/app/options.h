// The simulator's command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/app/line_watch.h"
#include "sim/core/time.h"

namespace vandrel::sim {

struct SendAt {
  SimTime time;
  std::string bytes;
};

// --pin-at: at `time`, what drives `pin` from outside: a level or nothing.
struct PinAt {
  SimTime time;
  std::string pin;
  std::optional<bool> level;
};

// --press: a button held from `time` for `duration`.
struct Press {
  SimTime time;
  std::string button;
  SimTime duration;
};
inline constexpr SimTime kDefaultPressDuration = 100 * kMillisecond;

// --save-at: a snapshot of the board at a simulated time.
struct SaveAt {
  SimTime time;
  std::filesystem::path file;
};

// Where a UART's far end is.
struct SerialSpec {
  enum class Kind {
    Standard,  // this terminal, or standard input and output when they are not one (stdio)
    Pty,       // a new pseudo-terminal
    Tcp,       // one TCP client on 127.0.0.1:port
    File,      // what the UART sends, into a file; nothing typed
    None,      // no far end: UART0 when another UART has standard input and output
  };
  Kind kind = Kind::Standard;
  std::uint16_t port = 0;
  std::filesystem::path path;  // File: the file; Pty: a symbolic link to the pty (none when empty)
  unsigned uart = 0;           // UART0..UART7
  bool wait = false;           // Pty, Tcp (",wait"): the core is held until the far end comes
};

// The UARTs: 0..7.
inline constexpr unsigned kUartCount = 8;

// A text on one UART's line: --expect, --send-after and --fail-text take
// "UARTn:TEXT" for UART n, plain TEXT for UART0.
struct UartText {
  unsigned uart;
  std::string text;
};
// Splits off a leading "UARTn:" (n 0..7); UART0 without one.
UartText splitUart(const std::string& arg);

// A run with an --expect and no --until stops here.
inline constexpr SimTime kDefaultExpectLimit = 60 * kSecond;

struct Options {
  std::filesystem::path image;
  std::filesystem::path rom;  // empty: next to the simulator
  bool fast = false;
  std::optional<SimTime> until;
  bool untilIsDefault = false;  // `until` is kDefaultExpectLimit, for an --expect
  std::optional<std::filesystem::path> input;
  std::vector<SendAt> sendAt;
  std::vector<ScriptStep> script;  // --expect and --send-after, in the order given
  std::vector<std::string> failText;        // UART0's
  std::vector<UartText> failTextOn;          // other UARTs'
  SerialSpec serial;                         // UART0's far end
  std::vector<SerialSpec> moreSerials;       // UART1..UART7's, each given with --serial UARTn=...
  std::optional<std::filesystem::path> logUart;  // UART0's lines
  std::vector<std::pair<unsigned, std::filesystem::path>> moreLogUarts;  // --log-uart UARTn=FILE
  std::optional<std::filesystem::path> traceMmio;
  std::optional<std::filesystem::path> traceExceptions;
  // --itm [PORT=]FILE: the bytes of ITM stimulus port PORT (0 by default) as
  // written, one file a port; "-" is standard output.
  std::vector<std::pair<unsigned, std::filesystem::path>> itm;
  std::optional<std::filesystem::path> vcd;
  std::vector<std::string> vcdSignals;  // empty: kDefaultVcdSignals
  std::vector<PinAt> pinAt;
  std::vector<Press> press;
  bool ledReport = false;
  bool pwmReport = false;
  std::optional<std::filesystem::path> plot;
  bool rawKeys = false;  // send the Backspace key's DEL untranslated
  bool noStackWatch = false;  // a write below the main stack's region does not stop the run
  std::optional<std::filesystem::path> profile;
  bool irqEveryInstruction = false;  // --irq-granularity instruction
  bool irqByTime = false;            // --irq-granularity time
  std::optional<std::uint64_t> irqJitterSeed;
  std::uint32_t irqJitterMax = 0;  // cycles
  std::optional<std::uint16_t> gdbPort;  // serve a debugger on this TCP port (0: any free one)
  std::string gdbHost = "127.0.0.1";
  bool gdbWait = false;  // hold the core at its reset vector until a debugger attaches
  bool strict = false;  // end the run at the first access to a register its model does not implement
  bool semihosting = false;  // serve `bkpt 0xab`
  std::optional<std::filesystem::path> semihostingRoot;  // the firmware's files; none: no file access
  std::optional<std::string> semihostingCmdline;          // default: the image's file name
  std::optional<double> timeoutSeconds;  // --timeout: wall-clock seconds
  std::optional<std::filesystem::path> scenario;  // --scenario FILE
  std::optional<std::filesystem::path> junit;     // --junit FILE
  std::optional<std::size_t> historyBytes;       // --history: reverse execution's snapshots, at most
  std::optional<std::string> noHistoryBecause;   // with --gdb: the option that leaves it off
  std::vector<SaveAt> saveAt;                     // in time order
  std::optional<std::filesystem::path> restore;  // start from this snapshot
  std::optional<std::filesystem::path> coverage;  // --coverage FILE: an lcov tracefile at the end
  std::optional<std::filesystem::path> record;   // write every input from outside, at its place
  std::optional<std::filesystem::path> replay;   // feed a record's inputs instead of the outside's

  bool hasExpect() const;
  // The UART whose far end is standard input and output (the terminal); none
  // when every UART given one is elsewhere.
  std::optional<unsigned> standardUart() const;
};

// With --gdb and no --history: reverse execution's snapshots, at most.
inline constexpr std::uint32_t kDefaultHistoryMib = 256;

// --irq-jitter's largest delay when SEED comes alone.
inline constexpr std::uint32_t kDefaultIrqJitterCycles = 1000;

// Exit codes, for scripts and CI; the table in --help and the README.
enum ExitCode : int {
  kExitOk = 0,            // time limit reached, every --expect seen, or the user quit
  kExitExpectMissed = 1,  // an --expect text had not appeared by the end
  kExitUsage = 2,         // bad command line, image, ROM, or a file that cannot be read or written
  kExitFirmwareFault = 3, // a fault or unexpected-interrupt handler, a main stack overflow, an empty ROM slot
  kExitInternal = 4,      // the emulator or the simulator failed, or an output write failed
  kExitFailText = 5,      // a --fail-text text appeared
  kExitUnmodelled = 6,    // the firmware touched a peripheral block the simulator does not model,
                          // selected a mode its block's model lacks, or (with --strict) touched a
                          // register its model does not implement
  kExitFirmwareExit = 7,  // the firmware ended the run through semihosting with a code other than 0
  kExitTimeout = 8,       // --timeout: the wall-clock limit came first
};
// Stopped by a signal: 128 + its number (SIGHUP 129, SIGINT 130, SIGTERM 143).
inline constexpr int kExitSignalBase = 128;

// Parses argv; on --help, --version or a usage error prints and returns the
// exit code to end with instead of options.
struct ParsedOptions {
  std::optional<Options> options;
  int exitCode = kExitOk;
};
ParsedOptions parseOptions(int argc, char** argv);

}  // namespace vandrel::sim
