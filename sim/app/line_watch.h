// Watchers of UART0's line: the --expect matcher and the --log-uart writer.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "sim/core/time.h"

namespace vandrel::sim {

// Waits for texts to appear on the line, one after the other.
class ExpectMatcher {
 public:
  explicit ExpectMatcher(std::vector<std::string> texts) : texts_(std::move(texts)) {}

  // Feeds one byte; true when this byte completed the last text.
  bool feed(std::uint8_t byte);
  bool done() const { return next_ == texts_.size(); }
  // The first text not seen yet (empty when done).
  std::string pending() const { return done() ? std::string() : texts_[next_]; }

 private:
  std::vector<std::string> texts_;
  std::size_t next_ = 0;
  std::string window_;
};

// One line per byte: "<seconds with 9 decimals> <tx|rx> 0xHH <char or name>".
class UartLog {
 public:
  explicit UartLog(const std::string& path);
  void record(SimTime t, const char* direction, std::uint8_t byte);

 private:
  std::ofstream out_;
};

}  // namespace vandrel::sim
