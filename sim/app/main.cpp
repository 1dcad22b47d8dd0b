// vandrel-sim: runs a firmware image on the board model.
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>

#include "sim/app/options.h"
#include "sim/app/output_file.h"
#include "sim/app/session.h"
#include "sim/cpu/elf_image.h"

namespace {

// vandrel-rom.elf next to the simulator, as the build places it; else where
// an install puts it, ../share/vandrel/ from the simulator's bin/.
std::filesystem::path defaultRom() {
  std::error_code ec;
  const auto self = std::filesystem::canonical("/proc/self/exe", ec);
  const auto dir = ec ? std::filesystem::path(".") : self.parent_path();
  const auto beside = dir / "vandrel-rom.elf";
  const auto installed = dir.parent_path() / "share" / "vandrel" / "vandrel-rom.elf";
  return std::filesystem::exists(beside) || !std::filesystem::exists(installed) ? beside : installed;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vandrel::sim;
  // A reader that goes (`| head`) is a failed write like any other: exit 4
  // with one line naming the stream, not a silent death by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  auto parsed = parseOptions(argc, argv);
  if (!parsed.options) return parsed.exitCode;
  Options& options = *parsed.options;
  if (options.rom.empty()) options.rom = defaultRom();

  // Everything up to the start of the run is input: its failures are exit 2.
  std::optional<ElfImage> image, rom;
  std::optional<Session> session;
  try {
    image.emplace(ElfImage::load(options.image));
    if (const auto warning = image->entryWarning()) std::fprintf(stderr, "vandrel-sim: warning: %s\n", warning->c_str());
    if (!std::filesystem::exists(options.rom))
      throw UsageError("ROM image '" + options.rom.string() + "' not found (give its path with --rom)");
    rom.emplace(ElfImage::load(options.rom));
    session.emplace(options, *image, *rom);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vandrel-sim: %s\n", e.what());
    return kExitUsage;
  }
  // From here on a failure is the simulator's.
  try {
    return session->run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vandrel-sim: %s\n", e.what());
    return kExitInternal;
  }
}
