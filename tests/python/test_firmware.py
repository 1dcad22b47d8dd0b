"""The firmware image on the board, driven from Python: the banner after its
three-second pause, the PWM pair, the console's echo and line editing, its
memory through the image's symbols, and a reset."""

import pytest

BANNER_END = b"Generating PWM on PWM0 (PF2) -> "
# A fifth of a millisecond at 120 MHz: the tolerance on a measured duty.
DUTY_TOLERANCE = 0.001


def word(board, name):
    return int.from_bytes(board.read_memory(board.symbol(name), 4), "little")


@pytest.fixture
def booted(board):
    """The board once the banner is out, the PWM runs and the first dot has
    gone: a second before the next."""
    board.run_until(BANNER_END + b". ", timeout="5s")
    return board


def test_the_banner_comes_after_the_three_second_pause(board):
    board.run_for("2.9s")
    assert board.uart(0).read() == b""
    text = board.run_until(BANNER_END, timeout="1s")
    assert text.startswith(b"PWM ->\r\n  Module: PWM0\r\n")
    assert b"  Dead-band Length: 160 cycles on rising and falling edges\r\n" in text
    # Three seconds of delay, then the console at 115200 baud: about 30 ms of text.
    assert 3.0 < board.time < 3.05


@pytest.mark.parametrize(
    "pin, duty",
    [
        ("pf2", 0.25 - 0.0025),  # a quarter high, less the 160-clock dead band (2.67 us of 1.067 ms)
        ("pf3", 0.75 - 0.0025),  # the inverse, less the dead band at its other edge
    ],
)
def test_the_pwm_pair_runs_at_937_5_hz_with_the_dead_band_taken_from_each_high_time(booted, pin, duty):
    pwm = booted.pwm(pin)
    assert pwm.frequency == pytest.approx(937.5, rel=1e-4)
    assert pwm.duty == pytest.approx(duty, abs=DUTY_TOLERANCE)
    # Longer runs average over more periods; the figures stay.
    booted.run_for("50ms")
    figures = pwm.measure()
    assert figures["periods"] >= 45
    assert figures["frequency"] == pytest.approx(937.5, rel=1e-4)


def test_pf2_and_pf3_are_never_high_together(booted):
    pf2, pf3 = booted.pin("pf2"), booted.pin("pf3")
    levels = {"pf2": pf2.level, "pf3": pf3.level}
    booted.run_for("10ms")
    edges = sorted([(t, "pf2", level) for t, level in pf2.edges()] + [(t, "pf3", level) for t, level in pf3.edges()])
    assert len(edges) >= 36  # four edges a period, nine periods
    for t, name, level in edges:
        levels[name] = level
        assert not (levels["pf2"] and levels["pf3"]), f"both high at {t:.9f} s"


@pytest.mark.parametrize(
    "typed, echoed, stored",
    [
        (b"hi", b"hi", b"hi"),
        (b"ab\b", b"ab\b \b", b"a"),  # a backspace rubs out on the terminal and in the ring
        (b"\b", b"", b""),  # nothing to rub out: nothing echoed
        (b"ok\r", b"ok\r\n\r", b"ok\r"),  # a line end: "\n" through the console (CR LF), then the CR
    ],
)
def test_typed_bytes_are_echoed_with_line_editing_and_stored_in_the_ring(booted, typed, echoed, stored):
    uart = booted.uart(0)
    uart.write(typed)
    booted.run_for("20ms")  # ten bytes' time and more
    assert uart.read() == echoed
    # The receive ring, read through the image's symbols.
    read, write = word(booted, "g_ui32UARTRxReadIndex"), word(booted, "g_ui32UARTRxWriteIndex")
    ring = booted.read_memory(booted.symbol("g_pcUARTRxBuffer"), 128)
    assert bytes(ring[i % 128] for i in range(read, read + (write - read) % 128)) == stored


@pytest.mark.parametrize("data", [b"hey", "hey", bytearray(b"hey"), memoryview(b"hey")], ids=lambda d: type(d).__name__)
def test_write_and_expect_take_str_and_any_bytes(booted, data):
    booted.uart(0).write(data)
    assert booted.uart(0).expect(data, timeout="5ms") == b"hey"


def test_echo_off_written_into_the_consoles_flag_leaves_the_line_quiet(booted):
    booted.write_memory(booted.symbol("g_bDisableEcho"), b"\x01")
    booted.uart(0).write("quiet")
    booted.run_for("20ms")
    assert booted.uart(0).read() == b""
    assert word(booted, "g_ui32UARTRxWriteIndex") - word(booted, "g_ui32UARTRxReadIndex") == 5


def test_the_clock_setup_leaves_120_mhz_in_g_ui32sysclock(board):
    assert word(board, "g_ui32SysClock") == 0
    board.run_for("1ms")
    assert word(board, "g_ui32SysClock") == 120_000_000


def test_a_reset_boots_the_firmware_again_with_time_running_on(booted):
    reset_at = booted.time
    booted.reset()
    assert booted.time == reset_at
    booted.run_for("2.9s")
    assert booted.uart(0).read() == b""  # the three-second pause again
    booted.run_until(BANNER_END, timeout="1s")
    assert 3.0 < booted.time - reset_at < 3.05
