"""What the board refuses and what the firmware's own stops look like from
Python: vandrel.Error and its kinds, with vandrel-sim's message, its exit
code and the simulated time."""

import re

import pytest

import vandrel


@pytest.mark.vandrel_image("test/unclocked-read.elf")
def test_a_fault_raises_firmware_error_with_the_fault_report(board):
    with pytest.raises(vandrel.FirmwareError) as raised:
        board.run_for("1s")
    error = raised.value
    assert error.exit_code == 3
    assert re.match(r"the firmware stopped at [0-9.]+ s\n", str(error))
    assert "main" in str(error)  # the faulting instruction's function
    assert 0 < error.time < 0.01
    # The core stays in its fault: another run says so again.
    with pytest.raises(vandrel.FirmwareError):
        board.run_for("1ms")


@pytest.mark.vandrel_image("test/stack-overflow.elf")
def test_a_stack_overflow_is_one_line(board):
    with pytest.raises(vandrel.FirmwareError, match=r"^the firmware stopped at [0-9.]+ s: main stack overflow: ") as raised:
        board.run_for("1s")
    assert "\n" not in str(raised.value)


@pytest.mark.vandrel_image("test/unmodelled-block.elf")
def test_a_block_the_board_does_not_model_names_itself(board):
    with pytest.raises(vandrel.FirmwareError, match=r"^at [0-9.]+ s, main\+0x[0-9a-f]+ \(0x[0-9a-f]{8}\): .* is not modelled") as raised:
        board.run_for("1s")
    assert raised.value.exit_code == 6


def test_a_text_not_seen_in_time_shows_what_came_and_when(board):
    board.run_for("3.1s")
    board.uart(0).read()
    board.uart(0).write(b"xyz")
    with pytest.raises(vandrel.Timeout) as raised:
        board.uart(0).expect("hello", timeout="100ms")
    message = str(raised.value)
    assert message.startswith('UART0: "hello" not seen in 0.100000 s (from 3.100000 s to 3.200000 s); ')
    assert message.endswith('what came and was not taken: "xyz"')
    assert raised.value.exit_code == 1
    assert raised.value.time == pytest.approx(3.2)
    # The time-out took nothing: the echo is still there to read.
    assert board.uart(0).read() == b"xyz"


def test_bytes_typed_before_the_console_is_up_are_counted_as_lost(board):
    board.uart(0).write(b"early")
    with pytest.raises(vandrel.Timeout, match="5 typed byte\\(s\\) lost: UART0's receiver was off or PA0 not routed"):
        board.uart(0).expect("early", timeout="10ms")
    assert board.uart(0).lost == 5


def test_a_condition_not_met_in_time_times_out(board):
    with pytest.raises(vandrel.Timeout, match="condition was not met in 50ms"):
        board.run_until(condition=lambda: False, timeout="50ms")
    assert board.time == pytest.approx(0.05)
    assert board.run_until(condition=lambda: board.time >= 0.06, timeout="1s", poll="5ms") == pytest.approx(0.06)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda b: b.run_for("3 parsecs"), "run_for: unknown time unit ' parsecs' in '3 parsecs'"),
        (lambda b: b.run_for([1]), "run_for: a time is a text such as \"250ms\" or a number of seconds, not list"),
        (lambda b: b.pin("px9"), "px9"),
        (lambda b: b.press("sw7"), "sw7"),
        (lambda b: b.symbol("no_such_symbol"), "no symbol 'no_such_symbol' in "),
        (lambda b: b.read_memory(0x30000000, 4), "read_memory: nothing behind some of the 4 byte(s) at 0x30000000"),
        (lambda b: b.uart(9), "no UART9 on this board"),
        (lambda b: b.uart(0, baud=9600), "UART0's line is open at 115200 baud already"),
        (lambda b: b.run_until(), "give a text or a condition"),
    ],
)
def test_a_bad_request_is_an_error_naming_what_is_wrong(board, call, message):
    with pytest.raises(vandrel.Error) as raised:
        call(board)
    assert message in str(raised.value)
    assert raised.value.exit_code == 2
    assert type(raised.value) is vandrel.Error


def test_an_image_or_rom_that_cannot_be_loaded_is_an_error(make_board, tmp_path):
    (tmp_path / "junk.elf").write_bytes(b"not an ELF file")
    with pytest.raises(vandrel.Error, match="junk.elf"):
        make_board(image=tmp_path / "junk.elf")
    with pytest.raises(vandrel.Error, match="ROM image '.*nowhere.elf' not found"):
        make_board(rom=tmp_path / "nowhere.elf")
