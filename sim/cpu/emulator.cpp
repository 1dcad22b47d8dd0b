/*
 * Drives one Unicorn engine as a Cortex-M4, covering registers, memory mapping, host access to
 * guest memory, hooks and running. Failures that should reach the caller as exceptions go through
 * check(), which turns a Unicorn error code into a SimError; tryRead(), tryWrite() and start()
 * report by return value instead. Ranges given to mapHost() are also kept in hostMappings_, so
 * that a write lying wholly inside one is copied straight into the host bytes and the stale
 * translations dropped, while other writes go through the engine. start() then runs guest code
 * until a hook stops it or an error ends it.
 */
#include "sim/cpu/emulator.h"

#include <fmt/format.h>

#include <cstring>

#include <array>

#include "sim/cpu/sim_error.h"

namespace vandrel::sim {
namespace {

// `what` names the attempt; it is only formatted when the call failed.
template <class... Args>
void check(uc_err err, fmt::format_string<Args...> what, Args&&... args) {
  if (err == UC_ERR_OK) return;
  const std::string attempt = fmt::format(what, std::forward<Args>(args)...);
  throw SimError(fmt::format("emulator: cannot {}: {}", attempt, uc_strerror(err)));
}

uc_engine* open() {
  uc_engine* uc = nullptr;
  check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc),
        "open an ARM M-profile engine");
  return uc;
}

}  // namespace

// uc_ owns the engine before the body runs, so a check() that throws below still closes it.
Emulator::Emulator() : uc_(open(), &uc_close) {
  // The model comes first because Unicorn accepts one only until the engine has initialised
  // itself, which later calls bring about.
  check(uc_ctl_set_cpu_model(uc_.get(), UC_CPU_ARM_CORTEX_M4), "select the Cortex-M4");
  // With exits enabled and none set, uc_emu_start's `until` address is
  // ignored: only hooks and errors end a run.
  check(uc_ctl_exits_enable(uc_.get()), "enable exits");
  check(uc_ctl_set_exits(uc_.get(), nullptr, 0), "clear the exits");
}

std::uint32_t Emulator::reg(int id) const {
  std::uint32_t value = 0;
  check(uc_reg_read(uc_.get(), id, &value), "read register {}", id);
  return value;
}

void Emulator::setReg(int id, std::uint32_t value) {
  check(uc_reg_write(uc_.get(), id, &value), "write register {}", id);
}

namespace {
// xPSR's IPSR and CONTROL.nPRIV (ARMv7-M B1.4.2, B1.4.4).
constexpr std::uint32_t kIpsr = 0x1FF;
constexpr std::uint32_t kNpriv = 1;

// Puts the emulator in handler mode while it sees unprivileged thread mode;
// puts the mode back when it goes.
class PrivilegedScope {
 public:
  // IPSR 0 means thread mode, and CONTROL bit 0 set means unprivileged; only both together need
  // the switch. With xPSR 0x01000000 and CONTROL 3 the scope writes 0x01000001: a non-zero
  // exception number is handler mode, and the flags and Thumb bit stay as they were. With CONTROL
  // 2, or inside an exception, nothing is written and the destructor does nothing.
  explicit PrivilegedScope(uc_engine* uc) : uc_(uc) {
    std::uint32_t control = 0;
    uc_reg_read(uc_, UC_ARM_REG_XPSR, &xpsr_);
    uc_reg_read(uc_, UC_ARM_REG_CONTROL, &control);
    active_ = (xpsr_ & kIpsr) == 0 && (control & kNpriv) != 0;
    if (!active_) return;
    std::uint32_t handler = xpsr_ | 1;
    uc_reg_write(uc_, UC_ARM_REG_XPSR, &handler);
  }
  PrivilegedScope(const PrivilegedScope&) = delete;
  PrivilegedScope& operator=(const PrivilegedScope&) = delete;
  ~PrivilegedScope() {
    // Puts back the whole saved xPSR, so a change made to xPSR while an active scope lives is
    // lost.
    if (active_) uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr_);
  }

 private:
  uc_engine* uc_;
  std::uint32_t xpsr_ = 0;
  bool active_ = false;
};
}  // namespace

// The value is read before the scope's destructor restores the mode, and the restore also happens
// when reg() throws.
std::uint32_t Emulator::privilegedReg(int id) const {
  const PrivilegedScope scope(uc_.get());
  return reg(id);
}

void Emulator::setPrivilegedReg(int id, std::uint32_t value) {
  const PrivilegedScope scope(uc_.get());
  setReg(id, value);
}

// Batches are short (at most a frame's registers): no allocation per call,
// and only the pointers used are written (zeroing all 32 at every call was a
// tenth of an exception's entry and return).
constexpr std::size_t kMaxBatch = 32;

// values may be longer than ids; the surplus is left untouched. Entries of out past ids.size()
// stay uninitialised, so the count passed to Unicorn must be ids.size(). The const_cast only
// satisfies its C signature.
void Emulator::readRegs(std::span<const int> ids, std::span<std::uint32_t> values) const {
  if (ids.size() > kMaxBatch || values.size() < ids.size()) throw SimError("emulator: register batch too large");
  std::array<void*, kMaxBatch> out;
  for (std::size_t i = 0; i < ids.size(); ++i) out[i] = &values[i];
  check(uc_reg_read_batch(uc_.get(), const_cast<int*>(ids.data()), out.data(), static_cast<int>(ids.size())),
        "read {} registers", ids.size());
}

void Emulator::writeRegs(std::span<const int> ids, std::span<const std::uint32_t> values) {
  if (ids.size() > kMaxBatch || values.size() < ids.size()) throw SimError("emulator: register batch too large");
  std::array<void*, kMaxBatch> in;
  for (std::size_t i = 0; i < ids.size(); ++i) in[i] = const_cast<std::uint32_t*>(&values[i]);
  check(uc_reg_write_batch(uc_.get(), const_cast<int*>(ids.data()), in.data(), static_cast<int>(ids.size())),
        "write {} registers", ids.size());
}

void Emulator::map(std::uint32_t base, std::uint32_t size, std::uint32_t perms) {
  check(uc_mem_map(uc_.get(), base, size, perms), "map 0x{:08x}+0x{:x}", base, size);
}

void Emulator::mapHost(std::uint32_t base, std::uint32_t size, std::uint32_t perms, void* host) {
  check(uc_mem_map_ptr(uc_.get(), base, size, perms, host), "map 0x{:08x}+0x{:x}", base, size);
  // Recorded only once the engine has accepted the mapping, so hostBytes() does not find a range
  // that failed to map.
  hostMappings_.push_back({base, size, static_cast<std::uint8_t*>(host)});
}

void Emulator::unmapHost(std::uint32_t base, std::uint32_t size) noexcept {
  uc_mem_unmap(uc_.get(), base, size);
  // The entry goes only when base and size both equal those given to mapHost().
  std::erase_if(hostMappings_, [&](const HostMapping& m) { return m.base == base && m.size == size; });
}

// Compares offsets instead of end addresses, so a range near the top of the address space cannot
// wrap. For base 0x20000000 and size 0x8000, address 0x20007FFC with length 4 gives bytes +
// 0x7FFC, while length 8 gives null. A range spanning two adjacent mappings also gives null and is
// left to the engine.
std::uint8_t* Emulator::hostBytes(std::uint32_t address, std::size_t length) const {
  for (const HostMapping& m : hostMappings_)
    if (address >= m.base && address - m.base <= m.size && length <= m.size - (address - m.base))
      return m.bytes + (address - m.base);
  return nullptr;
}

// Both callbacks get the same context, and Unicorn passes them an offset from base, not an
// address.
void Emulator::mapMmio(std::uint32_t base, std::uint32_t size, uc_cb_mmio_read_t read,
                       uc_cb_mmio_write_t write, void* context) {
  check(uc_mmio_map(uc_.get(), base, size, read, context, write, context),
        "map the register block at 0x{:08x}", base);
}

// Leaves hostMappings_ alone, so a range from mapHost() must go through unmapHost(); otherwise
// hostBytes() would still return its pointer.
void Emulator::unmap(std::uint32_t base, std::uint32_t size) {
  check(uc_mem_unmap(uc_.get(), base, size), "unmap 0x{:08x}+0x{:x}", base, size);
}

bool Emulator::tryRead(std::uint32_t address, std::span<std::uint8_t> out) const {
  return uc_mem_read(uc_.get(), address, out.data(), out.size()) == UC_ERR_OK;
}

bool Emulator::tryWrite(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (std::uint8_t* host = hostBytes(address, bytes.size())) return writeHost(host, address, bytes) == UC_ERR_OK;
  return uc_mem_write(uc_.get(), address, bytes.data(), bytes.size()) == UC_ERR_OK;
}

// The end is computed in 64 bits: 16 bytes at 0xFFFFFFF0 end at 0x100000000, where 32 bits would
// give 0.
uc_err Emulator::writeHost(std::uint8_t* host, std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return UC_ERR_OK;
  std::memcpy(host, bytes.data(), bytes.size());
  // As the emulator's own write: code translated from these bytes is
  // translated afresh.
  return uc_ctl_remove_cache(uc_.get(), address, std::uint64_t{address} + bytes.size());
}

void Emulator::read(std::uint32_t address, std::span<std::uint8_t> out) const {
  check(uc_mem_read(uc_.get(), address, out.data(), out.size()),
        "read {} bytes at 0x{:08x}", out.size(), address);
}

void Emulator::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  std::uint8_t* host = hostBytes(address, bytes.size());
  check(host != nullptr ? writeHost(host, address, bytes) : uc_mem_write(uc_.get(), address, bytes.data(), bytes.size()),
        "write {} bytes at 0x{:08x}", bytes.size(), address);
}

// The returned handle keeps a plain engine pointer and deletes the hook through it, so it must be
// destroyed before this Emulator. context must stay valid as long as the hook does.
EmulatorHook Emulator::addHook(int type, void* callback, void* context, std::uint64_t begin, std::uint64_t end) {
  uc_hook handle = 0;
  // begin > end (the default): the hook covers every address.
  check(uc_hook_add(uc_.get(), &handle, type, callback, context, begin, end), "add a hook of type {}", type);
  return EmulatorHook(uc_.get(), handle);
}

EmulatorHook Emulator::addBlockHook(uc_cb_hookcode_t callback, void* context) {
  return addHook(UC_HOOK_BLOCK, reinterpret_cast<void*>(callback), context);
}

EmulatorHook Emulator::addCodeHook(uc_cb_hookcode_t callback, void* context) {
  return addHook(UC_HOOK_CODE, reinterpret_cast<void*>(callback), context);
}

// end is inclusive, so a single instruction is begin == end; begin above end would cover all
// addresses.
EmulatorHook Emulator::addCodeHook(uc_cb_hookcode_t callback, void* context, std::uint32_t begin,
                                   std::uint32_t end) {
  return addHook(UC_HOOK_CODE, reinterpret_cast<void*>(callback), context, begin, end);
}

// Here end is exclusive, unlike a hook's range: the instruction at pc is dropped with pc, pc + 1.
void Emulator::dropCode(std::uint32_t begin, std::uint32_t end) {
  check(uc_ctl_remove_cache(uc_.get(), begin, end), "drop the translations of 0x{:08x}..0x{:08x}", begin, end);
}

EmulatorHook Emulator::addInterruptHook(uc_cb_hookintr_t callback, void* context) {
  return addHook(UC_HOOK_INTR, reinterpret_cast<void*>(callback), context);
}

EmulatorHook Emulator::addMemoryEventHook(int types, uc_cb_eventmem_t callback, void* context) {
  return addHook(types, reinterpret_cast<void*>(callback), context);
}

EmulatorHook Emulator::addMemoryHook(int types, uc_cb_hookmem_t callback, void* context, std::uint32_t begin,
                                     std::uint32_t end) {
  return addHook(types, reinterpret_cast<void*>(callback), context, begin, end);
}

// Bit 0 selects Thumb state, so 0x100 starts as 0x101. The zeros are the ignored until address, no
// timeout and no instruction limit. The error is returned, not thrown, for the caller to
// interpret.
uc_err Emulator::start(std::uint32_t pc) { return uc_emu_start(uc_.get(), pc | 1u, 0, 0, 0); }

void Emulator::stop() { uc_emu_stop(uc_.get()); }

}  // namespace vandrel::sim
