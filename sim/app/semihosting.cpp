/*
 * Serves the requests that firmware makes of its debug host, carrying them out on the machine the
 * simulator runs on. serve() takes the operation from R0 and its parameter from R1, call() picks
 * the handler, and the result goes back in R0. Handlers read argument blocks from simulated memory
 * with word() and load() and answer with store(), so a bad address becomes an error for the
 * firmware. Errors pass through fail(), which keeps the number for a later SYS_ERRNO. Files and
 * console streams share the table handles_, and exit() only records the end, which serve() then
 * reports.
 */
#include "sim/app/semihosting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "sim/cpu/memory.h"

namespace vandrel::sim {

namespace {

// The operations, by their number in r0 (ARM's semihosting, version 2).
enum Op : std::uint32_t {
  kOpen = 0x01, kClose = 0x02, kWriteC = 0x03, kWrite0 = 0x04, kWrite = 0x05, kRead = 0x06, kReadC = 0x07,
  kIsError = 0x08, kIsTty = 0x09, kSeek = 0x0A, kFlen = 0x0C, kTmpNam = 0x0D, kRemove = 0x0E, kRename = 0x0F,
  kClock = 0x10, kTime = 0x11, kSystem = 0x12, kErrno = 0x13, kGetCmdline = 0x15, kHeapInfo = 0x16,
  kExit = 0x18, kExitExtended = 0x20, kElapsed = 0x30, kTickFreq = 0x31,
};

// Names just the known operations that call() does not handle, for its message; another number is
// shown in hex, 0x19 as "0x19".
std::string opName(std::uint32_t op) {
  switch (op) {
    case kTmpNam: return "SYS_TMPNAM";
    case kRemove: return "SYS_REMOVE";
    case kRename: return "SYS_RENAME";
    case kSystem: return "SYS_SYSTEM";
    default: return fmt::format("0x{:02x}", op);
  }
}

// SYS_EXIT's reasons (ADP_Stopped_*); ApplicationExit is the normal end.
constexpr std::uint32_t kApplicationExit = 0x20026;

// A reason outside the table is still reported, by number: 0x30 gives "reason 0x30".
std::string reasonName(std::uint32_t reason) {
  static constexpr std::array<std::pair<std::uint32_t, const char*>, 18> kReasons{{
      {0x20000, "branch through zero"}, {0x20001, "undefined instruction"}, {0x20002, "software interrupt"},
      {0x20003, "prefetch abort"}, {0x20004, "data abort"}, {0x20005, "address exception"}, {0x20006, "IRQ"},
      {0x20007, "FIQ"}, {0x20020, "breakpoint"}, {0x20021, "watchpoint"}, {0x20022, "step complete"},
      {0x20023, "run-time error"}, {0x20024, "internal error"}, {0x20025, "user interruption"},
      {0x20026, "application exit"}, {0x20027, "stack overflow"}, {0x20028, "division by zero"},
      {0x20029, "OS-specific reason"},
  }};
  for (const auto& [value, name] : kReasons)
    if (value == reason) return name;
  return fmt::format("reason 0x{:x}", reason);
}

// Modes of SYS_OPEN: fopen's "r", "rb", "r+", "r+b", "w", ... "a+b"; the
// binary flag (bit 0) means nothing here.
int openFlags(std::uint32_t mode) {
  // Halving drops the binary flag: "w" (4) and "wb" (5) both give 2, "w+b" (7) gives 3. The
  // default stands for 5, "a+" and "a+b", because open() has already refused modes above 11.
  switch (mode >> 1) {
    case 0: return O_RDONLY;
    case 1: return O_RDWR;
    case 2: return O_WRONLY | O_CREAT | O_TRUNC;
    case 3: return O_RDWR | O_CREAT | O_TRUNC;
    case 4: return O_WRONLY | O_CREAT | O_APPEND;
    default: return O_RDWR | O_CREAT | O_APPEND;
  }
}

// Host errno to newlib's numbers, which the firmware's C library reads: the
// same up to ERANGE, different above.
std::int32_t newlibErrno(int e) {
  // Zero and negative numbers fall through and end as EIO, like host errors that have no entry
  // below. ENOSYS, 38 on Linux, becomes 88.
  if (e > 0 && e <= ERANGE) return e;
  switch (e) {
    case ENAMETOOLONG: return 91;
    case ENOSYS: return 88;
    case ELOOP: return 92;
    default: return EIO;
  }
}

// The features block (":semihosting-features"): the magic, then one byte:
// bit 0 SYS_EXIT_EXTENDED, bit 1 ":tt" opened for append is standard error.
constexpr std::array<std::uint8_t, 5> kFeatures{'S', 'H', 'F', 'B', 0x03};

// Bytes moved by one SYS_READ or SYS_WRITE piece: a firmware's length is not
// an allocation size.
constexpr std::size_t kChunk = 64 * 1024;

// Must fit a signed 32-bit result, as SYS_TICKFREQ returns it in R0; the largest such value is
// 2,147,483,647.
constexpr std::uint32_t kTicksPerSecond = 1'000'000'000;  // SYS_ELAPSED counts simulated nanoseconds

}  // namespace

Semihosting::Semihosting(Machine& machine, const ElfImage& image, SemihostingOptions options,
                         std::function<void(const std::string&)> say)
    : machine_(machine), options_(std::move(options)), say_(std::move(say)) {
  // Without a root there is no root_, and open() then refuses everything but its two special
  // names.
  if (options_.root) root_.emplace(*options_.root);
  // Takes the highest end among the segments that start in SRAM. The size in memory is used, which
  // in an ELF segment also covers zero-filled data that has no bytes in the file.
  for (const ElfSegment& s : image.segments())
    if (kSram.holds(s.address, 1)) heapBase_ = std::max(heapBase_, s.address + s.memorySize);
  // Rounds up to a multiple of 8: 0x20000123 becomes 0x20000128, and an aligned address stays as
  // it is.
  heapBase_ = (heapBase_ + 7) & ~7u;
  machine_.setSemihosting(this);
}

// The machine holds a plain pointer to this object, so it is taken back before the object goes.
Semihosting::~Semihosting() { machine_.setSemihosting(nullptr); }

// An empty result has two meanings: at the end of the input error is left alone, after a failed
// read it holds errno. Callers therefore set error to 0 first. One read may also give fewer bytes
// than max.
std::string Semihosting::readStandardInput(std::size_t max, int& error) const {
  std::string bytes(max, '\0');
  const ssize_t r = ::read(options_.in, bytes.data(), max);
  if (r < 0) {
    error = errno;
    return {};
  }
  bytes.resize(static_cast<std::size_t>(r));
  return bytes;
}

// True tells the caller that the firmware has asked to end; R0 is set in that case as well.
bool Semihosting::serve() {
  const std::uint32_t op = machine_.reg(CoreRegister::R0);
  const std::uint32_t param = machine_.reg(CoreRegister::R1);
  const std::int32_t result = call(op, param);
  machine_.setReg(CoreRegister::R0, static_cast<std::uint32_t>(result));
  return exited_.has_value();
}

std::int32_t Semihosting::call(std::uint32_t op, std::uint32_t param) {
  switch (op) {
    case kOpen: return open(param);
    case kClose: return close(param);
    case kWriteC: {
      // The parameter is the address of the character, not the character itself.
      const auto c = load(param, 1);
      if (!c) return fail(EFAULT);
      consoleWrite(options_.out, std::string_view(reinterpret_cast<const char*>(c->data()), 1));
      return 0;
    }
    case kWrite0: {
      const auto text = cString(param);
      if (!text) return fail(EFAULT);
      consoleWrite(options_.out, *text);
      return 0;
    }
    case kWrite: return write(param);
    case kRead: return read(param);
    case kReadC: {
      int error = 0;
      const std::string c = consoleReader_ ? consoleReader_(1, error) : readStandardInput(1, error);
      // The byte goes through an unsigned type so that 0xFF comes back as 255 and not as -1. End
      // of input has no errno of its own and is reported as EIO.
      return c.size() == 1 ? static_cast<std::uint8_t>(c[0]) : fail(error == 0 ? EIO : error);
    }
    case kIsError: {
      const auto status = word(param);
      if (!status) return fail(EFAULT);
      // The block holds a result of an earlier call; a negative one is an error.
      return static_cast<std::int32_t>(*status) < 0 ? 1 : 0;
    }
    case kIsTty: return isTty(param);
    case kSeek: return seek(param);
    case kFlen: return length(param);
    // 1.234 simulated seconds give 123.
    case kClock: return static_cast<std::int32_t>(machine_.now() / (10 * kMillisecond));  // centiseconds
    case kTime: return static_cast<std::int32_t>(machine_.now() / kSecond);  // the run starts at the epoch
    // Successful calls leave errno_ alone, so this is the error of the last call that failed.
    case kErrno: return errno_;
    case kGetCmdline: return commandLine(param);
    case kHeapInfo: return heapInfo(param);
    // Here the parameter is the reason itself, not the address of a block. There is no code, so 0
    // is passed and an application exit counts as success.
    case kExit: return exit(param, 0, false);
    case kExitExtended: {
      const auto reason = word(param);
      const auto code = word(param + 4);
      if (!reason || !code) return fail(EFAULT);
      return exit(*reason, *code, true);
    }
    case kElapsed: return elapsed(param);
    case kTickFreq: return static_cast<std::int32_t>(kTicksPerSecond);
    default:
      // Each operation is reported once, so firmware that repeats it in a loop does not flood the
      // output; it still gets the error each time.
      if (std::find(unsupportedSaid_.begin(), unsupportedSaid_.end(), op) == unsupportedSaid_.end()) {
        unsupportedSaid_.push_back(op);
        say_(fmt::format("semihosting: operation {} is not supported (the firmware gets -1)", opName(op)));
      }
      return fail(ENOSYS);
  }
}

// SYS_OPEN: [name, mode, length of name].
std::int32_t Semihosting::open(std::uint32_t param) {
  const auto name = word(param), mode = word(param + 4), length = word(param + 8);
  // A block that cannot be read gives EFAULT, a value out of range EINVAL. The cap of 4096 on the
  // name keeps the firmware from choosing the size of the copy below.
  if (!name || !mode || !length || *mode > 11 || *length > 4096) return fail(!name || !mode || !length ? EFAULT : EINVAL);
  // The given length decides where the name ends; no NUL is looked for.
  const auto bytes = load(*name, *length);
  if (!bytes) return fail(EFAULT);
  const std::string path(bytes->begin(), bytes->end());

  Handle h;
  if (path == ":tt") {
    // The mode chooses the stream: 0 to 3 standard input, 4 to 7 standard output, 8 to 11 standard
    // error.
    h.kind = *mode < 4 ? Handle::Kind::ConsoleIn : *mode < 8 ? Handle::Kind::ConsoleOut : Handle::Kind::ConsoleErr;
  } else if (path == ":semihosting-features") {
    // Modes 0 and 1, "r" and "rb", are the only ones that do not ask for writing.
    if (*mode >= 2) return fail(EACCES);
    h.kind = Handle::Kind::Features;
  } else {
    if (!root_) {
      say_(fmt::format("semihosting: open of '{}' refused: no --semihosting-root given", path));
      return fail(EACCES);
    }
    FileRoot::Opened opened = root_->open(path, openFlags(*mode));
    // Only a refusal is told to the user. A failure without one, which the firmware may well
    // expect, goes just to the firmware.
    if (!opened.refusal.empty())
      say_(fmt::format("semihosting: open of '{}' refused: {} ({})", path, opened.refusal, root_->path().string()));
    if (!opened.fd) return fail(opened.error);
    h.fd = std::move(opened.fd);
  }
  // The lowest free slot is used again: with 1, 2 and 3 open, closing 2 makes the next open return
  // 2. Handle numbers are the index plus one, so 0 is never a handle.
  auto free = std::find_if(handles_.begin(), handles_.end(), [](const auto& slot) { return !slot.has_value(); });
  if (free == handles_.end()) free = handles_.insert(handles_.end(), std::nullopt);
  free->emplace(std::move(h));
  return static_cast<std::int32_t>(free - handles_.begin() + 1);
}

// SYS_CLOSE: [handle].
std::int32_t Semihosting::close(std::uint32_t param) {
  const auto number = word(param);
  if (!number) return fail(EFAULT);
  if (handle(*number) == nullptr) return fail(EBADF);
  // The slot is emptied but not erased; erasing would shift the numbers of the handles after it.
  handles_[*number - 1].reset();
  return 0;
}

// SYS_WRITE: [handle, buffer, length]; returns the bytes not written.
std::int32_t Semihosting::write(std::uint32_t param) {
  const auto number = word(param), buffer = word(param + 4), length = word(param + 8);
  if (!number || !buffer || !length) return fail(EFAULT);
  Handle* h = handle(*number);
  if (h == nullptr) return fail(EBADF);
  std::uint32_t done = 0;
  // A length of 100,000 goes as 65,536 and then 34,464 bytes. A length of 0 skips the loop and
  // returns 0, whatever the handle's kind.
  while (done < *length) {
    const std::size_t n = std::min<std::size_t>(kChunk, *length - done);
    const auto bytes = load(*buffer + done, n);
    // Each piece is checked on its own: earlier ones have been written by now, and the result
    // counts what is left.
    if (!bytes) return fail(EFAULT, static_cast<std::int32_t>(*length - done));
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), n);
    switch (h->kind) {
      case Handle::Kind::ConsoleOut: consoleWrite(options_.out, text); break;
      case Handle::Kind::ConsoleErr: consoleWrite(options_.err, text); break;
      case Handle::Kind::File: {
        const ssize_t w = ::write(h->fd.get(), text.data(), text.size());
        if (w < 0) return fail(errno, static_cast<std::int32_t>(*length - done));
        // Advances by what the host took and skips the common addition below, which would count
        // the piece twice.
        done += static_cast<std::uint32_t>(w);
        // A short write ends the call: if the host takes 1,000 of 4,096 bytes, the firmware gets
        // 3,096.
        if (static_cast<std::size_t>(w) < n) return static_cast<std::int32_t>(*length - done);
        continue;
      }
      // The console's input and the features block cannot be written.
      default: return fail(EBADF, static_cast<std::int32_t>(*length - done));
    }
    done += static_cast<std::uint32_t>(n);
  }
  return 0;
}

// SYS_READ: [handle, buffer, length]; returns the bytes not read (the
// length itself at the end of the file).
std::int32_t Semihosting::read(std::uint32_t param) {
  const auto number = word(param), buffer = word(param + 4), length = word(param + 8);
  if (!number || !buffer || !length) return fail(EFAULT);
  Handle* h = handle(*number);
  if (h == nullptr) return fail(EBADF);
  // One call moves at most one piece. Asked for 100,000 bytes of a long file, it gives 65,536 and
  // returns 34,464, and the firmware has to call again for the rest.
  std::vector<std::uint8_t> bytes(std::min<std::size_t>(kChunk, *length));
  std::size_t got = 0;
  switch (h->kind) {
    case Handle::Kind::ConsoleIn: {
      // One read, as a terminal gives a line: a short count is not the end.
      int error = 0;
      const std::string in =
          consoleReader_ ? consoleReader_(bytes.size(), error) : readStandardInput(bytes.size(), error);
      // Empty without an error is the end of the input: got stays 0 and the full length is
      // returned below.
      if (in.empty() && error != 0) return fail(error, static_cast<std::int32_t>(*length));
      got = std::min(in.size(), bytes.size());
      std::copy_n(in.begin(), got, bytes.begin());
      break;
    }
    case Handle::Kind::File: {
      const ssize_t r = ::read(h->fd.get(), bytes.data(), bytes.size());
      if (r < 0) return fail(errno, static_cast<std::int32_t>(*length));
      got = static_cast<std::size_t>(r);
      break;
    }
    case Handle::Kind::Features:
      // The smaller of the room asked for and what is left: at offset 4, a request for 10 bytes
      // gets 1.
      got = std::min(bytes.size(), kFeatures.size() - std::min(h->offset, kFeatures.size()));
      std::copy_n(kFeatures.begin() + static_cast<std::ptrdiff_t>(h->offset), got, bytes.begin());
      h->offset += got;
      break;
    default: return fail(EBADF, static_cast<std::int32_t>(*length));
  }
  // At the end of the file there is nothing to store, so the buffer's address is not tested. When
  // storing fails, the file's position has already moved on.
  if (got > 0 && !store(*buffer, std::span(bytes).first(got))) return fail(EFAULT, static_cast<std::int32_t>(*length));
  return static_cast<std::int32_t>(*length - got);
}

// SYS_SEEK: [handle, absolute position].
std::int32_t Semihosting::seek(std::uint32_t param) {
  const auto number = word(param), position = word(param + 4);
  if (!number || !position) return fail(EFAULT);
  Handle* h = handle(*number);
  if (h == nullptr) return fail(EBADF);
  if (h->kind == Handle::Kind::Features) {
    h->offset = *position;
    return 0;
  }
  // The console has no position, so seeking it fails as it would on a pipe.
  if (h->kind != Handle::Kind::File) return fail(ESPIPE);
  // lseek gives the new position, but the firmware expects 0 for success.
  return ::lseek(h->fd.get(), static_cast<off_t>(*position), SEEK_SET) < 0 ? fail(errno) : 0;
}

// SYS_FLEN: [handle].
std::int32_t Semihosting::length(std::uint32_t param) {
  const auto number = word(param);
  if (!number) return fail(EFAULT);
  Handle* h = handle(*number);
  if (h == nullptr) return fail(EBADF);
  if (h->kind == Handle::Kind::Features) return static_cast<std::int32_t>(kFeatures.size());
  if (h->kind != Handle::Kind::File) return fail(ESPIPE);
  struct stat st {};
  if (::fstat(h->fd.get(), &st) != 0) return fail(errno);
  // The result is a signed 32-bit number, so a file of 2 GiB or more is an error instead of a
  // negative length.
  return st.st_size > INT32_MAX ? fail(EFBIG) : static_cast<std::int32_t>(st.st_size);
}

// SYS_ISTTY: [handle]; 1 for the console.
std::int32_t Semihosting::isTty(std::uint32_t param) {
  const auto number = word(param);
  if (!number) return fail(EFAULT);
  Handle* h = handle(*number);
  if (h == nullptr) return fail(EBADF);
  // The three console kinds count as a terminal by their kind alone, even if the host's stream is
  // redirected.
  return h->kind == Handle::Kind::File || h->kind == Handle::Kind::Features ? 0 : 1;
}

// SYS_GET_CMDLINE: [buffer, its size]; the text with its NUL, and its
// length written back.
std::int32_t Semihosting::commandLine(std::uint32_t param) {
  const auto buffer = word(param), size = word(param + 4);
  if (!buffer || !size) return fail(EFAULT);
  // The NUL needs room too: "abc" takes a buffer of 4, though the length written back is 3.
  if (options_.cmdline.size() + 1 > *size) return fail(EINVAL);
  std::vector<std::uint8_t> bytes(options_.cmdline.begin(), options_.cmdline.end());
  bytes.push_back(0);
  if (!store(*buffer, bytes) || !storeWord(param + 4, static_cast<std::uint32_t>(options_.cmdline.size())))
    return fail(EFAULT);
  return 0;
}

// SYS_HEAPINFO: r1 holds the address of a pointer to four words: heap base
// and limit, stack base and limit. The heap starts after the image's SRAM;
// the stack is the one the vector table gives (word 0); a limit of 0 is
// "not known", so the C library keeps its own.
std::int32_t Semihosting::heapInfo(std::uint32_t param) {
  const auto block = word(param);
  // On a Cortex-M the first word of the vector table is the initial stack pointer; it is read from
  // the start of flash.
  const auto stack = word(kFlash.base);
  if (!block || !stack) return fail(EFAULT);
  for (const auto& [offset, value] : {std::pair{0u, heapBase_}, {4u, 0u}, {8u, *stack}, {12u, 0u}})
    if (!storeWord(*block + offset, value)) return fail(EFAULT);
  return 0;
}

// SYS_ELAPSED: two words, the low and high half of the simulated nanoseconds
// since reset (SYS_TICKFREQ's ticks).
std::int32_t Semihosting::elapsed(std::uint32_t param) {
  // The inner division gives the simulator's time units per tick, so kSecond must be at least
  // kTicksPerSecond or this divides by zero. Five seconds are 5,000,000,000 ticks: low word
  // 0x2A05F200, high word 1.
  const std::uint64_t ticks = machine_.now() / (kSecond / kTicksPerSecond);
  if (!storeWord(param, static_cast<std::uint32_t>(ticks)) || !storeWord(param + 4, static_cast<std::uint32_t>(ticks >> 32)))
    return fail(EFAULT);
  return 0;
}

// SYS_EXIT (the reason in r1) and SYS_EXIT_EXTENDED (reason and code).
std::int32_t Semihosting::exit(std::uint32_t reason, std::uint32_t code, bool extended) {
  FirmwareExit e;
  e.code = code;
  // Only an application exit with code 0 is marked a success here. The code is shown signed,
  // 0xFFFFFFFF as -1.
  if (reason == kApplicationExit) {
    e.success = code == 0;
    e.what = fmt::format("exited with code {}", static_cast<std::int32_t>(code));
  } else {
    // A plain SYS_EXIT carries no code, so none is shown.
    e.what = extended ? fmt::format("stopped: {} (code {})", reasonName(reason), static_cast<std::int32_t>(code))
                      : fmt::format("stopped: {}", reasonName(reason));
  }
  exited_ = std::move(e);
  return 0;
}

std::optional<std::vector<std::uint8_t>> Semihosting::load(std::uint32_t address, std::size_t length) {
  // Nothing to read succeeds at whatever address, so an empty name or buffer is no fault.
  if (length == 0) return std::vector<std::uint8_t>{};
  // Tested before the read: the range has to lie whole within one region, and one that runs over
  // its end is refused.
  if (Memory::regionHolding(address, length) == nullptr) return std::nullopt;
  return machine_.readMemory(address, length);
}

std::optional<std::uint32_t> Semihosting::word(std::uint32_t address) {
  const auto b = load(address, 4);
  if (!b) return std::nullopt;
  // Little-endian, whatever the host's order: bytes 78 56 34 12 give 0x12345678.
  return std::uint32_t{(*b)[0]} | std::uint32_t{(*b)[1]} << 8 | std::uint32_t{(*b)[2]} << 16 |
         std::uint32_t{(*b)[3]} << 24;
}

std::optional<std::string> Semihosting::cString(std::uint32_t address) {
  std::string text;
  for (;;) {
    // One byte at a time, so a string that ends just before the end of a region can be read; a
    // larger piece would reach past it and be refused.
    const auto b = load(address + static_cast<std::uint32_t>(text.size()), 1);
    if (!b) return std::nullopt;
    if ((*b)[0] == 0) return text;
    text += static_cast<char>((*b)[0]);
    // Text with no NUL is cut here, just past 64 KiB, and returned as if it had ended.
    if (text.size() > kChunk) return text;
  }
}

bool Semihosting::store(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  // Only SRAM: flash and ROM are not the firmware's to write.
  if (!kSram.holds(address, bytes.size())) return false;
  machine_.writeMemory(address, bytes);
  return true;
}

// Lowest byte first, the counterpart of word().
bool Semihosting::storeWord(std::uint32_t address, std::uint32_t value) {
  const std::array<std::uint8_t, 4> b{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return store(address, b);
}

void Semihosting::consoleWrite(int fd, std::string_view bytes) {
  // Declared outside the branch because bytes is then made to view it and is used until the end.
  std::string crlf;
  if (options_.crlf) {
    for (const char c : bytes) {
      // Each newline gets a carriage return, even after one that is already there: "\r\n" becomes
      // "\r\r\n".
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    bytes = crlf;
  }
  // The host may take only part, so the rest is offered again, and a signal in between is no
  // failure. The caller is told nothing: write() counts the whole piece as done.
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // nowhere to write: the firmware goes on, as on a debugger that lost its console
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
}

// Null for 0, for a number beyond the table and for a closed handle. The pointer is for use within
// one call, since open() may grow the table and move its entries.
Semihosting::Handle* Semihosting::handle(std::uint32_t number) {
  if (number == 0 || number > handles_.size() || !handles_[number - 1]) return nullptr;
  return &*handles_[number - 1];
}

// Lets a handler note the error and return in one statement. SYS_READ and SYS_WRITE pass their own
// result, the count of bytes not moved.
std::int32_t Semihosting::fail(int hostErrno, std::int32_t result) {
  errno_ = newlibErrno(hostErrno);
  return result;
}

}  // namespace vandrel::sim
