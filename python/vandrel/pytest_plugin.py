"""pytest plugin: a `board` fixture with a firmware image booted in the
simulator, fresh for each test.

    python3 -m pytest -p vandrel.pytest_plugin --vandrel-image build/target/out/vandrel.elf tests/

    def test_banner(board):
        board.run_until("Generating PWM", timeout="5s")
        assert board.time > 3.0

    @pytest.mark.vandrel_image("test/button-count.elf")
    def test_button(board): ...

Where the image comes from, first found: the test's vandrel_image marker
(on the test, its class or its module), --vandrel-image, the ini key
vandrel_image. A relative marker path is taken from --vandrel-image-dir (or
the ini key vandrel_image_dir), else from the test file's folder; ini paths
from the ini file's folder. --vandrel-rom (ini vandrel_rom) picks the ROM.

A failing test that used a board gets a section in its report with each
board's image, its simulated time and the last output of each of its UARTs.
"""

import os

import pytest

import vandrel

_BOARDS = pytest.StashKey()


def pytest_addoption(parser):
    group = parser.getgroup("vandrel", "firmware tests on the vandrel board simulator")
    group.addoption("--vandrel-image", metavar="PATH", help="the firmware image the board fixture boots")
    group.addoption(
        "--vandrel-image-dir", metavar="DIR", help="the folder relative vandrel_image marker paths are taken from"
    )
    group.addoption("--vandrel-rom", metavar="PATH", help="the ROM image (default: vandrel.default_rom())")
    parser.addini("vandrel_image", "the firmware image, relative to the ini file", type="string")
    parser.addini("vandrel_image_dir", "the folder of relative marker paths, relative to the ini file", type="string")
    parser.addini("vandrel_rom", "the ROM image, relative to the ini file", type="string")


def pytest_configure(config):
    config.addinivalue_line("markers", "vandrel_image(path): the firmware image the board fixture boots for this test")


def _setting(config, name):
    """A command-line option, else the ini key (relative to the ini file)."""
    value = config.getoption(name)
    if value:
        return os.path.abspath(value)
    value = config.getini(name)
    if value:
        base = os.path.dirname(str(config.inipath)) if config.inipath else str(config.rootpath)
        return os.path.normpath(os.path.join(base, value))
    return None


def _image(request):
    marker = request.node.get_closest_marker("vandrel_image")
    if marker is not None:
        if len(marker.args) != 1:
            raise pytest.UsageError("vandrel_image takes one path: @pytest.mark.vandrel_image('image.elf')")
        path = os.fspath(marker.args[0])
        if os.path.isabs(path):
            return path
        base = _setting(request.config, "vandrel_image_dir") or os.path.dirname(str(request.node.path))
        return os.path.join(base, path)
    image = _setting(request.config, "vandrel_image")
    if image is None:
        pytest.fail(
            "no firmware image for the board fixture: give --vandrel-image PATH, the ini key vandrel_image, or "
            "mark the test with @pytest.mark.vandrel_image(PATH)",
            pytrace=False,
        )
    return image


@pytest.fixture
def vandrel_image(request):
    """The path of the test's firmware image, as the board fixture finds it."""
    return _image(request)


@pytest.fixture
def make_board(request):
    """Boards of one's own: make_board(image=None, rom=None) boots IMAGE (default:
    the test's, as for `board`); each is reported if the test fails."""
    boards = request.node.stash.setdefault(_BOARDS, [])

    def make(image=None, rom=None):
        board = vandrel.Board(image if image is not None else _image(request),
                              rom if rom is not None else _setting(request.config, "vandrel_rom"))
        boards.append(board)
        return board

    return make


@pytest.fixture
def board(make_board):
    """The test's firmware image at power-on; see the plugin's help."""
    return make_board()


def _describe(board):
    lines = ["{} at {:.6f} s simulated".format(board.image, board.time)]
    for n in board.uarts:
        recent = board.uart(n).recent
        shown = recent[-400:]
        cut = " ({} byte(s) before)".format(len(recent) - len(shown)) if len(shown) < len(recent) else ""
        lines.append("UART{}'s last output{}: {!r}".format(n, cut, shown) if recent else "UART{} sent nothing".format(n))
    return "\n".join(lines)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.failed:
        for board in item.stash.get(_BOARDS, []):
            report.sections.append(("vandrel board", _describe(board)))
