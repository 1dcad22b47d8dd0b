#include "sim/waves/vcd_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string_view>

namespace vandrel::sim {

namespace {

// Identifier codes: printable ASCII from '!' to '~', in base 94.
std::string identifier(std::size_t index) {
  std::string id;
  do {
    id += static_cast<char>('!' + index % 94);
    index /= 94;
  } while (index != 0);
  return id;
}

bool validName(const std::string& name) {
  return !name.empty() &&
         std::none_of(name.begin(), name.end(), [](char c) { return c <= ' ' || c == 0x7F; });
}

}  // namespace

class VcdWriter::Output {
 public:
  explicit Output(const std::filesystem::path& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) fail("cannot create");
  }
  ~Output() {
    if (file_ != nullptr) std::fclose(file_);
  }

  void put(std::string_view text) {
    if (file_ == nullptr) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) fail("cannot write");
  }

  void change(SimTime when, const std::string& id, bool level) {
    if (file_ == nullptr) return;
    // Formatted on the stack: a change costs no allocation.
    fmt::memory_buffer line;
    stamp(line, when);
    fmt::format_to(std::back_inserter(line), "{}{}\n", level ? '1' : '0', id);
    put({line.data(), line.size()});
  }

  void close(SimTime end) {
    if (file_ == nullptr) return;
    // The final timestamp comes after every change, so that the last levels
    // last a while in a viewer.
    const SimTime endNs = std::max(end / kNanosecond, lastNs_ + 1);
    put(fmt::format("#{}\n", endNs));
    std::FILE* f = std::exchange(file_, nullptr);
    if (std::fclose(f) != 0) fail("cannot write");
  }

  SimTime last() const { return lastPs_; }

 private:
  // Starts the section of time `when`, unless it is the current one.
  void stamp(fmt::memory_buffer& out, SimTime when) {
    if (when < lastPs_) {
      throw std::logic_error(fmt::format("VCD {}: a change at {} ps after one at {} ps",
                                         path_.string(), when, lastPs_));
    }
    lastPs_ = when;
    const SimTime ns = when / kNanosecond;
    if (ns == lastNs_) return;
    lastNs_ = ns;
    fmt::format_to(std::back_inserter(out), "#{}\n", ns);
  }

  [[noreturn]] void fail(const char* what) {
    const int err = errno;
    if (file_ != nullptr) {
      std::fclose(file_);
      file_ = nullptr;
    }
    throw std::runtime_error(
        fmt::format("VCD {}: {}: {}", path_.string(), what, std::strerror(err)));
  }

  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  SimTime lastPs_ = 0;
  SimTime lastNs_ = 0;  // #0 is written with the initial levels
};

VcdWriter::VcdWriter(const std::filesystem::path& file,
                     std::vector<std::pair<std::string, Signal*>> signals,
                     const std::string& scope) {
  std::set<std::string> names;
  for (const auto& [name, signal] : signals) {
    if (!validName(name) || signal == nullptr) {
      throw std::invalid_argument(fmt::format("VCD: bad signal name '{}'", name));
    }
    if (!names.insert(name).second) {
      throw std::invalid_argument(fmt::format("VCD: signal name '{}' given twice", name));
    }
  }
  if (!validName(scope)) throw std::invalid_argument(fmt::format("VCD: bad scope '{}'", scope));

  out_ = std::make_shared<Output>(file);
  std::string header =
      "$version vandrel board simulator $end\n"
      "$timescale 1 ns $end\n";
  header += fmt::format("$scope module {} $end\n", scope);
  for (std::size_t i = 0; i < signals.size(); ++i) {
    header += fmt::format("$var wire 1 {} {} $end\n", identifier(i), signals[i].first);
  }
  header += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (std::size_t i = 0; i < signals.size(); ++i) {
    header += fmt::format("{}{}\n", signals[i].second->level() ? '1' : '0', identifier(i));
  }
  header += "$end\n";
  out_->put(header);

  for (std::size_t i = 0; i < signals.size(); ++i) {
    signals[i].second->subscribe(
        [out = std::weak_ptr<Output>(out_), id = identifier(i)](SimTime when, bool level) {
          if (auto o = out.lock()) o->change(when, id, level);
        });
  }
}

VcdWriter::~VcdWriter() {
  try {
    if (out_) out_->close(out_->last());
  } catch (...) {
    // A destructor cannot report; finish() is the way to see the error.
  }
}

void VcdWriter::finish(SimTime end) { out_->close(end); }

}  // namespace vandrel::sim
