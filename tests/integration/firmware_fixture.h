// Boots the real firmware image on the board model and records UART0's line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/cpu/elf_image.h"

namespace vandrel::sim::testing {

inline std::filesystem::path targetOut() { return std::filesystem::path(VANDREL_TARGET_DIR) / "out"; }

struct LineByte {
  SimTime time;
  std::uint8_t byte;
};

class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto elf = targetOut() / "vandrel.elf";
    const auto rom = targetOut() / "vandrel-rom.elf";
    ASSERT_TRUE(std::filesystem::exists(elf)) << elf << " missing: build the target world first";
    ASSERT_TRUE(std::filesystem::exists(rom)) << rom << " missing: build the target world first";
    image_ = std::make_unique<ElfImage>(ElfImage::load(elf));
    rom_ = std::make_unique<ElfImage>(ElfImage::load(rom));
    board_ = std::make_unique<Board>(*image_, *rom_);
    board_->onTransmit([this](SimTime t, std::uint8_t b) { tx_.push_back({t, b}); });
  }

  // Runs to `t` and insists that the firmware neither faulted nor broke the emulator.
  void runUntil(SimTime t) {
    const RunResult r = board_->run(t);
    ASSERT_NE(r.reason, StopReason::Fault) << r.fault->describe(image_.get());
    ASSERT_NE(r.reason, StopReason::Error) << r.message;
    ASSERT_EQ(board_->now(), t);
  }

  std::string text(std::size_t from = 0) const {
    std::string s;
    for (std::size_t i = from; i < tx_.size(); ++i) s += static_cast<char>(tx_[i].byte);
    return s;
  }

  // Bytes that started on the line at or after t.
  std::string textSince(SimTime t) const {
    std::string s;
    for (const auto& b : tx_)
      if (b.time >= t) s += static_cast<char>(b.byte);
    return s;
  }

  std::uint32_t symbol(const std::string& name) const {
    const auto a = image_->symbol(name);
    if (!a) ADD_FAILURE() << "no symbol " << name << " in the image";
    return a.value_or(0);
  }
  std::uint32_t word(const std::string& name) { return board_->machine().readWord(symbol(name)); }

  // The unread bytes of the console's receive ring, read through the image's symbols.
  std::string receiveRing() {
    const std::uint32_t read = word("g_ui32UARTRxReadIndex");
    const std::uint32_t write = word("g_ui32UARTRxWriteIndex");
    const auto buf = board_->machine().readMemory(symbol("g_pcUARTRxBuffer"), 128);
    std::string s;
    for (std::uint32_t i = read; i != write; i = (i + 1) % 128) s += static_cast<char>(buf[i]);
    return s;
  }

  std::unique_ptr<ElfImage> image_;
  std::unique_ptr<ElfImage> rom_;
  std::unique_ptr<Board> board_;
  std::vector<LineByte> tx_;
};

}  // namespace vandrel::sim::testing
