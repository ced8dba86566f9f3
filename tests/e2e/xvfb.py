"""An Xvfb display of the test's own, and the windows on it (through the xwin tool).

    with xvfb.Display() as display:
        proc = subprocess.Popen([...], env=display.env({}))
        window = xvfb.find_window(display, "Point Cloud")
        xvfb.send_key(display, window, "q")

The xwin tool is $XWIN, or build/tests/tools/xwin in the repo."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
XWIN = os.environ.get("XWIN", str(ROOT / "build" / "tests" / "tools" / "xwin"))


class Display:
    """Xvfb on a free display number; .name is like ":7". By default a 24-bit screen with GLX;
    Display(depth=8) or Display(glx=False) make the displays that OpenGL cannot render on.
    Display(resets=True) resets when its last client leaves, as Xvfb and Xorg do by default, and logs
    every connection (see connections_from)."""

    def __init__(self, depth=24, glx=True, resets=False):
        self.name = None
        self._proc = None
        self._screen = "1280x1024x%d" % depth
        self._glx = "+extension" if glx else "-extension"
        self._reset = ["-audit", "2"] if resets else ["-noreset"]

    def __enter__(self):
        xvfb = shutil.which("Xvfb")
        if xvfb is None:
            raise RuntimeError("Xvfb is not installed")
        # Xvfb picks the number itself and writes it to the pipe once it accepts connections. -noreset:
        # by default the server resets when its last client leaves and drops connections meanwhile, and
        # the tests' own tools come and go.
        read_end, write_end = os.pipe()
        self._log = tempfile.TemporaryFile()
        try:
            self._proc = subprocess.Popen(
                [xvfb, "-displayfd", str(write_end), "-screen", "0", self._screen, "-nolisten", "tcp",
                 self._glx, "GLX", *self._reset],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log)
        finally:
            os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip().isdigit():
            self._stop()
            self._log.seek(0)
            raise RuntimeError("Xvfb did not start: %s" % self._log.read().decode(errors="replace")[-2000:])
        self.name = ":" + number.strip().decode()
        return self

    def __exit__(self, *exc):
        self._stop()

    def _stop(self):
        if self._proc is not None and self._proc.poll() is not None and self.name is not None:
            # A server that went away by itself explains whatever failed before; say so.
            self._log.seek(0)
            sys.stderr.write("Xvfb %s ended by itself (status %s): %s\n" % (
                self.name, self._proc.returncode, self._log.read().decode(errors="replace")[-2000:]))
        if self._proc is not None and self._proc.poll() is None:
            self._proc.terminate()
            try:
                self._proc.wait(10)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
        self._log.close()

    def connections_from(self, pid):
        """How many connections process pid has made to a Display(resets=True) so far, from the server's
        log, so that a test can follow a program's start-up without connecting itself."""
        data = b""
        while True:
            # pread: the server writes through the same file offset.
            chunk = os.pread(self._log.fileno(), 1 << 16, len(data))
            if not chunk:
                return data.count(b" connected from local host ( uid=%d gid=%d pid=%d )" % (
                    os.getuid(), os.getgid(), pid))
            data += chunk

    def env(self, extra):
        """os.environ with DISPLAY set to this display, plus extra."""
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        env.update(extra)
        return env


def _xwin(display, *args, timeout=60):
    return subprocess.run([XWIN, *map(str, args)], env=display.env({}), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=timeout)


def _check(result, what):
    if result.returncode != 0:
        raise RuntimeError("xwin %s failed (%d): %s" % (what, result.returncode, result.stderr.decode(errors="replace")))


def find_window(display, name, timeout=30.0):
    """The id of a mapped window whose name contains name, or None after timeout seconds."""
    result = _xwin(display, "find", name, int(timeout * 1000), timeout=timeout + 30)
    if result.returncode == 1:
        return None
    _check(result, "find")
    return int(result.stdout.split()[0])


def send_key(display, window, key):
    """Presses and releases key ("q", "Q", "e", "E", ...) in the window."""
    _check(_xwin(display, "key", window, key), "key")


def request_close(display, window):
    """Asks the window to close, as a window manager does (WM_DELETE_WINDOW)."""
    _check(_xwin(display, "close", window), "close")


def screenshot(display, window, path):
    """The window's content into path: PPM if it ends in .ppm, else PNG."""
    _check(_xwin(display, "shot", window, path), "shot")


def read_ppm(path):
    """(width, height, RGB bytes) of a binary PPM with 8-bit samples."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    i = 0
    while len(fields) < 4:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            while data[i:i + 1] not in (b"\n", b""):
                i += 1
            continue
        start = i
        while not data[i:i + 1].isspace():
            i += 1
        fields.append(data[start:i])
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("%s: not an 8-bit P6 picture" % path)
    width, height = int(fields[1]), int(fields[2])
    rgb = data[i + 1:i + 1 + width * height * 3]
    if len(rgb) != width * height * 3:
        raise ValueError("%s: truncated" % path)
    return width, height, rgb


def drag(display, window, x0, y0, x1, y1):
    """A left-button drag from (x0, y0) to (x1, y1), window coordinates."""
    _check(_xwin(display, "drag", window, x0, y0, x1, y1), "drag")


def wheel(display, window, up, clicks):
    """clicks turns of the wheel, up (True) or down."""
    _check(_xwin(display, "wheel", window, "up" if up else "down", clicks), "wheel")


def end_while_going(display, window, way, around):
    """Ends the window's run by way (a key such as "q", or "close") while the hand keeps going: around
    is "move" (the pointer moves right after), "drag" (a button held, moving) or "wheel" (turning)."""
    _check(_xwin(display, "end", window, way, around), "end")


class Program:
    """A program with a window on the display, its output in files of its own; killed on the way out if
    it is still running."""

    def __init__(self, display, command, env, closed=()):
        """closed: standard descriptors (0, 1, 2) that the program starts with closed."""
        self.display = display
        self.tmp = tempfile.TemporaryDirectory()
        self.out = open(os.path.join(self.tmp.name, "stdout"), "w+b")
        self.err = open(os.path.join(self.tmp.name, "stderr"), "w+b")
        close = (lambda: [os.close(fd) for fd in closed]) if closed else None
        self.proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err,
                                     preexec_fn=close)
        self.window = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.err.close()
        self.tmp.cleanup()

    def output(self):
        """(stdout, stderr) so far, read through files of their own so the program's offsets stay."""
        with open(self.out.name, "rb") as out, open(self.err.name, "rb") as err:
            return out.read(), err.read()

    def wait_window(self, name, timeout=60.0):
        self.window = find_window(self.display, name, timeout)
        if self.window is None:
            raise AssertionError("no window appeared; stdout, stderr: %r" % (self.output(),))
        return self.window

    def shot(self, name):
        """A screenshot of the window, as (width, height, rgb)."""
        path = os.path.join(self.tmp.name, name)
        screenshot(self.display, self.window, path)
        return read_ppm(path)

    def wait_end(self, timeout=60.0):
        """The exit status, once the program has ended by itself."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("the program did not end; stdout, stderr: %r" % (self.output(),))


class DisplayTestCase(unittest.TestCase):
    """Tests that share one display of their own, for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.display.__exit__(None, None, None)
