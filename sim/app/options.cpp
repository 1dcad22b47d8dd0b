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
  std::string irqGranularity = "block";
  std::string irqJitter;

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
  app.add_option("--profile", o.profile,
                 "At the end, write instructions and cycles per function (own and with callees) to FILE");
  app.add_option("--irq-granularity", irqGranularity,
                 "Take interrupts at block boundaries (block, fastest) or at the next instruction as the chip does")
      ->check(CLI::IsMember({"block", "instruction"}));
  app.add_option("--irq-jitter", irqJitter,
                 "SEED[:MAX] - delay each interrupt's arrival by a pseudo-random 0..MAX cycles (default MAX 1000)");

  try {
    app.parse(argc, argv);
    if (!until.empty()) o.until = parseSimTime(until);
    for (const auto& s : sendAt) o.sendAt.push_back(parseSendAt(s));
    for (const auto& e : expect) o.expect.push_back(unescape(e));
    o.irqEveryInstruction = irqGranularity == "instruction";
    if (!irqJitter.empty()) {
      const auto colon = irqJitter.find(':');
      const auto number = [&](const std::string& text, std::uint64_t limit) {
        std::size_t used = 0;
        const unsigned long long v = text.empty() || text[0] == '-' ? limit + 1 : std::stoull(text, &used, 0);
        if (used != text.size() || v > limit)
          throw std::invalid_argument("--irq-jitter: expected SEED[:MAX] with whole numbers, got '" + irqJitter + "'");
        return static_cast<std::uint64_t>(v);
      };
      try {
        o.irqJitterSeed = number(irqJitter.substr(0, colon), UINT64_MAX - 1);
        o.irqJitterMax = colon == std::string::npos
                             ? kDefaultIrqJitterCycles
                             : static_cast<std::uint32_t>(number(irqJitter.substr(colon + 1), UINT32_MAX));
      } catch (const std::logic_error&) {
        throw std::invalid_argument("--irq-jitter: expected SEED[:MAX] with whole numbers, got '" + irqJitter + "'");
      }
    }
  } catch (const CLI::ParseError& e) {
    return ParsedOptions{std::nullopt, app.exit(e) == 0 ? kExitOk : kExitUsage};
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "vandrel-sim: %s\n", e.what());
    return ParsedOptions{std::nullopt, kExitUsage};
  }
  return ParsedOptions{std::move(o), kExitOk};
}

}  // namespace vandrel::sim
