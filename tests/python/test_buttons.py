"""A test image of its own through the marker: SW1's presses counted by an
edge interrupt, each toggling LED D2 (PN0) and saying so on UART0."""

import pytest

pytestmark = pytest.mark.vandrel_image("test/button-count.elf")


def test_each_press_of_sw1_toggles_d2_and_is_counted(board):
    board.run_until("buttons\r\n", timeout="100ms")
    d2 = board.pin("d2")
    assert d2.level == 0
    board.press("sw1", duration="20ms")
    lit = d2.wait(1, timeout="5ms")
    assert 0 <= board.time - lit < 1e-6  # the run stopped right after the edge, not at a slice's end
    board.uart(0).expect("press 1\r\n", timeout="5ms")
    board.run_for("50ms")
    board.press("sw1", duration="20ms")
    dark = d2.wait(0, timeout="5ms")
    board.uart(0).expect("press 2\r\n", timeout="5ms")
    assert [level for _, level in d2.edges()] == [1, 0]
    assert 0.049 < dark - lit < 0.051 + 0.020  # the second press came 70 ms after the first
    count = int.from_bytes(board.read_memory(board.symbol("g_ui32Presses"), 4), "little")
    assert count == 2


def test_sw2_has_no_interrupt_and_sw1_released_reads_its_pull_up(board):
    board.run_for("10ms")
    assert board.pin("sw1").level == 1  # PJ0's pull-up, with the button open
    board.press("SW2", duration=None)  # held until released
    board.run_for("10ms")
    assert board.pin("pj1").level == 0
    board.release("sw2")
    board.run_for("10ms")
    assert board.uart(0).read() == b"buttons\r\n"
    assert int.from_bytes(board.read_memory(board.symbol("g_ui32Presses"), 4), "little") == 0


def test_a_pin_driven_from_outside_is_what_the_input_reads(board):
    board.run_for("10ms")
    sw1 = board.pin("pj0")
    sw1.set(0)  # as a press does: the falling edge interrupts
    board.uart(0).expect("press 1\r\n", timeout="5ms")
    sw1.set(None)
    assert sw1.level == 1
