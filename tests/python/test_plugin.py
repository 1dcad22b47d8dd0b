"""The pytest plugin itself, run on test files of its own (pytester): what a
failing test's report shows, and where the image comes from."""

PASSING_AND_FAILING = """
import pytest

def test_banner(board):
    board.run_until("Generating PWM", timeout="5s")

def test_never(board):
    board.run_for("3.1s")
    board.uart(0).expect("never", timeout="100ms")

@pytest.mark.vandrel_image("no-such-image.elf")
def test_marked(board):
    pass
"""


def test_a_failing_test_shows_the_boards_time_and_last_output(pytester, vandrel_image):
    pytester.makepyfile(test_inner=PASSING_AND_FAILING)
    result = pytester.runpytest("-p", "vandrel.pytest_plugin", "--vandrel-image", vandrel_image)
    result.assert_outcomes(passed=1, failed=1, errors=1)
    result.stdout.fnmatch_lines(
        [
            '*vandrel.Timeout: UART0: "never" not seen in 0.100000 s (from 3.100000 s to 3.200000 s); '
            "what came and was not taken: *Generating PWM on PWM0 (PF2) -> *",
            "*- vandrel board -*",
            "*vandrel.elf at 3.200000 s simulated",
            "UART0's last output: b'PWM ->*Generating PWM on PWM0 (PF2) -> . '",
        ]
    )
    # A marker's relative path is taken from the test file's folder.
    result.stdout.fnmatch_lines(["*vandrel.Error: *no-such-image.elf*"])


def test_without_an_image_the_fixture_says_how_to_give_one(pytester):
    pytester.makepyfile(test_inner="def test_it(board):\n    pass\n")
    result = pytester.runpytest("-p", "vandrel.pytest_plugin")
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*no firmware image for the board fixture: give --vandrel-image PATH*"])
