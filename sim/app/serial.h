// The far end of a UART: the user's terminal, standard input and output (a
// pipe or a file), a pseudo-terminal for a serial program, one TCP client, or
// a file that takes what the UART sends. Each endpoint owns its descriptors;
// the runner waits on them, takes what was typed and gives them what the
// UART sent.
#pragma once

#include <poll.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/app/options.h"

namespace vandrel::sim {

// What the far end typed since the last look.
struct SerialInput {
  std::string bytes;
  bool quit = false;  // the user asked to end the run (Ctrl-A x)
};

class SerialEndpoint {
 public:
  // `uart`: the UART's name in messages ("UART0").
  explicit SerialEndpoint(std::string uart = "UART0") : uart_(std::move(uart)) {}
  virtual ~SerialEndpoint() = default;

  // Adds the descriptors whose input the runner should wait for (none for
  // typed input while the input room is 0).
  virtual void want(std::vector<pollfd>& fds) const = 0;
  // Reads whatever is ready, without blocking, and no more typed bytes than
  // the input room.
  virtual SerialInput take() = 0;
  // How many typed bytes the UART's line can take ahead of what it is sending:
  // input is read only as fast as the line takes it, and a flood waits in
  // the sender's pipe, pty or socket, not in the simulator.
  void setInputRoom(std::size_t room) { inputRoom_ = room; }
  // Bytes the UART sent.
  virtual void send(std::string_view bytes) = 0;
  // The first failed write, as one line; the run ends with it.
  virtual const std::optional<std::string>& error() const { return error_; }

  // A file or pipe is typed in only once UART0's receiver is on, as a user
  // would wait for the port to open; a person's keys go on the line at once.
  virtual bool holdsInputForReceiver() const { return false; }
  // The user's own terminal carries UART0: messages need a line of their own
  // and nothing else may draw on it.
  virtual bool isUsersTerminal() const { return false; }
  // One message for the user, on standard error, on a line of its own.
  virtual void say(const std::string& line);
  // The end of the run: what the endpoint has to report (dropped bytes).
  virtual void finish() {}
  // True while the far end that the run waits for (",wait") has not come:
  // the core does not run, and simulated time stands still.
  virtual bool holdsCore() const { return false; }

 protected:
  std::string uart_;
  std::optional<std::string> error_;
  std::size_t inputRoom_ = std::numeric_limits<std::size_t>::max();
};

// The endpoint `farEnd` asks for (pty, tcp:PORT or file:PATH, each ready and
// announced on standard error, a pty's link made); for stdio the
// terminal when standard input and output are one, otherwise the pipe; for
// none, an endpoint that takes nothing and drops what it is given.
std::unique_ptr<SerialEndpoint> makeSerialEndpoint(const SerialSpec& farEnd, const Options& options);

}  // namespace vandrel::sim
