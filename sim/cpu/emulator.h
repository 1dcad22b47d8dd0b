// Unicorn, opened as the chip's core: ARM, Thumb, M-profile, Cortex-M4.
//
// Owns the engine and checks every call; a failure throws SimError naming
// what was attempted. Hooks come back as RAII handles that remove themselves.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vandrel::sim {

class EmulatorHook {
 public:
  EmulatorHook() = default;
  EmulatorHook(uc_engine* uc, uc_hook handle) : uc_(uc), handle_(handle) {}
  EmulatorHook(EmulatorHook&& other) noexcept
      : uc_(std::exchange(other.uc_, nullptr)), handle_(other.handle_) {}
  EmulatorHook& operator=(EmulatorHook&& other) noexcept {
    if (this != &other) {
      release();
      uc_ = std::exchange(other.uc_, nullptr);
      handle_ = other.handle_;
    }
    return *this;
  }
  EmulatorHook(const EmulatorHook&) = delete;
  EmulatorHook& operator=(const EmulatorHook&) = delete;
  ~EmulatorHook() { release(); }
  explicit operator bool() const { return uc_ != nullptr; }

 private:
  void release() {
    if (uc_ != nullptr) uc_hook_del(uc_, handle_);
    uc_ = nullptr;
  }
  uc_engine* uc_ = nullptr;
  uc_hook handle_ = 0;
};

class Emulator {
 public:
  Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  uc_engine* handle() const { return uc_.get(); }

  // Registers by Unicorn id (UC_ARM_REG_*), 32 bits each.
  std::uint32_t reg(int id) const;
  void setReg(int id, std::uint32_t value);
  void readRegs(std::span<const int> ids, std::span<std::uint32_t> values) const;
  void writeRegs(std::span<const int> ids, std::span<const std::uint32_t> values);
  // MSP, PSP and CONTROL as privileged code has them, whatever the mode: in
  // unprivileged thread mode the emulator drops their writes and reads them
  // as 0, so the access is made in handler mode for its duration (the mode
  // change moves SP to the stack the mode uses, and back).
  std::uint32_t privilegedReg(int id) const;
  void setPrivilegedReg(int id, std::uint32_t value);

  void map(std::uint32_t base, std::uint32_t size, std::uint32_t perms);
  // Backed by `host` (at least `size` bytes, which outlive the mapping).
  // Host writes there go straight to those bytes, whatever the pages'
  // protections (the emulator's own write lifts a protection for its
  // duration, which flushes its TLB: microseconds a write).
  void mapHost(std::uint32_t base, std::uint32_t size, std::uint32_t perms, void* host);
  // Unmaps a mapping made by mapHost, never throwing (for a destructor).
  void unmapHost(std::uint32_t base, std::uint32_t size) noexcept;
  void mapMmio(std::uint32_t base, std::uint32_t size, uc_cb_mmio_read_t read,
               uc_cb_mmio_write_t write, void* context);
  void unmap(std::uint32_t base, std::uint32_t size);

  // Host access to mapped memory (never to mmio blocks); throws if unmapped.
  void read(std::uint32_t address, std::span<std::uint8_t> out) const;
  void write(std::uint32_t address, std::span<const std::uint8_t> bytes);
  // The same without throwing: false if any byte is unmapped.
  bool tryRead(std::uint32_t address, std::span<std::uint8_t> out) const;
  bool tryWrite(std::uint32_t address, std::span<const std::uint8_t> bytes);

  EmulatorHook addBlockHook(uc_cb_hookcode_t callback, void* context);
  EmulatorHook addCodeHook(uc_cb_hookcode_t callback, void* context);
  // Only for instructions in [begin, end]; the range is checked when code is
  // translated, so code translated before needs dropCode() to see the hook.
  EmulatorHook addCodeHook(uc_cb_hookcode_t callback, void* context, std::uint32_t begin, std::uint32_t end);
  EmulatorHook addInterruptHook(uc_cb_hookintr_t callback, void* context);
  // `types` is a set of UC_HOOK_MEM_* event bits (unmapped, protection).
  EmulatorHook addMemoryEventHook(int types, uc_cb_eventmem_t callback, void* context);
  // Loads or stores (`types`: UC_HOOK_MEM_READ, UC_HOOK_MEM_WRITE) whose
  // address lies in [begin, end].
  EmulatorHook addMemoryHook(int types, uc_cb_hookmem_t callback, void* context, std::uint32_t begin,
                             std::uint32_t end);

  // Runs from `pc` (a Thumb address; bit 0 is added) until a hook stops the
  // emulation or an error ends it. No address ends it by itself.
  uc_err start(std::uint32_t pc);
  // Drops the translations of the code in [begin, end): they are translated
  // afresh, under the hooks in force then, when they next run.
  void dropCode(std::uint32_t begin, std::uint32_t end);

  // From block, code or interrupt hooks only, never from a memory callback
  // (see RunLoop).
  void stop();

 private:
  EmulatorHook addHook(int type, void* callback, void* context, std::uint64_t begin = 1, std::uint64_t end = 0);
  // The host bytes of [address, address + length) if a mapHost mapping holds it all.
  std::uint8_t* hostBytes(std::uint32_t address, std::size_t length) const;
  uc_err writeHost(std::uint8_t* host, std::uint32_t address, std::span<const std::uint8_t> bytes);
  struct HostMapping {
    std::uint32_t base;
    std::uint32_t size;
    std::uint8_t* bytes;
  };
  std::unique_ptr<uc_engine, uc_err (*)(uc_engine*)> uc_;
  std::vector<HostMapping> hostMappings_;
};

}  // namespace vandrel::sim
