// vandrel-sim: runs a firmware image on the board model.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "sim/app/options.h"
#include "sim/app/session.h"
#include "sim/cpu/elf_image.h"

namespace {

std::filesystem::path defaultRom() {
  std::error_code ec;
  const auto self = std::filesystem::canonical("/proc/self/exe", ec);
  return (ec ? std::filesystem::path(".") : self.parent_path()) / "vandrel-rom.elf";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vandrel::sim;
  auto parsed = parseOptions(argc, argv);
  if (!parsed.options) return parsed.exitCode;
  Options& options = *parsed.options;
  if (options.rom.empty()) options.rom = defaultRom();

  try {
    const ElfImage image = ElfImage::load(options.image);
    if (const auto warning = image.entryWarning()) std::fprintf(stderr, "vandrel-sim: warning: %s\n", warning->c_str());
    const ElfImage rom = ElfImage::load(options.rom);
    Session session(options, image, rom);
    return session.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vandrel-sim: %s\n", e.what());
    return kExitUsage;
  }
}
