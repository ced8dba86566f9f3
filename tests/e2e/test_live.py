"""The live point cloud: what the window shows, the ways to end a run, and cameras that misbehave."""

import math
import time
import unittest

import harness
import xvfb

DEPTH_ONLY = dict(color="none")
# Quick passes, so that repeated runs stay short in a sanitizer build too.
SMALL = dict(depth="320x240@30:1mm", color="320x240@30:rgb888")
NO_COLOUR_MESSAGE = b"ERROR: Cannot create color stream on device\n\n"


class Live(xvfb.DisplayTestCase):
    def end_cleanly(self, session, how="q"):
        r = session.end(how)
        self.assertEqual(r.status, 0, r)
        self.assertTrue(harness.clean_stderr(r.stderr), r)
        return r

    def test_window_shows_the_depth_coloured_scene(self):
        with harness.Session(self.display, **DEPTH_ONLY) as s:
            s.wait_window()
            s.wait_picture(harness.depth_coloured_scene)
            # Written as it happens, not when the run ends.
            self.assertEqual(s.output()[0], harness.VIDEO_MODE_VGA + NO_COLOUR_MESSAGE)
            r = self.end_cleanly(s)
        self.assertEqual(r.stdout, harness.VIDEO_MODE_VGA + NO_COLOUR_MESSAGE, r)
        self.assertEqual(r.log[-4:], harness.END_DEPTH_ONLY, r)

    def test_each_way_to_end(self):
        for how in ("q", "Q", "e", "E", "close"):
            with self.subTest(how):
                with harness.Session(self.display) as s:
                    s.wait_window()
                    s.wait_picture(harness.colour_camera_scene)
                    self.assertEqual(s.output()[0], harness.VIDEO_MODE_VGA)
                    r = self.end_cleanly(s, how)
                # Nothing after the video-mode line, and everything released in order.
                self.assertEqual(r.stdout, harness.VIDEO_MODE_VGA, r)
                self.assertEqual(r.log[-6:], harness.END_WITH_COLOUR, r)

    def test_ending_while_the_hand_keeps_going(self):
        # The window goes at once, with the hand's events still queued for it. A fault that shows in
        # one run of five slips through fifteen runs with a chance of 4 %.
        cases = [("q", "move"), ("e", "move"), ("close", "move"), ("close", "drag"), ("q", "wheel")]
        for way, around in cases:
            for attempt in range(15):
                with self.subTest(way=way, around=around, attempt=attempt):
                    with harness.Session(self.display, **SMALL) as s:
                        s.wait_window()
                        s.wait_picture(harness.colour_camera_scene)
                        s.end_while_going(way, around)
                        r = s.finish()
                    self.assertEqual(r.status, 0, r)
                    self.assertTrue(harness.clean_stderr(r.stderr), r)
                    self.assertEqual(r.log[-6:], harness.END_WITH_COLOUR, r)

    def test_camera_widgets_before_the_first_frame(self):
        # A camera that never delivers: the view fits the axes and the frustum alone. The frustum's
        # far end is tan(h/2) / tan(v/2) as wide as it is tall.
        for fov in ((1.0226, 0.7966), (0.7966, 1.0226), (1.2, 0.6)):
            with self.subTest(fov=fov):
                with harness.Session(self.display, stop_after=0, fov="%s,%s" % fov, **DEPTH_ONLY) as s:
                    s.wait_window()
                    picture = s.wait_picture(lambda p: harness.count(p, harness.is_axis_red) > 300)
                    self.assertGreater(harness.count(picture, harness.is_axis_green), 300)
                    x0, y0, x1, y1 = harness.bounds(picture, harness.is_white)
                    expected = math.tan(fov[0] / 2) / math.tan(fov[1] / 2)
                    self.assertAlmostEqual((x1 - x0 + 1) / (y1 - y0 + 1), expected, delta=0.03 * expected)
                    self.end_cleanly(s)

    def test_first_frame_that_comes_late_is_in_view(self):
        # The window is up before the first frame; the first cloud still gets the whole scene's view.
        for fps in (1, 5):
            for colour in (False, True):
                with self.subTest(fps=fps, colour=colour):
                    mode = "640x480@%d:" % fps
                    vcam = dict(depth=mode + "1mm", color=mode + "rgb888" if colour else "none")
                    with harness.Session(self.display, **vcam) as s:
                        s.wait_window()
                        s.wait_picture(harness.colour_camera_scene if colour else harness.depth_coloured_scene)
                        self.end_cleanly(s)

    def test_the_view_stays_where_the_user_turned_it(self):
        with harness.Session(self.display, depth="640x480@5:1mm", **DEPTH_ONLY) as s:
            s.wait_window()
            before = harness.bounds(s.wait_picture(harness.depth_coloured_scene), harness.is_jet_orange)
            w, h, _ = s.shot()
            xvfb.drag(self.display, s.window, w // 2 - 100, h // 2, w // 2 + 60, h // 2 + 40)
            time.sleep(1.5)  # several frames drawn since
            turned = harness.bounds(s.shot(), harness.is_jet_orange)
            time.sleep(1.5)
            later = harness.bounds(s.shot(), harness.is_jet_orange)
            self.assertGreater(max(abs(a - b) for a, b in zip(before, turned)), 20, (before, turned))
            self.assertLessEqual(max(abs(a - b) for a, b in zip(turned, later)), 2, (turned, later))
            self.end_cleanly(s)

    def test_depth_frames_that_are_never_usable_are_never_drawn(self):
        for kind in ("short", "stride", "zero", "format"):
            with self.subTest(kind):
                with harness.Session(self.display, glitch="%s@1" % kind, **DEPTH_ONLY) as s:
                    s.wait_window()
                    for _ in range(3):
                        time.sleep(0.5)
                        self.assertTrue(harness.nothing_drawn(s.shot()))
                    self.end_cleanly(s)

    def test_camera_that_stops_delivering_can_still_be_closed(self):
        for name, vcam in (("colour path", dict(stop_after=10)), ("depth only", dict(stop_after=10, **DEPTH_ONLY))):
            with self.subTest(name):
                with harness.Session(self.display, **vcam) as s:
                    s.wait_window()
                    time.sleep(1.5)  # well past the tenth frame at 30 per second
                    r = self.end_cleanly(s, "Q")
                self.assertIn("stream-stop depth", r.log, r)

    def test_malformed_frames_are_skipped(self):
        for kind in ("short", "stride", "zero", "format"):
            with self.subTest(kind):
                with harness.Session(self.display, glitch="%s@2" % kind, **DEPTH_ONLY) as s:
                    s.wait_window()
                    # Good frames still draw, pass after pass.
                    s.wait_picture(harness.depth_coloured_scene)
                    time.sleep(1.0)
                    s.wait_picture(harness.depth_coloured_scene)
                    self.end_cleanly(s)

    def test_unusual_frame_sizes_run_and_close(self):
        cases = [
            ("42 wide, font size 0", dict(depth="42x30@30:1mm", color="42x30@30:rgb888")),
            ("zero-width frames only", dict(glitch="zero@1", **DEPTH_ONLY)),
            ("zero-width frames only, colour path", dict(glitch="zero@1")),
        ]
        for name, vcam in cases:
            with self.subTest(name):
                with harness.Session(self.display, **vcam) as s:
                    s.wait_window()
                    time.sleep(1.0)
                    r = self.end_cleanly(s)
                self.assertIn("device-close", r.log, r)


if __name__ == "__main__":
    unittest.main()
