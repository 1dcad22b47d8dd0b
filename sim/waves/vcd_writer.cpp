#include "sim/waves/vcd_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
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

class VcdWriter::Output : public Signal::BatchRecorder {
 public:
  explicit Output(const std::filesystem::path& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) fail("cannot create");
    std::setvbuf(file_, nullptr, _IONBF, 0);
    buffer_ = std::make_unique<char[]>(kBufferBytes);
  }
  ~Output() override {
    if (file_ != nullptr) std::fclose(file_);
  }

  // The signals and their identifiers, in the order their listeners were
  // added.
  void add(Signal* signal, std::string id) {
    longestId_ = std::max(longestId_, id.size());
    Recorded r{signal, std::move(id), {}, 0};
    // The line of a change, "<level><id>\n", as a word when it fits in one.
    if (r.id.size() + 2 <= sizeof(std::uint64_t)) {
      r.length = r.id.size() + 2;
      for (bool level : {false, true}) {
        std::array<char, sizeof(std::uint64_t)> text{};
        text[0] = level ? '1' : '0';
        std::memcpy(text.data() + 1, r.id.data(), r.id.size());
        text[r.id.size() + 1] = '\n';
        std::memcpy(&r.line[level], text.data(), text.size());
      }
    }
    recorded_.push_back(std::move(r));
  }

  void put(std::string_view text) {
    if (file_ == nullptr) return;
    if (kBufferBytes - used_ < text.size()) flush();
    if (text.size() > kBufferBytes) {
      write(text.data(), text.size());
      return;
    }
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
  }

  // A change of recorded signal i.
  void change(SimTime when, std::size_t i, bool level) {
    if (file_ == nullptr) return;
    if (kBufferBytes - used_ < lineBytes()) flush();
    char* const start = buffer_.get() + used_;
    used_ += static_cast<std::size_t>(write(start, clock_, when, recorded_[i], level) - start);
  }

  // The changes of the recorded signals among a batch's lines, as change()
  // would write them one by one.
  void take(const Signal::Batch& batch) override {
    if (file_ == nullptr) return;
    // The recorded signal each line is, if one is.
    constexpr std::size_t kNone = ~std::size_t{0};
    std::array<std::size_t, Signal::Batch::kMaxLines> which;
    which.fill(kNone);
    for (unsigned i = 0; i < batch.lineCount; ++i) {
      for (std::size_t j = 0; j < recorded_.size(); ++j) {
        if (recorded_[j].signal != batch.lines[i] || batch.lines[i] == nullptr) continue;
        if (which[i] != kNone) return takeEach(batch);  // one signal under two names
        which[i] = j;
      }
    }
    // Room for the whole batch at once, if the buffer holds it.
    if (batch.count > (kBufferBytes - used_) / lineBytes()) {
      flush();
      if (batch.count > kBufferBytes / lineBytes()) return takeEach(batch);
    }
    // On copies of the members, which every byte stored could otherwise
    // alias.
    char* const start = buffer_.get() + used_;
    char* end = start;
    Clock clock = clock_;
    const Recorded* const recorded = recorded_.data();
    try {
      for (std::size_t k = 0; k < batch.count; ++k) {
        const Signal::Change& c = batch.changes[k];
        if (which[c.line] != kNone) end = write(end, clock, c.when, recorded[which[c.line]], c.level);
      }
    } catch (...) {
      clock_ = clock;
      used_ += static_cast<std::size_t>(end - start);
      throw;
    }
    clock_ = clock;
    used_ += static_cast<std::size_t>(end - start);
  }

  void close(SimTime end) {
    if (file_ == nullptr) return;
    // The final timestamp comes after every change, so that the last levels
    // last a while in a viewer.
    const SimTime endNs = std::max(end / kNanosecond, clock_.lastNs + 1);
    put(fmt::format("#{}\n", endNs));
    flush();
    buffer_.reset();  // the listeners may keep this object a while
    std::FILE* f = std::exchange(file_, nullptr);
    if (std::fclose(f) != 0) fail("cannot write");
  }

  SimTime last() const { return clock_.lastPs; }
  // The dump starts at `t` (a run restored from a snapshot taken then).
  void startAt(SimTime t) {
    clock_.lastPs = t;
    clock_.lastNs = t / kNanosecond;
  }

 private:
  struct Recorded {
    Signal* signal;
    std::string id;
    std::array<std::uint64_t, 2> line;  // a change to 0 and to 1, if it fits
    std::size_t length;                 // of `line`'s text; 0 if it does not
  };

  // The most a change can take in the buffer.
  std::size_t lineBytes() const { return kStampBytes + longestId_ + sizeof(std::uint64_t); }

  // Where the dump's time stands, and the digits of the last timestamp above
  // its last eight (they change every 0.1 s) as last written, with their
  // value (a multiple of 10^8; past the end of time until the first).
  struct Clock {
    SimTime lastPs = 0;
    SimTime lastNs = 0;  // #0 is written with the initial levels
    SimTime highBase = ~SimTime{0};
    std::array<char, 16> highText{};
    std::size_t highLength = 0;
  };

  // A change of `r` at `end` in the buffer, which has room for it; where it
  // ends. Formatted by hand: a change costs no allocation and no
  // format-string parsing.
  char* write(char* end, Clock& clock, SimTime when, const Recorded& r, bool level) const {
    if (when < clock.lastPs) {
      throw std::logic_error(fmt::format("VCD {}: a change at {} ps after one at {} ps",
                                         path_.string(), when, clock.lastPs));
    }
    clock.lastPs = when;
    const SimTime ns = when / kNanosecond;
    if (ns != clock.lastNs) {  // a new section
      clock.lastNs = ns;
      end = timestamp(end, clock);
    }
    if (r.length != 0) {
      std::memcpy(end, &r.line[level], sizeof(std::uint64_t));
      return end + r.length;
    }
    *end++ = level ? '1' : '0';
    std::memcpy(end, r.id.data(), r.id.size());
    end += r.id.size();
    *end++ = '\n';
    return end;
  }

  void takeEach(const Signal::Batch& batch) {
    for (std::size_t k = 0; k < batch.count; ++k) {
      const Signal::Change& c = batch.changes[k];
      for (std::size_t j = 0; j < recorded_.size(); ++j)
        if (recorded_[j].signal == batch.lines[c.line]) change(c.when, j, c.level);
    }
  }

  // "#<clock.lastNs>\n" at `at`.
  static constexpr std::uint64_t kLow = 100'000'000;  // the last eight digits
  static constexpr std::size_t kStampBytes = 2 + std::numeric_limits<SimTime>::digits10 + 1;
  static char* timestamp(char* at, Clock& clock) {
    *at++ = '#';
    const SimTime ns = clock.lastNs;
    if (ns < kLow) {
      at = std::to_chars(at, at + kStampBytes, ns).ptr;
    } else {
      if (ns - clock.highBase >= kLow) {
        const SimTime high = ns / kLow;
        clock.highBase = high * kLow;
        clock.highLength = static_cast<std::size_t>(
            std::to_chars(clock.highText.data(), clock.highText.data() + clock.highText.size(), high).ptr -
            clock.highText.data());
      }
      // A fixed-size copy of the whole array: quicker than one of the length.
      static_assert(sizeof clock.highText <= kStampBytes - 1);
      std::memcpy(at, clock.highText.data(), sizeof clock.highText);
      at += clock.highLength;
      const std::uint64_t digits = eightDigits(static_cast<std::uint32_t>(ns - clock.highBase));
      std::memcpy(at, &digits, sizeof digits);
      at += sizeof digits;
    }
    *at++ = '\n';
    return at;
  }
  // The eight decimal digits of v < 10^8, zeros first, as the bytes of a
  // little-endian word: the two halves, their pairs of digits and the digits
  // worked out side by side in the word's lanes (x * 10486 >> 20 is x / 100
  // for x < 10^4, x * 103 >> 10 is x / 10 for x < 100).
  static std::uint64_t eightDigits(std::uint32_t v) {
    static_assert(std::endian::native == std::endian::little);
    std::uint64_t x = v / 10'000 | std::uint64_t{v % 10'000} << 32;
    const std::uint64_t hundreds = (x * 10'486 >> 20) & 0x0000'007F'0000'007FULL;
    x = hundreds | (x - hundreds * 100) << 16;
    const std::uint64_t tens = (x * 103 >> 10) & 0x000F'000F'000F'000FULL;
    x = tens | (x - tens * 10) << 8;
    return x | 0x3030'3030'3030'3030ULL;
  }

  void flush() {
    if (used_ == 0) return;
    write(buffer_.get(), used_);
    used_ = 0;
  }
  void write(const char* data, std::size_t size) {
    if (std::fwrite(data, 1, size, file_) != size) fail("cannot write");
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
  static constexpr std::size_t kBufferBytes = 1024 * 1024;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  std::vector<Recorded> recorded_;
  std::size_t longestId_ = 0;
  Clock clock_;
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
    out_->add(signals[i].second, identifier(i));
    signals[i].second->record([out = out_, i](SimTime when, bool level) { out->change(when, i, level); }, *out_);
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
