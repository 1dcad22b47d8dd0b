// Values on the simulator's command line and in its logs: times ("3s",
// "250ms") and texts with the escapes \r \n \b \t \e \\ \xHH (so \x1b is ESC).
#pragma once

#include <string>
#include <string_view>

#include "sim/core/time.h"

namespace vandrel::sim {

// "1.5s", "200ms", "750us", "20ns", or a bare number of seconds. Throws
// std::invalid_argument with a message naming the text.
SimTime parseSimTime(std::string_view text);

// Throws std::invalid_argument for an unknown or cut-off escape.
std::string unescape(std::string_view text);

// The reverse, for showing a text on one line: control bytes, DEL and bytes
// above 0x7F as escapes, so that unescape(escape(t)) == t.
std::string escape(std::string_view text);

// A time for humans: "3.000125 s".
std::string formatSimTime(SimTime t);

// A time for logs, in seconds to the nanosecond: "3.000125375".
std::string formatLogTime(SimTime t);

}  // namespace vandrel::sim
