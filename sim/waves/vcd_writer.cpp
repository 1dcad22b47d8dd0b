#include "sim/waves/vcd_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
    std::setvbuf(file_, nullptr, _IONBF, 0);
    buffer_.reserve(kFlushAt);
  }
  ~Output() {
    if (file_ != nullptr) std::fclose(file_);
  }

  void put(std::string_view text) {
    if (file_ == nullptr) return;
    if (buffer_.size() + text.size() > kFlushAt) flush();
    buffer_.append(text);
  }

  void change(SimTime when, std::string_view id, bool level) {
    if (file_ == nullptr) return;
    // Formatted by hand into a line on the stack: a change costs no
    // allocation and no format-string parsing.
    std::array<char, 64> line;
    char* end = line.data();
    if (stamp(when)) {
      *end++ = '#';
      end = std::to_chars(end, line.data() + line.size(), lastNs_).ptr;
      *end++ = '\n';
    }
    *end++ = level ? '1' : '0';
    end = std::copy(id.begin(), id.end(), end);
    *end++ = '\n';
    put({line.data(), static_cast<std::size_t>(end - line.data())});
  }

  void close(SimTime end) {
    if (file_ == nullptr) return;
    // The final timestamp comes after every change, so that the last levels
    // last a while in a viewer.
    const SimTime endNs = std::max(end / kNanosecond, lastNs_ + 1);
    put(fmt::format("#{}\n", endNs));
    flush();
    std::string().swap(buffer_);  // the listeners may keep this object a while
    std::FILE* f = std::exchange(file_, nullptr);
    if (std::fclose(f) != 0) fail("cannot write");
  }

  SimTime last() const { return lastPs_; }
  // The dump starts at `t` (a run restored from a snapshot taken then).
  void startAt(SimTime t) {
    lastPs_ = t;
    lastNs_ = t / kNanosecond;
  }

 private:
  // Moves to time `when`; true if that starts a new section (a new ns).
  bool stamp(SimTime when) {
    if (when < lastPs_) {
      throw std::logic_error(fmt::format("VCD {}: a change at {} ps after one at {} ps",
                                         path_.string(), when, lastPs_));
    }
    lastPs_ = when;
    const SimTime ns = when / kNanosecond;
    if (ns == lastNs_) return false;
    lastNs_ = ns;
    return true;
  }

  void flush() {
    if (buffer_.empty()) return;
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) fail("cannot write");
    buffer_.clear();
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
  // Written out in large pieces; the file is unbuffered.
  static constexpr std::size_t kFlushAt = 64 * 1024;
  std::string buffer_;
  SimTime lastPs_ = 0;
  SimTime lastNs_ = 0;  // #0 is written with the initial levels
};

VcdWriter::VcdWriter(const std::filesystem::path& file,
                     std::vector<std::pair<std::string, Signal*>> signals,
                     const std::string& scope, SimTime start) {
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
  out_->startAt(start);
  std::string header =
      "$version vandrel board simulator $end\n"
      "$timescale 1 ns $end\n";
  header += fmt::format("$scope module {} $end\n", scope);
  for (std::size_t i = 0; i < signals.size(); ++i) {
    header += fmt::format("$var wire 1 {} {} $end\n", identifier(i), signals[i].first);
  }
  header += fmt::format("$upscope $end\n$enddefinitions $end\n#{}\n$dumpvars\n", start / kNanosecond);
  for (std::size_t i = 0; i < signals.size(); ++i) {
    header += fmt::format("{}{}\n", signals[i].second->level() ? '1' : '0', identifier(i));
  }
  header += "$end\n";
  out_->put(header);

  for (std::size_t i = 0; i < signals.size(); ++i) {
    signals[i].second->record(
        [out = out_, id = identifier(i)](SimTime when, bool level) { out->change(when, id, level); });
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
