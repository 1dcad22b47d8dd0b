// What the debugger asks for with qXfer: the target description (an M-profile
// core with its system registers and the FPU) and the memory map (flash and
// ROM as such, SRAM and the register blocks as RAM).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vandrel::sim::gdb {

std::string targetDescription();
std::string memoryMap();

// One `qXfer:...:read` chunk of `document`: "m" and data while more
// follows, "l" and the rest at the end; empty for a bad offset.
std::optional<std::string> xferChunk(std::string_view document, std::size_t offset, std::size_t length);

}  // namespace vandrel::sim::gdb
