// The firmware's banner as it arrives on UART0's line (each "\n" sent as
// "\r\n"), up to the first dot.
#pragma once

#include <string>

namespace vandrel::sim::testing {

inline const std::string kBanner =
    "PWM ->\r\n"
    "  Module: PWM0\r\n"
    "  Pin(s): PF2 and PF3\r\n"
    "  Features: Dead-band Generation\r\n"
    "  Duty Cycle: 25% on PF2 and 75% on PF3\r\n"
    "  Dead-band Length: 160 cycles on rising and falling edges\r\n\r\n"
    "Generating PWM on PWM0 (PF2) -> ";

}  // namespace vandrel::sim::testing
