/*
 * Turns named, typed fields into a flat byte buffer and back, with the same calls for both
 * directions. A field first goes through head(), which appends the record's type and name when
 * saving and compares them with the next bytes when loading; its value follows through putRaw() or
 * getRaw(). Both directions share data_, and loading moves pos_ forward through it, so fields must
 * be asked for in the order they were saved. groups_ holds the open groups, which give end() its
 * name and error messages their path. A load that does not fit leaves through mismatch() as a
 * StateError.
 */
#include "sim/core/state.h"

#include <fmt/format.h>

namespace vandrel::sim {
namespace {

const char* typeName(StateIo::Type t) {
  switch (t) {
    case StateIo::Type::Bool: return "bool";
    case StateIo::Type::U8: return "u8";
    case StateIo::Type::U16: return "u16";
    case StateIo::Type::U32: return "u32";
    case StateIo::Type::U64: return "u64";
    case StateIo::Type::Bytes: return "bytes";
    case StateIo::Type::Begin: return "group";
    case StateIo::Type::End: return "end of group";
    case StateIo::Type::Sequence: return "sequence";
  }
  // Reached when a load meets a type byte that is none of the enumerators: head() casts the byte
  // unchecked and names it in its message.
  return "unknown";
}

// A record: its type (1 byte), its name (1 byte of length, then the name),
// then its value: little-endian of the type's width; bytes and sequences
// with a 4-byte count first (a sequence also with its element width).
constexpr std::size_t kMaxName = 255;

}  // namespace

std::string StateIo::path(std::string_view name) const {
  std::string p;
  for (const auto& g : groups_) p += g + ".";
  return p + std::string(name);
}

void StateIo::mismatch(std::string_view what) const {
  throw StateError(fmt::format("the snapshot does not fit this simulator: {}", what));
}

void StateIo::putRaw(std::uint64_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) data_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t StateIo::getRaw(unsigned bytes) {
  // pos_ stays at or below the size, because every advance is checked first, so this subtraction
  // cannot wrap.
  if (data_.size() - pos_ < bytes) mismatch(fmt::format("it ends inside {}", path("")));
  std::uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v |= std::uint64_t{data_[pos_++]} << (8 * i);
  return v;
}

void StateIo::head(std::string_view name, Type type) {
  if (name.size() > kMaxName) throw std::logic_error("state field name too long");
  if (saving_) {
    data_.push_back(static_cast<std::uint8_t>(type));
    data_.push_back(static_cast<std::uint8_t>(name.size()));
    data_.insert(data_.end(), name.begin(), name.end());
    return;
  }
  const std::size_t at = pos_;
  if (pos_ >= data_.size()) mismatch(fmt::format("it ends where {} ({}) should come", path(name), typeName(type)));
  const auto found = static_cast<Type>(data_[pos_++]);
  const std::size_t length = getRaw(1);
  if (data_.size() - pos_ < length) mismatch(fmt::format("it ends inside {}", path(name)));
  const std::string_view foundName(reinterpret_cast<const char*>(data_.data() + pos_), length);
  pos_ += length;
  if (found != type || foundName != name)
    mismatch(fmt::format("{} ({}) expected at byte {}, found {} ({})", path(name), typeName(type), at,
                         path(foundName), typeName(found)));
}

void StateIo::expectEnd() const {
  if (!saving_ && !atEnd()) mismatch(fmt::format("{} bytes left after the last field", data_.size() - pos_));
}

void StateIo::scalar(std::string_view name, Type type, unsigned bytes, std::uint64_t& v) {
  head(name, type);
  if (saving_) {
    putRaw(v, bytes);
  } else {
    v = getRaw(bytes);
  }
}

void StateIo::field(std::string_view name, bool& v) {
  std::uint64_t wide = v ? 1 : 0;
  scalar(name, Type::Bool, 1, wide);
  // Saving gives 0 or 1 here, so this can fail only on a load; it comes before v is set, which
  // leaves the caller's value as it was.
  if (wide > 1) mismatch(fmt::format("{} is {}, not a truth value", path(name), wide));
  v = wide != 0;
}

void StateIo::field(std::string_view name, std::vector<std::uint8_t>& bytes) {
  head(name, Type::Bytes);
  if (saving_) {
    putRaw(bytes.size(), 4);
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return;
  }
  const std::size_t n = getRaw(4);
  if (data_.size() - pos_ < n) mismatch(fmt::format("it ends inside {}", path(name)));
  bytes.assign(data_.begin() + static_cast<std::ptrdiff_t>(pos_), data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
  pos_ += n;
}

void StateIo::field(std::string_view name, std::string& text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  field(name, bytes);
  text.assign(bytes.begin(), bytes.end());
}

void StateIo::sequence(std::string_view name, unsigned width, std::vector<std::uint64_t>& values) {
  head(name, Type::Sequence);
  if (saving_) {
    putRaw(width, 1);
    putRaw(values.size(), 4);
    for (std::uint64_t v : values) putRaw(v, width);
    return;
  }
  const unsigned found = static_cast<unsigned>(getRaw(1));
  if (found != width) mismatch(fmt::format("{} has {}-byte values, not {}", path(name), found, width));
  const std::size_t n = getRaw(4);
  // Dividing what is left avoids the product n * width and refuses a bad count before values is
  // resized: with 10 bytes left and a width of 4, 2 values fit and a count of 3 is refused.
  if ((data_.size() - pos_) / width < n) mismatch(fmt::format("it ends inside {}", path(name)));
  values.resize(n);
  for (auto& v : values) v = getRaw(width);
}

void StateIo::begin(std::string_view name) {
  head(name, Type::Begin);
  groups_.emplace_back(name);
}

void StateIo::end() {
  // The closing record repeats the group's name; the group is popped first, so a mismatch here is
  // reported under its parent's path.
  const std::string name = groups_.back();
  groups_.pop_back();
  head(name, Type::End);
}

}  // namespace vandrel::sim
