"""The window layer, through render-baseline under Xvfb: every way to end a run ends it cleanly, the
window stays one window, and the mouse turns and zooms the view."""

import os
import re
import subprocess
import time
import unittest

import harness
import xvfb

NAME = "Point Cloud"
BAD_STDERR = (b"X Error", b"BadWindow", b"BadDrawable")
PASSES_LINE = re.compile(rb"\Apasses (\d+) seconds (\d+\.\d+)\n\Z")
# Small, so that passes are quick even in a sanitizer build; one still frame, quick to read.
SIZE = ("--size", "320x240", "--frames", "1")


class Run(xvfb.Program):
    """render-baseline on the display."""

    def __init__(self, display, *args):
        super().__init__(display, [harness.RENDER_BASELINE, *SIZE, *args], display.env({}))

    def wait_window(self, settle=1.0):
        """The window's id once it has shown up and some passes have gone by."""
        super().wait_window(NAME, 60)
        time.sleep(settle)
        return self.window

    def shot(self, name):
        return super().shot(name + ".ppm")

    def finish(self, timeout=60):
        """Waits for the end; returns (status, stdout, stderr)."""
        return (self.wait_end(timeout), *self.output())


def windows_named(display, name):
    result = subprocess.run([xvfb.XWIN, "list", name], env=display.env({}), stdout=subprocess.PIPE, check=True)
    return [int(w) for w in result.stdout.split()]


def sphere_pixels(width, height, rgb):
    # The virtual camera's sphere is red; nothing else in its scene is.
    return sum(1 for i in range(0, width * height * 3, 3) if harness.is_red(rgb[i], rgb[i + 1], rgb[i + 2]))


def changed_fraction(a, b):
    (w, h, x), (w2, h2, y) = a, b
    if (w, h) != (w2, h2):
        return 1.0
    return sum(1 for i in range(0, len(x), 3) if x[i:i + 3] != y[i:i + 3]) / (w * h)


class WindowLayerTest(xvfb.DisplayTestCase):
    def assertEndedCleanly(self, status, stdout, stderr):
        self.assertEqual(status, 0, stderr[-3000:])
        self.assertRegex(stdout, PASSES_LINE)
        for bad in BAD_STDERR:
            self.assertNotIn(bad, stderr)

    def test_each_way_to_end_stops_the_loop(self):
        # --idle K: passes that draw nothing new, alone (before the cloud is ever shown) or between
        # drawing passes.
        cases = [
            ("key", "q", ()),
            ("key", "Q", ()),
            ("key", "e", ()),
            ("key", "E", ()),
            ("close", None, ()),
            ("key", "q", ("--idle", "1000000")),
            ("close", None, ("--idle", "1000000")),
            ("key", "E", ("--idle", "2")),
            ("close", None, ("--idle", "2")),
        ]
        for way, key, args in cases:
            with self.subTest(way=way, key=key, args=args), Run(self.display, *args) as run:
                window = run.wait_window()
                if way == "key":
                    xvfb.send_key(self.display, window, key)
                else:
                    xvfb.request_close(self.display, window)
                # Without a limit the run only ends through the window.
                status, stdout, stderr = run.finish(timeout=30)
                self.assertEndedCleanly(status, stdout, stderr)
                self.assertGreater(int(PASSES_LINE.match(stdout).group(1)), 1)

    def test_window_stays_one_window(self):
        with Run(self.display, "--size", "160x120") as run:
            first = run.wait_window(settle=0)
            time.sleep(3)
            self.assertEqual(windows_named(self.display, NAME), [first])
            xvfb.send_key(self.display, first, "q")
            status, stdout, stderr = run.finish()
            self.assertEndedCleanly(status, stdout, stderr)
            self.assertGreaterEqual(int(PASSES_LINE.match(stdout).group(1)), 20)

    def test_left_drag_turns_the_view(self):
        with Run(self.display) as run:
            run.wait_window()
            before = run.shot("before")
            # The scene is the same every pass, so the picture holds still until the mouse moves it.
            self.assertEqual(changed_fraction(before, run.shot("again")), 0.0)
            w, h, _ = before
            xvfb.drag(self.display, run.window, w // 2 - 100, h // 2, w // 2 + 100, h // 2 + 40)
            time.sleep(1)
            self.assertGreater(changed_fraction(before, run.shot("after")), 0.05)
            xvfb.request_close(self.display, run.window)
            self.assertEndedCleanly(*run.finish())

    def test_wheel_zooms(self):
        with Run(self.display) as run:
            run.wait_window()
            start = sphere_pixels(*run.shot("start"))
            self.assertGreater(start, 1000)
            xvfb.wheel(self.display, run.window, True, 3)
            time.sleep(1)
            closer = sphere_pixels(*run.shot("closer"))
            xvfb.wheel(self.display, run.window, False, 6)
            time.sleep(1)
            farther = sphere_pixels(*run.shot("farther"))
            self.assertGreater(closer, start * 1.3)
            self.assertLess(farther, start / 1.3)
            xvfb.send_key(self.display, run.window, "e")
            self.assertEndedCleanly(*run.finish())

    def test_limits_end_the_run_by_itself(self):
        for args, passes in [(("--passes", "5"), 5), (("--passes", "12", "--idle", "3"), 12), (("--seconds", "1"), None),
                             (("--frames", "3", "--passes", "7"), 7)]:
            with self.subTest(args=args), Run(self.display, *args) as run:
                status, stdout, stderr = run.finish()
                self.assertEndedCleanly(status, stdout, stderr)
                match = PASSES_LINE.match(stdout)
                if passes is not None:
                    self.assertEqual(int(match.group(1)), passes)
                else:
                    self.assertGreaterEqual(float(match.group(2)), 1.0)

    def test_without_a_display_it_fails_with_a_message(self):
        unreachable = dict(os.environ, DISPLAY=":65000")
        unset = dict(os.environ)
        unset.pop("DISPLAY", None)
        for name, env in [("unset", unset), ("unreachable", unreachable)]:
            with self.subTest(display=name):
                p = subprocess.run([harness.RENDER_BASELINE, "--passes", "1"], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stdout, b"")
                self.assertIn(b"display", p.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
