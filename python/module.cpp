// vandrel._vandrel: the board simulator as a Python module. The package
// (vandrel/__init__.py) gives it its public names; see help(vandrel.Board).
//
// Times are taken as the command line writes them ("250ms", "3s") or as a
// number of seconds, and given back in seconds (a float). Runs release the
// GIL and look for Ctrl-C every 100 ms of simulated time.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <fmt/format.h>

#include "python/driven_board.h"
#include "sim/app/options.h"
#include "sim/app/values.h"

namespace py = pybind11;

namespace vandrel::python {
namespace {

// What pwm.frequency and pwm.duty measure over at least, and wait for at most.
constexpr std::size_t kPwmPeriods = 8;
// A Python property takes no arguments, so frequency and duty work with these fixed figures;
// measure() lets the caller choose.
constexpr SimTime kPwmTimeout = 1 * sim::kSecond;

// 250 ms becomes 0.25. The result is a rounded double; Board.time_ps hands out the SimTime itself.
double seconds(SimTime t) { return static_cast<double>(t) / static_cast<double>(sim::kSecond); }

// "250ms", "3s", "40us", or a number of seconds.
SimTime toTime(const py::handle& value, const char* what) {
  // Text and numbers both end up as text here, so one parser decides what is valid and the errors
  // read alike. Needs the GIL, so callers convert their times before they enter unlocked().
  std::string text;
  if (py::isinstance<py::str>(value)) {
    text = value.cast<std::string>();
  } else if ((py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)) && !py::isinstance<py::bool_>(value)) {
    // A number goes through its Python text: 0.25 is parsed as "0.25". bool is excluded above
    // because in Python it is a subclass of int, and True would otherwise pass as a number.
    text = py::str(value).cast<std::string>();
  } else {
    // Names the Python type that was given, so passing None or a list is easy to spot.
    throw ScriptError(ScriptError::Kind::Usage, sim::kExitUsage,
                      fmt::format("{}: a time is a text such as \"250ms\" or a number of seconds, not {}", what,
                                  py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>()));
  }
  try {
    return sim::parseSimTime(text);
  } catch (const std::invalid_argument& e) {
    // Puts the name of the argument before the parser's message and turns it into a Usage error,
    // which the translator knows how to raise.
    throw ScriptError(ScriptError::Kind::Usage, sim::kExitUsage, fmt::format("{}: {}", what, e.what()));
  }
}

// A text to look for or to type: str (its UTF-8), bytes, bytearray or a
// memoryview of bytes.
std::string toBytes(const py::handle& value, const char* what) {
  // The result is a copy with its own length, so zero bytes inside survive and the Python object
  // is not needed once the GIL is released.
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  if (py::isinstance<py::bytes>(value)) return value.cast<std::string>();
  if (py::isinstance<py::bytearray>(value) || py::isinstance<py::memoryview>(value)) {
    // PyBytes_FromObject returns a new reference, which the steal hands to `copy` to release. On
    // failure it returns null with a Python error set, and the throw below passes that error on
    // unchanged.
    const auto copy = py::reinterpret_steal<py::object>(PyBytes_FromObject(value.ptr()));
    if (!copy) throw py::error_already_set();
    return copy.cast<std::string>();
  }
  throw ScriptError(ScriptError::Kind::Usage, sim::kExitUsage, fmt::format("{}: give str or bytes", what));
}

// The board, shared by the objects that look at its UARTs and pins.
struct PyBoard {
  // Null from construction until _load succeeds; go through shared() or of() rather than using it
  // directly.
  std::shared_ptr<DrivenBoard> board;
};

// A Board whose loading failed is seen only in a traceback's frames.
std::shared_ptr<DrivenBoard> shared(const PyBoard& b) {
  // Turns use of an unloaded Board into a vandrel.Error instead of a null dereference.
  if (!b.board) throw ScriptError(ScriptError::Kind::Usage, sim::kExitUsage, "this Board did not load");
  return b.board;
}
// The temporary shared_ptr ends with this line; the reference stays good because b.board still
// owns the board.
DrivenBoard& of(const PyBoard& b) { return *shared(b); }

// Holds no output of its own: two Uart objects with the same number take from the same unread
// bytes. The shared_ptr keeps the board alive even after the Python Board object is gone.
struct PyUart {
  std::shared_ptr<DrivenBoard> board;
  unsigned n;
};

// Each Board.pin() call makes a new one with its own probe, so two Pin objects for one pin can
// list different edges, depending on when they were made.
struct PyPin {
  std::shared_ptr<DrivenBoard> board;
  std::string name;
  std::unique_ptr<PinProbe> probe;  // its edges since the Pin was made
};

// Runs a call on the board without the GIL; Ctrl-C between slices raises
// KeyboardInterrupt.
template <class F>
auto unlocked(DrivenBoard& board, F&& f) {
  // The callback runs in the middle of a run, with the GIL released, so it must take the GIL
  // before it touches Python. It is set on every call, while the GIL is still held.
  board.setBetweenSlices([] {
    py::gil_scoped_acquire gil;
    // A signal handler that raised has left its exception set in Python; throwing
    // error_already_set carries it out through runUntil(), whose callers clean up by OnExit.
    // Python runs signal handlers in the main thread only, so a run in another thread does not see
    // Ctrl-C here.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  });
  py::gil_scoped_release released;
  // f must not touch Python objects and should return a plain C++ value. The GIL is taken back
  // when `released` goes out of scope, also on an exception, so callers build their py:: results
  // from the returned value afterwards.
  return f();
}

// Sets the Python error and returns; it does not throw. Called from the exception translator, with
// the GIL held.
void raise(const ScriptError& e) {
  const py::module_ m = py::module_::import("vandrel._vandrel");
  const char* name = "Error";
  switch (e.kind) {
    case ScriptError::Kind::Firmware: name = "FirmwareError"; break;
    case ScriptError::Kind::Timeout: name = "Timeout"; break;
    // Both stay the base class Error; a script tells them apart by exit_code.
    case ScriptError::Kind::Usage:
    case ScriptError::Kind::Internal: break;
  }
  const py::object type = m.attr(name);
  // The exception object is made first so that exit_code and time can be set on this instance,
  // where they hide the defaults of the class.
  py::object error = type(e.what());
  error.attr("exit_code") = e.exitCode;
  error.attr("time") = e.time ? py::cast(seconds(*e.time)) : py::none();
  // Python takes its own references to type and object, so the local handles may be released on
  // return.
  PyErr_SetObject(type.ptr(), error.ptr());
}

}  // namespace
}  // namespace vandrel::python

// The three exception types are created first, as attributes of the module, because raise() looks
// them up there by name.
PYBIND11_MODULE(_vandrel, m) {
  using namespace vandrel::python;
  using vandrel::sim::Signal;
  m.doc() = "The vandrel board simulator, in process.";

  // Error: anything the board refuses or reports, with `exit_code` (what
  // vandrel-sim exits with for the same) and `time` (the simulated seconds
  // where the board stood, or None).
  const py::object error = py::reinterpret_steal<py::object>(
      PyErr_NewExceptionWithDoc("vandrel.Error", "The board refused a request, or the firmware stopped.", nullptr, nullptr));
  m.attr("Error") = error;
  // Error is the base of this type and of Timeout, so `except vandrel.Error` catches all three.
  m.attr("FirmwareError") = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "vandrel.FirmwareError", "The firmware stopped: a fault, a watch, a block the board does not model.",
      error.ptr(), nullptr));
  m.attr("Timeout") = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "vandrel.Timeout", "What was waited for did not come within its simulated time-out.", error.ptr(), nullptr));
  for (const char* name : {"Error", "FirmwareError", "Timeout"}) {
    // Defaults on the classes, so an exception made without raise(), for example by Python code,
    // still has both attributes.
    m.attr(name).attr("exit_code") = 2;
    m.attr(name).attr("time") = py::none();
  }
  // Only ScriptError is handled here. Any other exception leaves this function by the rethrow, and
  // pybind11 then tries its other translators.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const ScriptError& e) {
      raise(e);
    }
  });

  // Has no constructor for Python; an object comes only from Board.uart(), which has opened the
  // line by then.
  py::class_<PyUart>(m, "Uart", "UART n's far end: a terminal on its pins at a fixed rate, 8N1.")
      .def_property_readonly("number", [](const PyUart& u) { return u.n; })
      .def(
          "write",
          [](PyUart& u, const py::object& data) { u.board->write(u.n, toBytes(data, "write")); },
          py::arg("data"), "Types the bytes from now on, back to back at the line's rate (run the board to send them).")
      .def(
          "read", [](PyUart& u) { return py::bytes(u.board->read(u.n)); },
          "What the UART sent that no read() or expect() has taken yet; takes it.")
      .def(
          "expect",
          [](PyUart& u, const py::object& text, const py::object& timeout) {
            // Both arguments are converted while the GIL is held, and a bad one raises before the
            // board has run at all.
            const std::string t = toBytes(text, "expect");
            const SimTime limit = toTime(timeout, "expect: timeout");
            // The lambda returns a std::string; the py::bytes is built once unlocked() has taken
            // the GIL back.
            return py::bytes(unlocked(*u.board, [&] { return u.board->expect(u.n, t, limit); }));
          },
          py::arg("text"), py::arg("timeout") = "5s",
          "Runs the board until TEXT has come (at once if it is among the bytes not taken yet) and takes the bytes up "
          "to its end, which it returns. Raises vandrel.Timeout after TIMEOUT of simulated time, showing what did "
          "come.")
      .def_property_readonly(
          "recent", [](const PyUart& u) { return py::bytes(u.board->recentOutput(u.n)); },
          "The last 1 KiB the UART sent, taken or not.")
      .def_property_readonly(
          "lost", [](const PyUart& u) { return u.board->bytesLost(u.n); },
          "Bytes typed at it that no receiver took (the UART off, or its pin not routed).")
      .def("__repr__", [](const PyUart& u) { return fmt::format("<vandrel.Uart UART{}>", u.n); });

  // Also without a Python constructor: Board.pin() makes it together with its probe, so p.probe is
  // never null in these methods.
  py::class_<PyPin>(m, "Pin", "A pin of the chip, measured at the pin.")
      .def_property_readonly("name", [](const PyPin& p) { return p.name; })
      .def_property_readonly(
          "level", [](const PyPin& p) { return p.probe->level() ? 1 : 0; }, "0 or 1, now.")
      .def(
          "set",
          [](PyPin& p, const py::object& level) {
            // Three states: empty lets the pin go, false drives 0 and true drives 1. None leaves
            // it empty.
            std::optional<bool> drive;
            if (!level.is_none()) {
              const int l = level.cast<int>();
              // Other integers are refused rather than treated as true.
              if (l != 0 && l != 1)
                throw ScriptError(ScriptError::Kind::Usage, vandrel::sim::kExitUsage,
                                  fmt::format("pin {}: set 0, 1 or None, not {}", p.name, l));
              drive = l == 1;
            }
            p.board->drivePin(p.name, drive);
          },
          py::arg("level"), "Drives the pin from outside the chip at 0 or 1; None lets it go (its pull, or its rest level).")
      .def(
          "edges",
          [](const PyPin& p) {
            // A fresh list on every call, so edges from later runs do not appear in a list already
            // handed out.
            py::list out;
            for (const PinProbe::Edge& e : p.probe->edges()) out.append(py::make_tuple(seconds(e.time), e.level ? 1 : 0));
            return out;
          },
          "Every change since this Pin was made, as (seconds, level) in time order.")
      .def(
          "wait",
          [](PyPin& p, int level, const py::object& timeout) {
            // Checked here because the call below passes level == 1, which would turn a 2 into a
            // wait for 0.
            if (level != 0 && level != 1)
              throw ScriptError(ScriptError::Kind::Usage, vandrel::sim::kExitUsage,
                                fmt::format("pin {}: wait for 0 or 1, not {}", p.name, level));
            const SimTime limit = toTime(timeout, "wait: timeout");
            return seconds(unlocked(*p.board, [&] { return p.board->waitForLevel(p.name, level == 1, limit); }));
          },
          py::arg("level"), py::arg("timeout") = "1s",
          "Runs the board until the pin is at LEVEL (at once if it is); the time it got there. Raises vandrel.Timeout.")
      .def("__repr__", [](const PyPin& p) { return fmt::format("<vandrel.Pin {} at {}>", p.name, p.probe->level() ? 1 : 0); });

  // Binds PwmProbe directly, with no wrapper struct, since the probe already holds its name and a
  // share of the board.
  py::class_<PwmProbe>(m, "Pwm", "A pin measured as a PWM signal from the edges at the pin, from its making on.")
      .def_property_readonly("name", &PwmProbe::name)
      .def(
          "measure",
          [](PwmProbe& p, std::size_t periods, const py::object& timeout) {
            const SimTime limit = toTime(timeout, "measure: timeout");
            // The measurement comes back by value, so the dict below is filled with the GIL held
            // and does not change if the board runs on.
            const vandrel::sim::PinMeasurement m = unlocked(p.board(), [&] { return p.measure(periods, limit); });
            py::dict d;
            d["frequency"] = m.frequencyHz();
            d["duty"] = m.duty();
            d["periods"] = m.periods;
            // The meter counts picoseconds: a 1 kHz signal high a quarter of the time has a period
            // of 1e9 ps, given as 0.001, and a high time of 2.5e8 ps, given as 0.00025.
            d["period"] = m.periodPs / 1e12;
            d["high"] = m.highPs / 1e12;
            return d;
          },
          py::arg("periods") = kPwmPeriods, py::arg("timeout") = "1s",
          "The figures over every whole period (rising edge to rising edge) since the probe was made, running the board "
          "on first until there are at least PERIODS: a dict of frequency (Hz), duty (0..1), periods, period and high "
          "(seconds). Raises vandrel.Timeout.")
      .def_property_readonly(
          "frequency",
          [](PwmProbe& p) {
            // Reading this property can advance the board. With 8 periods recorded it returns at
            // once; otherwise it runs for up to 1 s, so a fresh probe on a signal slower than 8 Hz
            // raises Timeout.
            return unlocked(p.board(), [&] { return p.measure(kPwmPeriods, kPwmTimeout).frequencyHz(); });
          },
          "Hz over the whole periods so far, at least 8 (the board runs on until there are, for at most 1 s).")
      .def_property_readonly(
          "duty",
          [](PwmProbe& p) { return unlocked(p.board(), [&] { return p.measure(kPwmPeriods, kPwmTimeout).duty(); }); },
          "The high fraction (0..1) over the whole periods so far, at least 8, as frequency.")
      .def("__repr__", [](const PwmProbe& p) { return fmt::format("<vandrel.Pwm {}>", p.name()); });

  // Methods that advance time go through unlocked(); the others, such as press or write_memory,
  // act at the present simulated time with the GIL held.
  py::class_<PyBoard>(m, "Board", "The board with a firmware image, run in simulated time.")
      // Loading is a step of its own: a Board whose image does not load is
      // an object still, seen in a traceback's frames.
      .def(py::init<>())
      .def(
          "_load",
          [](PyBoard& b, const std::filesystem::path& image, const std::filesystem::path& rom) {
            // Assigned only if the constructor returns, so after a failed load b.board is what it
            // was before. Loading again replaces the board here, while existing Uart, Pin and Pwm
            // objects keep the earlier one.
            b.board = std::make_shared<DrivenBoard>(image, rom);
          },
          py::arg("image"), py::arg("rom"))
      .def_property_readonly(
          "time", [](const PyBoard& b) { return seconds(of(b).now()); }, "Simulated seconds since power-on.")
      .def_property_readonly(
          "time_ps", [](const PyBoard& b) { return of(b).now(); }, "Simulated picoseconds since power-on.")
      .def_property_readonly(
          "image", [](const PyBoard& b) { return of(b).image().name(); }, "The image's file.")
      .def(
          "run_for",
          [](PyBoard& b, const py::object& duration) {
            // Converted before unlocked(), since toTime() reads a Python object.
            const SimTime d = toTime(duration, "run_for");
            unlocked(of(b), [&] {
              // The end is counted from the present time, so two runs of 100 ms from 0 end at 200
              // ms.
              of(b).runTo(of(b).now() + d);
              return 0;
            });
          },
          py::arg("duration"), "Runs the board for DURATION of simulated time (\"250ms\", or seconds).")
      .def(
          "_run_to", [](PyBoard& b, SimTime to) {
            // Takes an absolute time in picoseconds; one that is not after the present returns
            // without running.
            unlocked(of(b), [&] {
              of(b).runTo(to);
              return 0;
            });
          },
          py::arg("time_ps"))
      .def(
          "uart",
          [](PyBoard& b, unsigned n, std::optional<std::uint32_t> baud) {
            // Opening first means a bad number or rate raises before a Uart object exists.
            of(b).openUart(n, baud);
            return PyUart{shared(b), n};
          },
          py::arg("n") = 0, py::arg("baud") = py::none(),
          "UART N's far end, at BAUD 8N1 (default 115200), made at the first call (UART0's at the start); its output "
          "is kept from then on.")
      .def_property_readonly(
          "uarts", [](const PyBoard& b) { return of(b).uarts(); }, "The UARTs with a far end.")
      .def(
          "pin",
          [](PyBoard& b, const std::string& name) {
            // Recording starts here, so an edge before this call is not in edges(). An unknown
            // name raises from the probe's constructor.
            return PyPin{shared(b), name, std::make_unique<PinProbe>(shared(b), name)};
          },
          py::arg("name"),
          "A pin by port and number (\"pf2\") or by the board's name (\"u0tx\", \"d1\", \"sw1\"); it records its "
          "edges from now on.")
      .def(
          "pwm", [](PyBoard& b, const std::string& name) { return std::make_unique<PwmProbe>(shared(b), name); },
          py::arg("name"), "A PWM measurement of the pin, from now on.")
      .def(
          "press",
          [](PyBoard& b, const std::string& button, const py::object& duration) {
            // The duration is converted before press() is called, so a malformed one raises
            // without the button going down. None becomes an empty optional, which schedules no
            // release.
            of(b).press(button, duration.is_none() ? std::nullopt
                                                      : std::optional<SimTime>(toTime(duration, "press: duration")));
          },
          py::arg("button"), py::arg("duration") = "100ms",
          "Presses SW1 or SW2 now, for DURATION (None: until release()); run the board to let it act.")
      .def(
          "release", [](PyBoard& b, const std::string& button) { of(b).release(button); }, py::arg("button"))
      .def(
          "symbol", [](const PyBoard& b, const std::string& name) { return of(b).symbol(name); }, py::arg("name"),
          "The address of the image's symbol.")
      .def(
          "read_memory",
          [](PyBoard& b, std::uint32_t address, std::size_t length) {
            const auto bytes = of(b).readMemory(address, length);
            // Copied into a Python bytes object, so the result is a snapshot that later runs do
            // not change.
            return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
          },
          py::arg("address"), py::arg("length"),
          "LENGTH bytes at ADDRESS: memories, and registers as a debugger reads them (without side effects).")
      .def(
          "write_memory",
          [](PyBoard& b, std::uint32_t address, const py::object& data) {
            // Keeps the bytes alive for the span passed on the next line, which only points into
            // this string.
            const std::string bytes = toBytes(data, "write_memory");
            of(b).writeMemory(address, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
          },
          py::arg("address"), py::arg("data"), "Writes memories, or registers as the core would.")
      .def(
          "reset", [](PyBoard& b) { of(b).reset(); },
          "Resets the whole board as a power-on does; simulated time runs on.")
      .def("__repr__", [](const PyBoard& b) {
        // Tests the pointer itself instead of calling of(), so that a traceback can print a Board
        // that did not load without raising again.
        if (!b.board) return std::string("<vandrel.Board, not loaded>");
        return fmt::format("<vandrel.Board {} at {}>", b.board->image().name(), vandrel::sim::formatSimTime(b.board->now()));
      });

  m.def(
      "_run_until_text",
      [](PyBoard& b, const py::object& text, unsigned uart, const py::object& timeout) {
        // The same wait as Uart.expect, but with the UART given by number; expect() opens its line
        // at the default rate if nothing has yet.
        const std::string t = toBytes(text, "run_until");
        const SimTime limit = toTime(timeout, "run_until: timeout");
        return py::bytes(unlocked(of(b), [&] { return of(b).expect(uart, t, limit); }));
      });
  // Gives Python code the same time rules as the methods above. The result is in picoseconds, the
  // unit _run_to takes: "250ms" becomes 250000000000.
  m.def("_parse_time", [](const py::object& t, const char* what) { return toTime(t, what); }, py::arg("time"),
        py::arg("what") = "time");
}
