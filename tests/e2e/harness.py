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
RENDER_BASELINE = os.environ.get("RENDER_BASELINE", str(ROOT / "build" / "bench" / "render-baseline"))

VIDEO_MODE_VGA = b"Depth VideoMode: 640 x 480 @ 30 FPS, Unit is 1mm\n"
# The normal end, as the driver sees it, with the colour path in use and without.
END_WITH_COLOUR = ["stream-stop depth", "stream-destroy depth", "stream-stop color", "stream-destroy color",
                   "device-close", "driver-shutdown"]
END_DEPTH_ONLY = ["stream-stop depth", "stream-destroy depth", "device-close", "driver-shutdown"]


class Result:
    def __init__(self, status, stdout, stderr, log, counts=None):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.log = log
        self.counts = counts or {}  # frames the driver delivered: {"depth-frames": N, "color-frames": N}

    def __repr__(self):
        return "status %r\nstdout %r\nstderr %r\nlog %r\ncounts %r" % (
            self.status, self.stdout, self.stderr[-3000:], self.log, self.counts)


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


def read_counts(path):
    """The VCAM_COUNT file's totals by name; empty when the driver wrote none."""
    counts = {}
    for line in read_log(path):
        name, number = line.split()
        counts[name] = int(number)
    return counts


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


class Session(xvfb.Program):
    """A windowed run: start it, look at and talk to its window, then end it and collect the result."""

    def __init__(self, display, args=(), closed=(), **vcam):
        self.logdir = tempfile.TemporaryDirectory()
        self.logfile = os.path.join(self.logdir.name, "driver.log")
        self.countfile = os.path.join(self.logdir.name, "counts")
        super().__init__(display, [TARVELO, *args], camera_env(display, self.logfile, count=self.countfile, **vcam),
                         closed)

    def __exit__(self, *exc):
        super().__exit__(*exc)
        self.logdir.cleanup()

    def wait_window(self, timeout=60.0):
        return super().wait_window("Point Cloud", timeout)

    def shot(self, name="shot.ppm"):
        return super().shot(name)

    def wait_picture(self, predicate, timeout=60.0):
        """Screenshots until predicate((width, height, rgb)) holds; returns that picture."""
        deadline = time.monotonic() + timeout
        while True:
            picture = self.shot()
            if predicate(picture):
                return picture
            if time.monotonic() > deadline:
                raise AssertionError("the picture never showed what was expected")
            time.sleep(0.3)

    def key(self, key):
        xvfb.send_key(self.display, self.window, key)

    def request_close(self):
        xvfb.request_close(self.display, self.window)

    def end_while_going(self, way, around):
        xvfb.end_while_going(self.display, self.window, way, around)

    def end(self, how="q"):
        """Ends the run by a key ("q", "Q", "e", "E") or "close" (a close request) and returns its result."""
        if how == "close":
            self.request_close()
        else:
            self.key(how)
        return self.finish()

    def finish(self, timeout=60.0):
        """Waits for the program to end by itself and returns its result."""
        return self.result_so_far(self.wait_end(timeout))

    def result_so_far(self, status=None):
        stdout, stderr = self.output()
        return Result(status, stdout, stderr, read_log(self.logfile), read_counts(self.countfile))


def clean_stderr(stderr):
    """The viewer writes nothing to standard error: no X error, no VTK warning, no sanitizer report."""
    return stderr == b""


# Colour statistics of a picture: the share of pixels of each kind within a region, on a grid of
# every third pixel (plenty for areas of a few hundred pixels).

def is_jet_orange(r, g, b):  # the back wall at 3 m in depth colours
    return r > 220 and 90 < g < 190 and b < 50


def is_jet_blue(r, g, b):  # the sphere at 1.1 to 1.9 m in depth colours: blue to cyan
    return r < 60 and g > 60 and b > 200


def is_red(r, g, b):  # the sphere in colour-camera colours
    return r > 170 and g < 70 and b < 70


def is_green(r, g, b):  # the floor in colour-camera colours
    return g > 120 and r < 90 and b < 90


def is_light_grey(r, g, b):  # the checkered wall in colour-camera colours
    return min(r, g, b) > 175 and max(r, g, b) - min(r, g, b) < 12


def is_axis_red(r, g, b):  # the camera's x axis
    return r > 200 and g < 80 and b < 80


def is_axis_green(r, g, b):  # its y axis
    return g > 200 and r < 80 and b < 80


def is_white(r, g, b):
    return min(r, g, b) > 235


def is_black(r, g, b):
    return max(r, g, b) < 40


def share(picture, test, region=(0.0, 0.0, 1.0, 1.0), step=3):
    """Share of the pixels in region (fractions of width and height: x0, y0, x1, y1) that pass test."""
    width, height, rgb = picture
    x0, y0, x1, y1 = (int(region[0] * width), int(region[1] * height), int(region[2] * width),
                      int(region[3] * height))
    total = hits = 0
    for y in range(y0, y1, step):
        row = y * width * 3
        for x in range(x0, x1, step):
            i = row + x * 3
            total += 1
            if test(rgb[i], rgb[i + 1], rgb[i + 2]):
                hits += 1
    return hits / total if total else 0.0


def count(picture, test, region=(0.0, 0.0, 1.0, 1.0)):
    return round(share(picture, test, region, step=1) * _area(picture, region))


def _area(picture, region):
    width, height, _ = picture
    return (int(region[2] * width) - int(region[0] * width)) * (int(region[3] * height) - int(region[1] * height))


def bounds(picture, test):
    """(x0, y0, x1, y1), the smallest box holding every pixel that passes test, or None."""
    width, height, rgb = picture
    xs, ys = [], []
    for y in range(height):
        row = y * width * 3
        for x in range(width):
            i = row + x * 3
            if test(rgb[i], rgb[i + 1], rgb[i + 2]):
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None


LOWER_LEFT = (0.0, 0.85, 0.5, 1.0)  # where the watermark stands


def depth_coloured_scene(picture):
    """The wall and the sphere in JET colours, the white frustum, and the black watermark near the lower-left corner."""
    return (share(picture, is_jet_orange) > 0.05 and share(picture, is_jet_blue) > 0.002
            and count(picture, is_white) >= 15 and count(picture, is_black, LOWER_LEFT) > 100)


def colour_camera_scene(picture):
    """The red sphere, the green floor and the grey wall, and no JET wall."""
    return (share(picture, is_red) > 0.002 and share(picture, is_green) > 0.0005
            and share(picture, is_light_grey) > 0.05 and share(picture, is_jet_orange) < 0.001)


def no_jet(picture):
    """Neither the wall nor the sphere in depth colours."""
    return share(picture, is_jet_orange) < 0.001 and share(picture, is_jet_blue) < 0.001


def nothing_drawn(picture):
    """No cloud and no watermark: no grey wall (the white frustum's lines are well under 2 %), no depth
    colours, nothing black near the lower-left corner. The camera's red and green axes are there either way."""
    return share(picture, is_light_grey) < 0.02 and no_jet(picture) and count(picture, is_black, LOWER_LEFT) == 0
