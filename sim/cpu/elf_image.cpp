#include "sim/cpu/elf_image.h"

#include <fmt/format.h>
#include <cxxabi.h>
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "sim/cpu/sim_error.h"

namespace vandrel::sim {
namespace {

// Labels that the ARM tools add to mark code and data ($t, $d, $a): not names.
bool isMappingSymbol(std::string_view name) { return !name.empty() && name[0] == '$'; }

// The name a reader of the source knows: "GPIOPinTypePeripheral" for
// "_ZL21GPIOPinTypePeripheralmh". Empty when the name is not a C++ one.
std::string sourceName(const char* linkName) {
  int status = 0;
  // The demangler returns a malloc'ed buffer, so it is released with free, not delete.
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(linkName, nullptr, nullptr, &status), &std::free);
  if (status != 0 || !plain) return {};
  std::string name(plain.get());
  // A demangled variable has no parenthesis: find() then gives npos and substr() keeps the whole
  // name.
  return name.substr(0, name.find('('));
}

std::string machineName(unsigned machine) {
  switch (machine) {
    case EM_386: return "x86";
    case EM_X86_64: return "x86-64";
    case EM_AARCH64: return "AArch64";
    case EM_RISCV: return "RISC-V";
    case EM_MIPS: return "MIPS";
    case EM_PPC: return "PowerPC";
    default: return fmt::format("machine {}", machine);
  }
}

// Reads and checks one image; every complaint goes through fail().
class ElfReader {
 public:
  // The largest file taken: the chip's memories hold 1.3 MiB, and the
  // rest of a file is symbols and debug information.
  static constexpr std::size_t kMaxFileSize = std::size_t{64} << 20;

  explicit ElfReader(std::string name) : path_(std::move(name)) {}

  ElfImage read() {
    readFile();
    return parse();
  }

  // Copies the bytes, so the caller's buffer need not outlive the call. The parse() without
  // arguments does the work for both sources.
  ElfImage parse(std::span<const std::uint8_t> bytes) {
    bytes_.assign(bytes.begin(), bytes.end());
    if (bytes_.empty()) fail("empty file, not an ELF image");
    return parse();
  }

 private:
  ElfImage parse() {
    // libelf wants its version agreed before any other call.
    if (elf_version(EV_CURRENT) == EV_NONE) fail("libelf is unusable");
    // The size test comes first so that memcmp does not read past a very short buffer.
    if (bytes_.size() < 4 || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0) fail("not an ELF file");
    if (bytes_.size() < sizeof(Elf32_Ehdr))
      fail(fmt::format("truncated: {} bytes, less than an ELF header", bytes_.size()));
    // elf_memory() works on bytes_ in place, so bytes_ must not change or move while elf_ is open.
    // Members are destroyed in reverse order of declaration, which closes elf_ before bytes_ goes:
    // keep bytes_ declared first.
    elf_.reset(elf_memory(bytes_.data(), bytes_.size()));
    if (!elf_ || elf_kind(elf_.get()) != ELF_K_ELF) fail("not an ELF file");
    checkHeader();
    std::vector<ElfSegment> segments = readSegments();
    std::vector<ElfSymbol> symbols = readSymbols();
    return ElfImage(path_, header_.e_entry, std::move(segments), std::move(symbols));
  }

  struct ElfCloser {
    void operator()(Elf* e) const { elf_end(e); }
  };

  [[noreturn]] void fail(std::string_view what) const { throw SimError(fmt::format("{}: {}", path_, what)); }

  void readFile() {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) fail("cannot open: no such file");
    if (std::filesystem::is_directory(path_, ec)) fail("cannot open: is a directory");
    std::ifstream in(path_, std::ios::binary);
    if (!in) fail(fmt::format("cannot open: {}", std::strerror(errno)));
    // Up to the bound and one byte more: an endless file (/dev/zero) is
    // refused without reading it all.
    char chunk[64 * 1024];
    while (bytes_.size() <= kMaxFileSize && in.read(chunk, sizeof chunk).gcount() > 0)
      bytes_.insert(bytes_.end(), chunk, chunk + in.gcount());
    if (bytes_.size() > kMaxFileSize)
      fail(fmt::format("longer than {} MiB, more than any image for this chip's memories with its symbols and "
                       "debug information",
                       kMaxFileSize >> 20));
    if (bytes_.empty()) fail("empty file, not an ELF image");
  }

  // `end` is exclusive: a part that ends exactly at the file's size passes. Callers add 32-bit
  // file fields in 64 bits, so a huge offset cannot wrap round to a small end.
  void needBytes(std::uint64_t end, std::string_view what) const {
    if (end > bytes_.size())
      fail(fmt::format("truncated: {} ends at byte {} but the file has {}", what, end, bytes_.size()));
  }

  // Fills header_, which the segment and symbol readers use, so it must run before them. The class
  // and byte order come from the raw identification bytes, so a 64-bit or big-endian file gets its
  // own message before the rest of the header is read.
  void checkHeader() {
    std::size_t identSize = 0;
    const char* ident = elf_getident(elf_.get(), &identSize);
    if (ident == nullptr || identSize < EI_NIDENT) fail("unreadable ELF identification");
    if (ident[EI_CLASS] == ELFCLASS64) fail("a 64-bit ELF file; an ARM Cortex-M image is ELF32");
    if (ident[EI_CLASS] != ELFCLASS32) fail("unknown ELF class");
    if (ident[EI_DATA] != ELFDATA2LSB) fail("a big-endian ELF file; the Cortex-M image is little-endian");
    if (gelf_getehdr(elf_.get(), &header_) == nullptr) fail(fmt::format("bad ELF header: {}", elf_errmsg(-1)));
    if (header_.e_machine != EM_ARM) fail(fmt::format("built for {}, not ARM", machineName(header_.e_machine)));
    if (header_.e_type != ET_EXEC)
      fail(header_.e_type == ET_REL ? "a relocatable object, not a linked executable" : "not an executable");
  }

  std::vector<ElfSegment> readSegments() {
    needBytes(header_.e_phoff + std::uint64_t{header_.e_phnum} * sizeof(Elf32_Phdr), "the program header table");
    std::size_t count = 0;
    if (elf_getphdrnum(elf_.get(), &count) != 0) fail(fmt::format("bad program headers: {}", elf_errmsg(-1)));
    std::vector<ElfSegment> segments;
    for (std::size_t i = 0; i < count; ++i) {
      GElf_Phdr ph;
      if (gelf_getphdr(elf_.get(), static_cast<int>(i), &ph) == nullptr)
        fail(fmt::format("bad program header {}: {}", i, elf_errmsg(-1)));
      // Segments that take no memory are dropped here, so a file with nothing else ends in "no
      // loadable segments".
      if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
      // From here on the file bytes fit in the memory size, so memorySize minus bytes.size(), the
      // zero tail, cannot be negative.
      if (ph.p_filesz > ph.p_memsz) fail(fmt::format("segment {} has more file bytes than memory bytes", i));
      needBytes(ph.p_offset + ph.p_filesz, fmt::format("segment {}", i));
      ElfSegment s;
      s.loadAddress = static_cast<std::uint32_t>(ph.p_paddr);
      s.address = static_cast<std::uint32_t>(ph.p_vaddr);
      s.memorySize = static_cast<std::uint32_t>(ph.p_memsz);
      // The range was checked by needBytes() just above; without that, this copy could run past
      // the buffer.
      const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes_.data()) + ph.p_offset;
      s.bytes.assign(begin, begin + ph.p_filesz);
      segments.push_back(std::move(s));
    }
    if (segments.empty()) fail("no loadable segments");
    refuseOverlaps(segments);
    return segments;
  }

  // Two segments that program the same byte make the image's content depend
  // on the loading order: a bad image. A segment programs its file bytes at
  // its load address and its zero tail (.bss) where the program uses it.
  void refuseOverlaps(const std::vector<ElfSegment>& segments) const {
    // Half-open [begin, end), in 64 bits so that a range reaching the top of the address space
    // does not wrap. Segments that merely touch do not overlap.
    struct Range {
      std::uint64_t begin, end;
      std::size_t segment;
    };
    std::vector<Range> ranges;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const ElfSegment& s = segments[i];
      const std::uint64_t fileBytes = s.bytes.size();
      if (fileBytes != 0) ranges.push_back({s.loadAddress, s.loadAddress + fileBytes, i});
      // For example, 0x100 file bytes loaded at 0 and used at 0x20000000, with memorySize 0x180,
      // give [0, 0x100) for the contents and [0x20000100, 0x20000180) for the zero tail.
      if (s.memorySize > fileBytes)
        ranges.push_back({s.address + fileBytes, std::uint64_t{s.address} + s.memorySize, i});
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    for (std::size_t k = 1; k < ranges.size(); ++k) {
      const Range& a = ranges[k - 1];
      const Range& b = ranges[k];
      // After the sort b does not begin before a, so b.begin is the first byte the two share.
      // Ranges of one segment are not compared with each other.
      if (b.begin < a.end && a.segment != b.segment)
        fail(fmt::format("segments {} and {} overlap at 0x{:08x}", std::min(a.segment, b.segment),
                         std::max(a.segment, b.segment), b.begin));
    }
  }

  std::vector<ElfSymbol> readSymbols() {
    std::vector<ElfSymbol> symbols;
    if (header_.e_shoff == 0) return symbols;  // stripped of sections: no symbols
    needBytes(header_.e_shoff + std::uint64_t{header_.e_shnum} * sizeof(Elf32_Shdr), "the section header table");
    for (Elf_Scn* scn = elf_nextscn(elf_.get(), nullptr); scn != nullptr; scn = elf_nextscn(elf_.get(), scn)) {
      GElf_Shdr sh;
      if (gelf_getshdr(scn, &sh) == nullptr) fail(fmt::format("bad section header: {}", elf_errmsg(-1)));
      if (sh.sh_type != SHT_SYMTAB) continue;
      needBytes(sh.sh_offset + sh.sh_size, "the symbol table");
      Elf_Data* data = elf_getdata(scn, nullptr);
      // A zero entry size would make the division below divide by zero.
      if (data == nullptr || sh.sh_entsize == 0) fail("unreadable symbol table");
      const std::size_t count = sh.sh_size / sh.sh_entsize;
      for (std::size_t i = 0; i < count; ++i) {
        GElf_Sym sym;
        if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) continue;
        const int type = GELF_ST_TYPE(sym.st_info);
        // Drops section and file symbols, among others. STT_NOTYPE stays because labels in
        // hand-written assembly often have that type.
        if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
        // An undefined symbol is a reference to something elsewhere and has no address here.
        if (sym.st_shndx == SHN_UNDEF) continue;
        // In a symbol table section, sh_link is the index of the string table that holds its
        // names.
        const char* name = elf_strptr(elf_.get(), sh.sh_link, sym.st_name);
        if (name == nullptr || *name == '\0' || isMappingSymbol(name)) continue;
        const bool function = type == STT_FUNC;
        const auto value = static_cast<std::uint32_t>(sym.st_value);
        std::string plain = sourceName(name);
        const bool mangled = !plain.empty();
        // Bit 0 of a function's value marks Thumb code, not an address: 0x1235 is stored as
        // 0x1234. Other symbols keep their value, since a data object may lie at an odd address.
        symbols.push_back({mangled ? plain : std::string(name), function ? value & ~1u : value,
                           static_cast<std::uint32_t>(sym.st_size), function, sym.st_shndx == SHN_ABS,
                           mangled ? std::string(name) : std::string()});
      }
    }
    return symbols;
  }

  std::string path_;
  std::vector<char> bytes_;
  std::unique_ptr<Elf, ElfCloser> elf_;
  GElf_Ehdr header_{};
};

}  // namespace

ElfImage ElfImage::load(const std::filesystem::path& path) { return ElfReader(path.string()).read(); }

ElfImage ElfImage::parse(std::string name, std::span<const std::uint8_t> bytes) {
  return ElfReader(std::move(name)).parse(bytes);
}

ElfImage::ElfImage(std::string name, std::uint32_t entry, std::vector<ElfSegment> segments,
                   std::vector<ElfSymbol> symbols)
    : name_(std::move(name)), entry_(entry), segments_(std::move(segments)), symbols_(std::move(symbols)) {
  // Stable, so symbols with the same value keep the order of the symbol table. symbolize() walks
  // backward and therefore meets the last of them first.
  std::stable_sort(symbols_.begin(), symbols_.end(),
                   [](const ElfSymbol& a, const ElfSymbol& b) { return a.value < b.value; });
}

std::optional<std::string> ElfImage::entryWarning() const {
  // The core starts at the reset vector, word 1 of the vector table at 0.
  constexpr std::uint32_t kResetVector = 4;
  for (const ElfSegment& s : segments_) {
    // The segment must hold all four bytes of the word at 4: one loaded at 0 needs at least 8 file
    // bytes, one loaded at 4 needs 4. Zero tails do not count, because only `bytes` is searched.
    if (s.loadAddress > kResetVector || kResetVector + 4 - s.loadAddress > s.bytes.size()) continue;
    const std::size_t at = kResetVector - s.loadAddress;
    std::uint32_t reset = 0;
    // Builds the little-endian word from its top byte down: 41 01 00 00 becomes 0, 0, 0x01, then
    // 0x0141.
    for (int i = 3; i >= 0; --i) reset = (reset << 8) | s.bytes[at + static_cast<std::size_t>(i)];
    if (reset == entry_) return std::nullopt;
    return fmt::format("{}: entry point 0x{:08x} differs from the reset vector 0x{:08x}; the core starts at the reset vector",
                       name_, entry_, reset);
  }
  return std::nullopt;
}

// Takes either the source name or the link name. The list is sorted by value, so of several
// matches the one with the lowest value is returned.
std::optional<std::uint32_t> ElfImage::symbol(std::string_view name) const {
  // Globals come after the locals of the same name in a symbol table; any
  // match will do for the names that the tools look up.
  for (const ElfSymbol& s : symbols_)
    if (s.name == name || s.linkName == name) return s.value;
  return std::nullopt;
}

std::string ElfImage::symbolize(std::uint32_t address) const {
  // No symbol spans more than this; it bounds the backward search.
  constexpr std::uint32_t kFarthest = 0x10000;
  const auto at = [&](const ElfSymbol& s) {
    // Code (functions and bare labels) is named without the Thumb bit.
    const bool code = s.function || s.size == 0;
    const std::uint32_t offset = (code ? address & ~1u : address) - s.value;
    return offset == 0 ? s.name : fmt::format("{}+0x{:x}", s.name, offset);
  };
  // The innermost sized symbol that covers the address wins; failing that,
  // the nearest label (a symbol without size, as hand-written code has).
  const ElfSymbol* label = nullptr;
  bool labelAllowed = true;  // no sized symbol ends between the label and the address
  // The first symbol above the address; those before it have value <= address, so the subtractions
  // in the loop cannot wrap.
  auto it = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                             [](std::uint32_t a, const ElfSymbol& s) { return a < s.value; });
  while (it != symbols_.begin()) {
    const ElfSymbol& s = *--it;
    // Symbols further back are at least as far away, so the search can end here.
    if (address - s.value > kFarthest) break;
    // An absolute symbol is a constant that may happen to equal a code address; it must not name
    // one.
    if (s.absolute) continue;
    if (s.size != 0) {
      if (address - s.value < s.size) return at(s);
      labelAllowed = false;
    } else if (labelAllowed && label == nullptr) {
      // Finding a label does not end the search, since a sized symbol further back may still cover
      // the address. With a function at 0x100 of size 0x40 and a label at 0x120, address 0x124
      // gives the function's name and +0x24.
      label = &s;
    }
  }
  return label != nullptr ? at(*label) : std::string();
}

}  // namespace vandrel::sim
