#include "sim/app/coverage.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "sim/app/unique_fd.h"

namespace vandrel::sim {

namespace {

// One row range of the line table: [begin, end) belongs to file:line.
struct LineRange {
  std::uint32_t begin, end;
  std::string file;
  int line;
};

// A function with code, as the debugging information declares it.
struct DeclaredFunction {
  std::string file, name;  // the link name (mangled for C++), as gcov's tracefiles give it
  int line;
  std::uint32_t entry;
};

struct DebugInfo {
  std::vector<LineRange> ranges;
  std::vector<DeclaredFunction> functions;
};

struct FunctionsOfUnit {
  const std::filesystem::path* compDir;
  std::vector<DeclaredFunction>* out;
};

int addFunction(Dwarf_Die* die, void* arg) {
  auto& unit = *static_cast<FunctionsOfUnit*>(arg);
  Dwarf_Addr entry = 0;
  int line = 0;
  const char* file = dwarf_decl_file(die);
  if (dwarf_entrypc(die, &entry) != 0 || file == nullptr || dwarf_decl_line(die, &line) != 0) return DWARF_CB_OK;
  Dwarf_Attribute attr;
  const char* name = dwarf_formstring(dwarf_attr_integrate(die, DW_AT_linkage_name, &attr));
  if (name == nullptr) name = dwarf_diename(die);
  if (name == nullptr) return DWARF_CB_OK;
  unit.out->push_back({(*unit.compDir / file).lexically_normal().string(), name, line,
                       static_cast<std::uint32_t>(entry)});
  return DWARF_CB_OK;
}

DebugInfo debugInfo(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw std::runtime_error(fmt::format("--coverage: cannot read '{}'", path.string()));
  Dwarf* dw = dwarf_begin(fd.get(), DWARF_C_READ);
  if (dw == nullptr)
    throw std::runtime_error(fmt::format("--coverage: '{}' has no debug information (build it with -g)", path.string()));
  DebugInfo info;
  std::vector<LineRange>& ranges = info.ranges;
  Dwarf_Off offset = 0, next = 0;
  size_t headerSize = 0;
  while (dwarf_nextcu(dw, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu;
    if (dwarf_offdie(dw, offset + headerSize, &cu) != nullptr) {
      // Names in the line table may be relative to the compilation's folder.
      Dwarf_Attribute attr;
      const char* dir = dwarf_formstring(dwarf_attr(&cu, DW_AT_comp_dir, &attr));
      const std::filesystem::path compDir = dir != nullptr ? dir : "";
      // Functions are named where they are declared, not where the line
      // table puts their first instruction (often an inlined helper's line).
      FunctionsOfUnit unit{&compDir, &info.functions};
      dwarf_getfuncs(&cu, addFunction, &unit, 0);
      Dwarf_Lines* lines = nullptr;
      size_t count = 0;
      if (dwarf_getsrclines(&cu, &lines, &count) == 0) {
        // Each row covers the addresses up to the next row of its sequence.
        for (size_t i = 0; i + 1 < count; ++i) {
          Dwarf_Line* row = dwarf_onesrcline(lines, i);
          Dwarf_Line* after = dwarf_onesrcline(lines, i + 1);
          bool endSequence = false;
          dwarf_lineendsequence(row, &endSequence);
          if (endSequence) continue;
          Dwarf_Addr a = 0, b = 0;
          int line = 0;
          dwarf_lineaddr(row, &a);
          dwarf_lineaddr(after, &b);
          dwarf_lineno(row, &line);
          const char* file = dwarf_linesrc(row, nullptr, nullptr);
          if (file == nullptr || line <= 0) continue;
          ranges.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b),
                            (compDir / file).lexically_normal().string(), line});
        }
      }
    }
    offset = next;
  }
  dwarf_end(dw);
  if (ranges.empty())
    throw std::runtime_error(fmt::format("--coverage: '{}' has no line table (build it with -g)", path.string()));
  return info;
}

}  // namespace

Coverage::Coverage(Machine& machine) : machine_(machine) {
  machine_.onBlockRun([this](std::uint32_t address, std::uint32_t size) {
    Block& b = blocks_[address];
    b.size = std::max(b.size, size);
    ++b.count;
  });
}

Coverage::~Coverage() { machine_.onBlockRun(nullptr); }

std::string Coverage::tracefile(const std::filesystem::path& imagePath, const ElfImage& image) const {
  const DebugInfo info = debugInfo(imagePath);
  const std::vector<LineRange>& ranges = info.ranges;

  // The blocks in address order: what ran over [begin, end), with the most
  // runs of any block that covers part of it.
  std::vector<std::pair<std::uint32_t, Block>> ran(blocks_.begin(), blocks_.end());
  std::sort(ran.begin(), ran.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Blocks are short: the longest bounds how far back one may start and still cover an address.
  std::uint32_t longest = 0;
  for (const auto& [a, b] : ran) longest = std::max(longest, b.size);
  const auto runsOver = [&](std::uint32_t begin, std::uint32_t end) {
    std::uint64_t runs = 0;
    auto it = std::lower_bound(ran.begin(), ran.end(), begin > longest ? begin - longest : 0,
                               [](const auto& e, std::uint32_t v) { return e.first < v; });
    for (; it != ran.end() && it->first < end; ++it)
      if (it->first + it->second.size > begin) runs = std::max(runs, it->second.count);
    return runs;
  };

  // file -> line -> runs (a line shows if any of its ranges has code).
  std::map<std::string, std::map<int, std::uint64_t>> lines;
  for (const LineRange& r : ranges) {
    if (r.end <= r.begin) continue;
    std::uint64_t& runs = lines[r.file][r.line];
    runs = std::max(runs, runsOver(r.begin, r.end));
  }

  // Functions: those the debugging information declares, then each other
  // symbol of code (assembly has no declarations) at the line of its first
  // address. Copies of one function (a static inline one in several units)
  // add up.
  struct Function {
    int line;
    std::uint64_t runs;
  };
  std::map<std::string, std::map<std::string, Function>> functions;  // file -> name -> function
  std::set<std::uint32_t> entries;
  const auto add = [&](const std::string& file, const std::string& name, int line, std::uint32_t entry) {
    if (!entries.insert(entry).second) return;
    auto [it, added] = functions[file].try_emplace(name, Function{line, 0});
    it->second.runs += runsOver(entry, entry + 2);
  };
  for (const DeclaredFunction& f : info.functions) add(f.file, f.name, f.line, f.entry);
  for (const ElfSymbol& s : image.symbols()) {
    if (!s.function || s.size == 0 || entries.count(s.value) != 0) continue;
    const auto at = std::find_if(ranges.begin(), ranges.end(),
                                 [&](const LineRange& r) { return r.begin <= s.value && s.value < r.end; });
    if (at == ranges.end()) continue;
    add(at->file, s.linkName.empty() ? s.name : s.linkName, at->line, s.value);
  }

  std::string out;
  for (const auto& [file, byLine] : lines) {
    out += "TN:\nSF:" + file + "\n";
    std::size_t hit = 0;
    for (const auto& [name, f] : functions[file]) out += fmt::format("FN:{},{}\n", f.line, name);
    for (const auto& [name, f] : functions[file]) {
      out += fmt::format("FNDA:{},{}\n", f.runs, name);
      hit += f.runs > 0;
    }
    out += fmt::format("FNF:{}\nFNH:{}\n", functions[file].size(), hit);
    hit = 0;
    for (const auto& [line, runs] : byLine) {
      out += fmt::format("DA:{},{}\n", line, runs);
      hit += runs > 0;
    }
    out += fmt::format("LF:{}\nLH:{}\nend_of_record\n", byLine.size(), hit);
  }
  return out;
}

}  // namespace vandrel::sim
