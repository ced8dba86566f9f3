"""Runs the built tarvelo against the virtual camera, the way a user runs it: a real process, a real
OpenNI2 runtime that loads our driver, and (where a window is involved) an Xvfb display."""

import os
import pathlib
import subprocess
import tempfile
import time

import xvfb

ROOT = pathlib.Path(__file__).resolve().parents[2]
TARVELO = os.environ.get("TARVELO", str(ROOT / "build" / "tarvelo"))
STAGE = os.environ.get("VCAM_STAGE", str(ROOT / "build" / "stage" / "camera"))
NO_DRIVERS = os.environ.get("VCAM_NODRIVER_STAGE", str(ROOT / "build" / "stage" / "no-drivers"))

VIDEO_MODE_VGA = b"Depth VideoMode: 640 x 480 @ 30 FPS, Unit is 1mm\n"
# Lines in stderr that mean something went wrong, whatever the exit status says.
BAD_STDERR = (b"X Error", b"BadWindow", b"BadDrawable", b"Sanitizer", b"runtime error", b"terminate called")


class Result:
    def __init__(self, status, stdout, stderr, log):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.log = log

    def __repr__(self):
        return "status %r\nstdout %r\nstderr %r\nlog %r" % (self.status, self.stdout, self.stderr[-3000:], self.log)


def camera_env(display, logfile, stage=STAGE, **vcam):
    """The environment of a run: the staged runtime first on the library path, VCAM_* settings from
    keyword arguments (depth="320x240@60:100um" sets VCAM_DEPTH), and no DISPLAY unless given."""
    env = display.env({}) if display is not None else dict(os.environ)
    if display is None:
        env.pop("DISPLAY", None)
    old = env.get("LD_LIBRARY_PATH")
    env["LD_LIBRARY_PATH"] = stage + (":" + old if old else "")
    env["VCAM_LOG"] = logfile
    for key, value in vcam.items():
        env["VCAM_" + key.upper()] = str(value)
    return env


def read_log(path):
    try:
        with open(path) as f:
            return [line.rstrip("\n") for line in f]
    except FileNotFoundError:
        return []


def run_to_end(display, args=(), stage=STAGE, env_override=None, timeout=60, **vcam):
    """A run that is expected to end by itself (start-up failures)."""
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "driver.log")
        env = camera_env(display, log, stage, **vcam)
        if env_override:
            env.update(env_override)
        p = subprocess.run([TARVELO, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           stdin=subprocess.DEVNULL, timeout=timeout)
        return Result(p.returncode, p.stdout, p.stderr, read_log(log))


class Session:
    """A windowed run: start it, look at and talk to its window, then end it and collect the result."""

    def __init__(self, display, args=(), **vcam):
        self.display = display
        self.tmp = tempfile.TemporaryDirectory()
        self.logfile = os.path.join(self.tmp.name, "driver.log")
        self.out = open(os.path.join(self.tmp.name, "stdout"), "w+b")
        self.err = open(os.path.join(self.tmp.name, "stderr"), "w+b")
        self.proc = subprocess.Popen([TARVELO, *args], env=camera_env(display, self.logfile, **vcam),
                                     stdout=self.out, stderr=self.err, stdin=subprocess.DEVNULL)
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

    def wait_window(self, timeout=60.0):
        self.window = xvfb.find_window(self.display, "Point Cloud", timeout)
        if self.window is None:
            raise AssertionError("no window appeared; %r" % self.result_so_far())
        return self.window

    def shot(self, name="shot.ppm"):
        path = os.path.join(self.tmp.name, name)
        xvfb.screenshot(self.display, self.window, path)
        return xvfb.read_ppm(path)

    def wait_picture(self, predicate, timeout=60.0):
        """Screenshots until predicate(width, height, rgb) holds; returns the last picture."""
        deadline = time.monotonic() + timeout
        while True:
            picture = self.shot()
            if predicate(*picture):
                return picture
            if time.monotonic() > deadline:
                raise AssertionError("the picture never showed what was expected")
            time.sleep(0.3)

    def key(self, key):
        xvfb.send_key(self.display, self.window, key)

    def request_close(self):
        xvfb.request_close(self.display, self.window)

    def finish(self, timeout=60.0):
        """Waits for the program to end by itself and returns its result."""
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("tarvelo did not end; %r" % self.result_so_far())
        return self.result_so_far(status)

    def result_so_far(self, status=None):
        self.out.flush()
        self.err.flush()
        with open(self.out.name, "rb") as f:
            stdout = f.read()
        with open(self.err.name, "rb") as f:
            stderr = f.read()
        return Result(status, stdout, stderr, read_log(self.logfile))

    def driver_log(self):
        return read_log(self.logfile)


def clean_stderr(stderr):
    return not any(bad in stderr for bad in BAD_STDERR)


# Colour statistics of a picture: fractions of pixels by kind, within a region.

def _jet_table():
    # OpenCV's JET map is close to these three ramps; good enough to tell its colours from others.
    table = []
    for i in range(256):
        x = i / 255.0
        r = min(max(1.5 - abs(4 * x - 3), 0), 1)
        g = min(max(1.5 - abs(4 * x - 2), 0), 1)
        b = min(max(1.5 - abs(4 * x - 1), 0), 1)
        table.append((int(r * 255), int(g * 255), int(b * 255)))
    return table


JET = _jet_table()


def is_jet(r, g, b):
    # Saturated: one channel near zero, another high; and near some entry of the map.
    if max(r, g, b) < 100 or min(r, g, b) > 60:
        return False
    return any(abs(r - jr) + abs(g - jg) + abs(b - jb) < 90 for jr, jg, jb in JET[::4])


def pixels(width, height, rgb, region=None):
    x0, y0, x1, y1 = region or (0, 0, width, height)
    for y in range(y0, y1):
        row = y * width * 3
        for x in range(x0, x1):
            i = row + x * 3
            yield rgb[i], rgb[i + 1], rgb[i + 2]


def fraction(width, height, rgb, test, region=None, step=1):
    total = hits = 0
    for n, (r, g, b) in enumerate(pixels(width, height, rgb, region)):
        if n % step:
            continue
        total += 1
        hits += 1 if test(r, g, b) else 0
    return hits / total if total else 0.0
