// The one kind of error the simulator reports: a bad image, a misuse of the
// machine or a failure of the emulator, each as one line that says what and
// where.
#pragma once

#include <stdexcept>

namespace vandrel::sim {

class SimError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vandrel::sim
