// bare-unicorn: runs a benchmark image on Unicorn with no hooks at all, from
// its reset vector up to BenchDone, and prints the host time it took. The
// yardstick for the simulator's speed on CPU-bound code (make bench); the
// time is the process's CPU time, steadier than wall time on a shared machine.
#include <unicorn/unicorn.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "sim/cpu/elf_image.h"
#include "sim/cpu/memory.h"

namespace {

using vandrel::sim::ElfImage;

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    std::fprintf(stderr, "bare-unicorn: %s: %s\n", what, uc_strerror(err));
    std::exit(4);
  }
}

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare-unicorn IMAGE.elf\n");
    return 2;
  }
  try {
    const ElfImage image = ElfImage::load(argv[1]);
    const auto done = image.symbol("BenchDone");
    if (!done) {
      std::fprintf(stderr, "bare-unicorn: %s has no BenchDone\n", argv[1]);
      return 2;
    }
    uc_engine* uc = nullptr;
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc), "open");
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4), "select the Cortex-M4");
    using vandrel::sim::kFlash;
    using vandrel::sim::kSram;
    check(uc_mem_map(uc, kFlash.base, kFlash.size, UC_PROT_READ | UC_PROT_EXEC), "map flash");
    check(uc_mem_map(uc, kSram.base, kSram.size, UC_PROT_ALL), "map SRAM");
    // The start-up writes CPACR: plain memory is enough here.
    check(uc_mem_map(uc, 0xE000E000, 0x1000, UC_PROT_READ | UC_PROT_WRITE), "map the system control space");
    for (const auto& s : image.segments())
      check(uc_mem_write(uc, s.loadAddress, s.bytes.data(), s.bytes.size()), "load a segment");
    std::uint32_t vectors[2] = {};
    check(uc_mem_read(uc, 0, vectors, sizeof vectors), "read the vector table");
    check(uc_reg_write(uc, UC_ARM_REG_SP, &vectors[0]), "set SP");

    // CPU time of this process: the machine may be shared.
    const double start = cpuSeconds();
    check(uc_emu_start(uc, vectors[1] | 1, *done & ~1u, 0, 0), "run");
    const double took = cpuSeconds() - start;
    std::uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    if ((pc & ~1u) != (*done & ~1u)) {
      std::fprintf(stderr, "bare-unicorn: stopped at 0x%08x, not at BenchDone\n", pc);
      return 4;
    }
    std::printf("%.3f\n", took);
    uc_close(uc);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bare-unicorn: %s\n", e.what());
    return 2;
  }
}
