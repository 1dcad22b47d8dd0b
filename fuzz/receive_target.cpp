// Fuzz target: the console's receive path (interrupt handler, echo and line
// editing, the readers) against a model of the console's input rules.
//
// The input is a program of steps: chunks of received bytes, and the main
// context's UARTgets (various lengths), UARTgetc, UARTPeek, UARTFlushRx and
// UARTEchoSet. A reader is called only when it will return: a line end (or
// a byte) is in the ring, or arrives while it waits. After every step the echo on the
// line, every value returned and the ring's count must be the model's.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/check.h"
#include "tests/console/fake_chip.h"
#include "utils/uartstdio.h"

extern "C" void UARTStdioTestReset(void);

namespace {

using console_test::g_chip;

constexpr char kBs = 0x08, kLf = 0x0A, kCr = 0x0D, kEsc = 0x1B;
constexpr std::size_t kRingCapacity = 127;

bool isLineEnd(char c) { return c == kCr || c == kLf || c == kEsc; }

// The console's input rules, one received byte at a time.
class Model {
 public:
  std::deque<char> ring;
  std::string echo;
  bool echoOn = true;

  void receive(char c) {
    if (echoOn) {
      if (c == kBs) {
        if (!ring.empty()) {
          echo += "\b \b";
          ring.pop_back();
        }
        return;
      }
      if (c == kLf && lastWasCr_) {
        lastWasCr_ = false;
        return;
      }
      if (isLineEnd(c)) {
        if (c == kCr) lastWasCr_ = true;
        echo += "\r\n";  // the new line, then the CR of the stored line end
        if (store(c)) echo += '\r';
        return;
      }
      if (store(c)) echo += c;
      return;
    }
    store(c);
  }

  bool hasLineEnd() const {
    for (char c : ring)
      if (isLineEnd(c)) return true;
    return false;
  }

  // A line as UARTgets(buffer of `len`) returns it.
  std::string takeLine(std::size_t len) {
    std::string line;
    for (;;) {
      const char c = ring.front();
      ring.pop_front();
      if (isLineEnd(c)) return line;
      if (line.size() + 1 < len) line += c;
    }
  }

  int peek(char c) const {
    for (std::size_t i = 0; i < ring.size(); ++i)
      if (ring[i] == c) return static_cast<int>(i);
    return -1;
  }

 private:
  bool store(char c) {
    if (ring.size() == kRingCapacity) return false;
    ring.push_back(c);
    return true;
  }

  bool lastWasCr_ = false;
};

// Draws the program's bytes; past the end everything is 0.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

  // Mostly the bytes the rules treat specially, and every other byte too.
  char nextChar() {
    static const char kSpecial[] = {kBs, kCr, kLf, kEsc, 'x', 'y'};
    const std::uint8_t b = next();
    return (b & 0xC0) == 0 ? kSpecial[b % std::size(kSpecial)] : static_cast<char>(b);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The last point at which a scheduled byte arrives.
std::uint64_t pendingUntil = 0;

void checkAfterStep(Model& model) {
  const std::string wire = g_chip.SendAll();
  fuzz_check(wire == model.echo, "the echo differs from the rules");
  model.echo.clear();
  const int avail = UARTRxBytesAvail();
  fuzz_check(avail >= 0 && avail <= 127, "receive ring count out of range");
  fuzz_check(static_cast<std::size_t>(avail) == model.ring.size(), "receive ring count differs from the model's");
  fuzz_check(UARTTxBytesFree() == 1024, "the transmit ring did not drain");
}

// Bytes that arrive while a reader waits or takes: each at a point of the
// main context some steps after the previous one, so the handler preempts
// the reader anywhere in its wait, its test and its take. Without BS and
// with room for all of them, what the reader returns and what is echoed do
// not depend on where the bytes land, so the model stays exact. False when
// the chunk would not let the reader return (no line end for UARTgets).
bool typeWhileReading(Reader& in, Model& model, bool wantLine) {
  std::string chunk;
  for (int n = in.next() % 12 + 1; n > 0; --n) {
    char c = in.nextChar();
    if (c == kBs) c = 'b';
    chunk += c;
  }
  if (wantLine) chunk += kCr;
  if (model.ring.size() + chunk.size() > kRingCapacity) return false;
  Model after = model;
  for (char c : chunk) after.receive(c);
  if (wantLine ? !after.hasLineEnd() : after.ring.empty()) return false;  // all swallowed
  std::uint64_t at = g_chip.Points();
  for (char c : chunk) {
    at += in.next() % 16 + 1;
    g_chip.ReceiveAt(at, std::string(1, c));
  }
  model = after;
  pendingUntil = at;
  return true;
}

// Lets every byte scheduled by typeWhileReading arrive: each ring query is
// a point of the main context.
void deliverPending() {
  while (g_chip.Points() <= pendingUntil) UARTRxBytesAvail();
}

void run(Reader& in) {
  g_chip.Reset();
  UARTStdioTestReset();
  UARTStdioConfig(0, 115200, 120000000);
  g_chip.ClearCalls();
  pendingUntil = 0;
  Model model;

  for (int steps = 0; !in.done() && steps < 200; ++steps) {
    switch (in.next() % 8) {
      case 0:
      case 1:
      case 2: {
        std::string chunk;
        for (int n = in.next() % 24 + 1; n > 0; --n) chunk += in.nextChar();
        for (char c : chunk) model.receive(c);
        g_chip.Receive(chunk);
        break;
      }
      case 3: {
        if (!model.hasLineEnd() && !typeWhileReading(in, model, true)) break;
        const std::size_t len = in.next() % 20 + 1;
        std::vector<char> buffer(len, '\x55');  // exactly len bytes: a write past it is caught
        const int got = UARTgets(buffer.data(), static_cast<std::uint32_t>(len));
        const std::string expected = model.takeLine(len);
        fuzz_check(got == static_cast<int>(expected.size()), "UARTgets returned a different count");
        fuzz_check(std::string(buffer.data(), expected.size()) == expected, "UARTgets returned other bytes");
        fuzz_check(buffer[expected.size()] == '\0', "UARTgets did not end the line with a zero byte");
        break;
      }
      case 4: {
        if (model.ring.empty() && !typeWhileReading(in, model, false)) break;
        const unsigned char got = UARTgetc();
        fuzz_check(got == static_cast<unsigned char>(model.ring.front()), "UARTgetc returned another byte");
        model.ring.pop_front();
        break;
      }
      case 5: {
        const char c = in.nextChar();
        fuzz_check(UARTPeek(static_cast<unsigned char>(c)) == model.peek(c), "UARTPeek found another position");
        break;
      }
      case 6:
        UARTFlushRx();
        model.ring.clear();
        break;
      case 7: {
        const bool on = (in.next() & 1) != 0;
        UARTEchoSet(on);
        model.echoOn = on;
        break;
      }
    }
    deliverPending();
    checkAfterStep(model);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  try {
    run(in);
  } catch (const console_test::FakeChip::Stuck&) {
    fuzz_fail("a reader never returned");
  }
  fuzz_check(!::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed(),
             "the fake chip reported a failure");
  return 0;
}
