/*
 * Writes the inputs of a run to a text record and reads such a record back for a replay.
 * RecordHeader::of turns the run's options into canonical texts; RecordWriter puts them at the
 * head of the file and then adds one line an input. parseRecord takes the lines in the order the
 * writer puts them out, holds each header line against this run's own header, and only then builds
 * the log. The two sides share no format table, so a change to a line in one has to be made in the
 * other. Reading stops at the first mismatch with a UsageError; a write that fails during the run
 * is kept for failure() instead.
 */
#include "sim/app/input_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sim/app/output_file.h"
#include "sim/app/values.h"

namespace vandrel::sim {
namespace {

constexpr std::string_view kMagic = "vandrel-sim input record";

// Two lower-case digits a byte: "hi\r" becomes 68690d. No bytes become "-", since an empty field
// would vanish when the reader splits the line at its spaces.
std::string hex(std::string_view bytes) {
  if (bytes.empty()) return "-";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// The reverse of hex(). False for an empty text, an odd number of digits or a character that is no
// hex digit; `bytes` may then hold the pairs read so far, so use it only on true.
bool unhex(std::string_view text, std::string& bytes) {
  bytes.clear();
  if (text == "-") return true;
  if (text.empty() || text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
    // from_chars stops without an error at the first character it cannot use: "4g" gives 4 with
    // `end` one short, so the end has to be checked too.
    if (ec != std::errc() || end != text.data() + i + 2) return false;
    bytes += static_cast<char>(v);
  }
  return true;
}

// A text from the file, for a message on one line: as it is if it is all
// printable, else escaped.
std::string shown(std::string_view text) {
  // Bytes from 0x80 up count as not printable whether char is signed (they are below 0x20) or not
  // (they are above 0x7E).
  const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  return printable ? std::string(text) : escape(text);
}

// UART0 gets no prefix, so that "UART0:ok" and "ok" on the command line give the same option line.
std::string uartPrefix(unsigned uart) { return uart == 0 ? std::string() : fmt::format("UART{}:", uart); }

}  // namespace

// The texts are pushed in a fixed order whatever the order on the command line; only the values of
// a repeated option keep theirs. parseRecord compares the whole list, so another order or spelling
// here makes existing records mismatch.
RecordHeader RecordHeader::of(const Options& o, const SnapshotIdentity& identity, SimTime start) {
  RecordHeader h;
  h.identity = identity;
  h.start = start;
  auto& opts = h.options;
  // The hash stands for the file, so a replay may find the same content under another path.
  if (o.restore) opts.push_back(fmt::format("--restore {:016x}", hashOfFile(*o.restore, "--restore")));
  if (o.irqEveryInstruction) opts.push_back("--irq-granularity instruction");
  if (o.irqByTime) opts.push_back("--irq-granularity time");
  // MAX is written even when it came from the default, so leaving it out and spelling out the
  // default match.
  if (o.irqJitterSeed) opts.push_back(fmt::format("--irq-jitter {}:{}", *o.irqJitterSeed, o.irqJitterMax));
  if (o.input) opts.push_back(fmt::format("--input {:016x}", hashOfFile(*o.input, "--input")));
  if (o.scenario) opts.push_back(fmt::format("--scenario {:016x}", hashOfFile(*o.scenario, "--scenario")));
  for (const SendAt& s : o.sendAt) opts.push_back(fmt::format("--send-at {}:{}", formatSimTime(s.time), escape(s.bytes)));
  // The --expect steps only pace the --send-after ones: with none of those
  // they decide nothing the firmware sees.
  bool sends = false;
  for (const ScriptStep& s : o.script) sends = sends || !s.isExpect();
  if (sends)
    for (const ScriptStep& s : o.script)
      opts.push_back(s.isExpect() ? fmt::format("--expect {}{}", uartPrefix(s.uart), escape(s.text))
                                  : fmt::format("--send-after {}{}:{}", uartPrefix(s.uart), escape(s.text),
                                                escape(*s.send)));
  for (const PinAt& p : o.pinAt)
    opts.push_back(fmt::format("--pin-at {}:{}={}", formatSimTime(p.time), p.pin,
                               p.level ? (*p.level ? "1" : "0") : "z"));
  for (const Press& p : o.press)
    opts.push_back(fmt::format("--press {}:{}:{}", formatSimTime(p.time), p.button, formatSimTime(p.duration)));
  // A UART's far end is on its pins from the start, whatever kind it is.
  for (const SerialSpec& farEnd : o.moreSerials)
    if (farEnd.kind != SerialSpec::Kind::None) opts.push_back(fmt::format("--serial UART{}", farEnd.uart));
  if (o.strict) opts.push_back("--strict");
  if (o.noStackWatch) opts.push_back("--no-stack-watch");
  if (o.semihosting) opts.push_back("--semihosting");
  // Unlike the input files, the folder goes in by its path as given: another spelling of the same
  // folder is a mismatch.
  if (o.semihostingRoot) opts.push_back("--semihosting-root " + o.semihostingRoot->string());
  if (o.semihostingCmdline) opts.push_back("--semihosting-cmdline " + escape(*o.semihostingCmdline));
  return h;
}

RecordWriter::RecordWriter(const std::filesystem::path& file, const RecordHeader& header) : path_(file) {
  file_ = std::fopen(file.c_str(), "w");
  if (file_ == nullptr)
    throw UsageError(fmt::format("--record: cannot create '{}': {}", file.string(), std::strerror(errno)));
  // checkIdentity compares the hashes as text, so they need the same 16 padded digits there. The
  // last header line gets its newline from line().
  std::string head = fmt::format("{}\nversion {}\nimage {} {:016x}\nrom {} {:016x}\n", kMagic, RecordHeader::kVersion,
                                 header.identity.image, header.identity.imageHash, header.identity.rom,
                                 header.identity.romHash);
  for (const std::string& o : header.options) head += "option " + o + "\n";
  // Before the run: a file that cannot be written is a usage error.
  if (!line(head + fmt::format("start {}", header.start))) throw UsageError(*failure());
}

RecordWriter::~RecordWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

// The field order is the one parseRecord extracts. The result of line() is dropped here because a
// failure stays in failure_ until it is asked for.
void RecordWriter::write(const InputEvent& e) {
  line(fmt::format("input {} {} {} {} {}", e.at.time, e.at.cycles, inputKindName(e.kind), e.target, hex(e.bytes)));
}

// Adds the newline. failed_ stays set after failure() has emptied failure_, so a broken file is
// reported once and not tried again.
bool RecordWriter::line(const std::string& text) {
  if (failed_) return false;
  // fputs may only fill the buffer, so a full disk can first show in fflush; both have to succeed
  // before the line counts as written.
  if (std::fputs((text + "\n").c_str(), file_) != EOF && std::fflush(file_) == 0) return true;
  failed_ = true;
  failure_ = fmt::format("--record: cannot write '{}': {}", path_.string(), std::strerror(errno));
  return false;
}

namespace {

// The header's lines, each checked against this run's as it is read.
class HeaderReader {
 public:
  HeaderReader(std::istream& in, std::string file) : in_(in), file_(std::move(file)) {}

  // The next line, which must start with `key` and a space (the rest).
  std::string expect(std::string_view key) {
    std::string rest;
    if (!next(key, rest)) fail(fmt::format("line {}: '{}' expected", line_, key));
    return rest;
  }
  // The next line if it starts with `key`; else it stays for the next look.
  bool next(std::string_view key, std::string& rest) {
    // One line of lookahead: a line with another key stays in text_ and is not counted twice. So
    // the loop over "option" can end on the "start" line and leave it for expect("start").
    if (!held_) {
      if (!std::getline(in_, text_)) return false;
      ++line_;
      held_ = true;
    }
    // The length test comes first and keeps text_[key.size()] in range; the space keeps "options
    // x" from passing as "option".
    if (text_.size() < key.size() + 1 || text_.compare(0, key.size(), key) != 0 || text_[key.size()] != ' ')
      return false;
    rest = text_.substr(key.size() + 1);
    held_ = false;
    return true;
  }
  // The line held back, if any, else the next one.
  bool take(std::string& text) {
    if (held_) {
      held_ = false;
      text = text_;
      return true;
    }
    if (!std::getline(in_, text)) return false;
    ++line_;
    return true;
  }
  unsigned lineNumber() const { return line_; }
  [[noreturn]] void fail(const std::string& why) const {
    throw UsageError(fmt::format("--replay: '{}' {}", file_, why));
  }

 private:
  std::istream& in_;
  std::string file_;
  std::string text_;
  bool held_ = false;
  unsigned line_ = 0;
};

// "NAME HASH" as written for the image and the ROM.
void checkIdentity(HeaderReader& r, const std::string& line, const std::string& what, const std::string& ours,
                   std::uint64_t ourHash) {
  // The last space is the separator, since a file name can hold spaces itself: "my fw.elf 0f3a..."
  // splits before the hash.
  const auto space = line.rfind(' ');
  const std::string name = space == std::string::npos ? line : line.substr(0, space);
  // The hash alone decides; the name serves only the message, so a renamed file with the same hash
  // passes.
  if (space == std::string::npos || line.substr(space + 1) != fmt::format("{:016x}", ourHash))
    r.fail(fmt::format("was recorded with another {} ({}), not this {}", what, shown(name), ours));
}

std::string listed(const std::vector<std::string>& options) {
  if (options.empty()) return "none";
  std::string out;
  for (const std::string& o : options) out += (out.empty() ? "" : " ") + shown(o);
  return out;
}

}  // namespace

InputLog readRecord(const std::filesystem::path& file, const RecordHeader& expected) {
  std::ifstream in(file);
  // On Linux a directory can be opened as a stream and fails only when read, so it is refused here
  // with the fitting message.
  if (!in || std::filesystem::is_directory(file))
    throw UsageError(fmt::format("--replay: cannot read '{}'", file.string()));
  return parseRecord(in, file.string(), expected);
}

InputLog parseRecord(std::istream& in, const std::string& name, const RecordHeader& expected) {
  HeaderReader r(in, name);
  std::string text;
  if (!r.take(text) || text != kMagic) r.fail("is not a vandrel-sim input record");
  const std::string version = r.expect("version");
  // The version comes before all that depends on the format, and as text, so "01" is not 1.
  if (version != std::to_string(RecordHeader::kVersion))
    r.fail(fmt::format("is a record of format version {}; this simulator reads version {}", shown(version),
                       RecordHeader::kVersion));
  checkIdentity(r, r.expect("image"), "image", expected.identity.image, expected.identity.imageHash);
  checkIdentity(r, r.expect("rom"), "ROM", expected.identity.rom, expected.identity.romHash);
  std::vector<std::string> options;
  std::string option;
  while (r.next("option", option)) options.push_back(option);
  if (options != expected.options)
    r.fail(fmt::format("was recorded with the options {}; give the replay the same (this run: {})", listed(options),
                       listed(expected.options)));
  const std::string start = r.expect("start");
  if (start != std::to_string(expected.start))
    r.fail(fmt::format("starts at {} ps; this run at {} ps", shown(start), expected.start));

  InputLog log;
  while (r.take(text)) {
    std::istringstream fields(text);
    std::string word, kindName, bytes;
    InputEvent e;
    // Extraction skips blanks and needs six fields; the "-" of an event without bytes keeps the
    // sixth one there.
    fields >> word >> e.at.time >> e.at.cycles >> kindName >> e.target >> bytes;
    std::string extra;
    // The stream's state is tested before the try for a seventh field, because that try fails on a
    // good line. Events at the same time and cycle are allowed; only one earlier than the last is
    // refused.
    const bool good = !fields.fail() && !(fields >> extra) && word == "input" &&
                      inputKindFromName(kindName, e.kind) && unhex(bytes, e.bytes) &&
                      (log.empty() || !(e.at < log.events().back().at));
    if (!good)
      r.fail(fmt::format("line {}: not 'input TIME CYCLES KIND TARGET HEX' in the run's order", r.lineNumber()));
    log.append(std::move(e));
  }
  return log;
}

}  // namespace vandrel::sim
