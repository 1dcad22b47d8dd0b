"""The vandrel board simulator, in process: boot a firmware image, run it in
simulated time, talk to its UARTs, drive and measure its pins.

    import vandrel

    board = vandrel.Board("build/target/out/vandrel.elf")
    board.run_until("Generating PWM on PWM0 (PF2) -> ", timeout="5s")
    board.uart(0).write(b"hi\\r")
    board.uart(0).expect(b"hi\\r\\n", timeout="100ms")
    assert abs(board.pwm("pf2").frequency - 937.5) < 0.5

Times are texts as the command line writes them ("250ms", "3s", "40us") or
numbers of seconds; the board gives them back in seconds. Every error is a
vandrel.Error (vandrel.FirmwareError when the firmware stopped, vandrel.Timeout
when what was waited for did not come), whose message is vandrel-sim's and
whose exit_code is what vandrel-sim exits with for the same.
"""

import os

from . import _vandrel
from ._vandrel import Error, FirmwareError, Pin, Pwm, Timeout, Uart

__all__ = ["Board", "Error", "FirmwareError", "Pin", "Pwm", "Timeout", "Uart", "default_rom"]

_HERE = os.path.dirname(os.path.abspath(__file__))


def default_rom():
    """The ROM image a Board loads when given none: $VANDREL_ROM, else
    vandrel-rom.elf beside this package (where the build puts it), else
    share/vandrel/vandrel-rom.elf of the prefix the package is installed in
    (PREFIX/lib/python3/dist-packages/vandrel/)."""
    if os.environ.get("VANDREL_ROM"):
        return os.environ["VANDREL_ROM"]
    beside = os.path.join(_HERE, "vandrel-rom.elf")
    prefix = os.path.normpath(os.path.join(_HERE, os.pardir, os.pardir, os.pardir, os.pardir))
    installed = os.path.join(prefix, "share", "vandrel", "vandrel-rom.elf")
    return installed if not os.path.exists(beside) and os.path.exists(installed) else beside


class Board(_vandrel.Board):
    """The board with IMAGE in its flash and ROM (default: default_rom()) in
    its ROM, at power-on. Nothing runs until asked: run_for(), run_until(),
    uart(n).expect(), pin(name).wait(), pwm(name).frequency."""

    def __init__(self, image, rom=None):
        super().__init__()
        self._load(os.fspath(image), os.fspath(rom) if rom is not None else default_rom())

    def run_until(self, text=None, uart=0, timeout="5s", *, condition=None, poll="1ms"):
        """Runs the board until TEXT (str or bytes) has come on UART n's line,
        as uart(n).expect(text) does, and returns the bytes taken up to its
        end; or, with condition=, until condition() is true, looked at every
        POLL of simulated time, and returns the time. Raises vandrel.Timeout
        after TIMEOUT of simulated time."""
        if (text is None) == (condition is None):
            raise Error("run_until: give a text or a condition=, one of them")
        if text is not None:
            return _vandrel._run_until_text(self, text, uart, timeout)
        start = self.time_ps
        limit = start + _vandrel._parse_time(timeout, "run_until: timeout")
        step = _vandrel._parse_time(poll, "run_until: poll")
        if step == 0:
            raise Error("run_until: poll must be more than 0")
        while not condition():
            if self.time_ps >= limit:
                error = Timeout(
                    "run_until: the condition was not met in {} (from {:.6f} s to {:.6f} s)".format(
                        timeout, start / 1e12, self.time_ps / 1e12
                    )
                )
                error.exit_code = 1
                error.time = self.time
                raise error
            self._run_to(min(limit, self.time_ps + step))
        return self.time
