/*
 * Loads an ELF file once, in the constructor, and answers every later query from copies held in
 * memory. The load walks the sections first, then the symbol tables, whose entries need the
 * section names, and last the program headers. Failures become text in error_, and the collected
 * lists are then emptied, so a caller must check ok() before trusting an absent result. Address
 * reads search the copied section contents, and the deliverable function keeps one loaded object
 * per file name.
 */
#include "tests/image/elf_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace vandrel::image_testing {

bool ElfSection::allocated() const { return (flags & SHF_ALLOC) != 0; }
bool ElfSection::writable() const { return (flags & SHF_WRITE) != 0; }

// The elf_version call must come before other libelf calls, which need the version agreed.
ElfFile::ElfFile(const std::string& path) : path_(path) {
  if (elf_version(EV_CURRENT) == EV_NONE) {
    error_ = std::string("libelf: ") + elf_errmsg(-1);
    return;
  }
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    error_ = path + ": " + std::strerror(errno) + " (build the target world first)";
    return;
  }
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  error_ = elf ? load(elf) : std::string("cannot read: ") + elf_errmsg(-1);
  // The descriptor has to stay open until libelf is done with it. Nothing refers to libelf's
  // memory afterwards, because load copies names and bytes into the members.
  if (elf) elf_end(elf);
  close(fd);
  // A failure midway leaves partly filled lists, so they are dropped and no query can answer from
  // half a file.
  if (!error_.empty()) {
    error_ = path + ": " + error_;
    sections_.clear();
    symbols_.clear();
    segments_.clear();
  }
}

std::string ElfFile::load(Elf* elf) {
  GElf_Ehdr ehdr;
  // Insisting on the 32-bit class is what lets the 64-bit GElf fields below be narrowed without
  // loss.
  if (elf_kind(elf) != ELF_K_ELF || gelf_getehdr(elf, &ehdr) == nullptr ||
      gelf_getclass(elf) != ELFCLASS32)
    return "not a 32-bit ELF file";
  fileType_ = ehdr.e_type;
  machine_ = ehdr.e_machine;

  std::size_t shstrndx = 0;
  if (elf_getshdrstrndx(elf, &shstrndx) != 0) return "no section name table";

  // Keyed by section index, which is how a symbol refers to its section.
  std::map<std::size_t, std::string> sectionNames;
  std::vector<std::pair<Elf_Scn*, GElf_Shdr>> symbolTables;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr) return "unreadable section header";
    ElfSection s;
    s.name = elf_strptr(elf, shstrndx, shdr.sh_name);
    s.type = shdr.sh_type;
    s.flags = static_cast<std::uint32_t>(shdr.sh_flags);
    s.addr = static_cast<std::uint32_t>(shdr.sh_addr);
    s.size = static_cast<std::uint32_t>(shdr.sh_size);
    // A section without file contents keeps its size but gets no bytes, so read finds nothing in
    // it.
    if (shdr.sh_type != SHT_NOBITS) {
      if (Elf_Data* data = elf_getdata(scn, nullptr); data && data->d_buf) {
        const auto* p = static_cast<const std::uint8_t*>(data->d_buf);
        s.bytes.assign(p, p + data->d_size);
      }
    }
    sectionNames[elf_ndxscn(scn)] = s.name;
    if (shdr.sh_type == SHT_SYMTAB) symbolTables.emplace_back(scn, shdr);
    sections_.push_back(std::move(s));
  }

  for (auto& [scn, shdr] : symbolTables) {
    Elf_Data* data = elf_getdata(scn, nullptr);
    // An entry size of zero gives no symbols instead of a division by zero. A table of 160 bytes
    // with 16-byte entries holds 10.
    const std::size_t count = shdr.sh_entsize ? shdr.sh_size / shdr.sh_entsize : 0;
    // Entry 0 of a symbol table is the reserved null symbol.
    for (std::size_t i = 1; i < count; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) return "unreadable symbol";
      ElfSymbol s;
      // For a symbol table, sh_link is the index of the string table with its names.
      s.name = elf_strptr(elf, shdr.sh_link, sym.st_name);
      s.value = static_cast<std::uint32_t>(sym.st_value);
      s.size = static_cast<std::uint32_t>(sym.st_size);
      s.bind = GELF_ST_BIND(sym.st_info);
      s.type = GELF_ST_TYPE(sym.st_info);
      s.defined = sym.st_shndx != SHN_UNDEF;
      // Indices from SHN_LORESERVE up are markers, not sections. SHN_ABS gets a made-up name; a
      // common symbol counts as defined but has no section name.
      if (sym.st_shndx == SHN_ABS) {
        s.section = "*ABS*";
      } else if (s.defined && sym.st_shndx < SHN_LORESERVE) {
        s.section = sectionNames[sym.st_shndx];
      }
      if (!s.name.empty()) symbols_.push_back(std::move(s));
    }
  }

  std::size_t phnum = 0;
  // A relocatable object has no program headers: a count of zero is no error.
  if (elf_getphdrnum(elf, &phnum) != 0) return "unreadable program headers";
  for (std::size_t i = 0; i < phnum; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(elf, static_cast<int>(i), &phdr) == nullptr) return "unreadable program header";
    segments_.push_back({phdr.p_type, static_cast<std::uint32_t>(phdr.p_vaddr),
                         static_cast<std::uint32_t>(phdr.p_paddr),
                         static_cast<std::uint32_t>(phdr.p_filesz),
                         static_cast<std::uint32_t>(phdr.p_memsz)});
  }
  return {};
}

const ElfSection* ElfFile::section(const std::string& name) const {
  for (const auto& s : sections_)
    if (s.name == name) return &s;
  return nullptr;
}

// A global symbol wins at once; otherwise the first match of other binding is returned, or null.
// The pointer refers into symbols_ and lives as long as this object.
const ElfSymbol* ElfFile::symbol(const std::string& name) const {
  const ElfSymbol* found = nullptr;
  for (const auto& s : symbols_) {
    if (s.name != name) continue;
    if (s.bind == STB_GLOBAL) return &s;
    if (!found) found = &s;
  }
  return found;
}

// The whole width must lie in the contents of one section; a read across two gives nothing. Bytes
// 78 56 34 12 give 0x12345678. The width may be at most 4.
std::optional<std::uint32_t> ElfFile::read(std::uint32_t addr, unsigned width) const {
  for (const auto& s : sections_) {
    if (!s.allocated() || s.type == SHT_NOBITS) continue;
    if (addr < s.addr || addr + width > s.addr + s.bytes.size()) continue;
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= std::uint32_t{s.bytes[addr - s.addr + i]} << (8 * i);
    return value;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ElfFile::read32(std::uint32_t addr) const { return read(addr, 4); }

std::optional<std::uint16_t> ElfFile::read16(std::uint32_t addr) const {
  if (auto v = read(addr, 2)) return static_cast<std::uint16_t>(*v);
  return std::nullopt;
}

std::string deliverablePath(const std::string& name) { return std::string(VANDREL_OUT_DIR) + "/" + name; }

const ElfFile& deliverable(const std::string& name) {
  // Objects are held by pointer and never removed, so returned references stay valid until the
  // program ends. A failed load is cached too, and later callers see the same error.
  static std::map<std::string, std::unique_ptr<ElfFile>> cache;
  auto& slot = cache[name];
  if (!slot) slot = std::make_unique<ElfFile>(deliverablePath(name));
  return *slot;
}

}  // namespace vandrel::image_testing
