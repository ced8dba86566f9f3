"""The live point cloud: what the window shows, the ways to end a run, and cameras that misbehave."""

import time
import unittest

import harness
import xvfb

DEPTH_ONLY = dict(color="none")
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
            r = self.end_cleanly(s)
        self.assertEqual(r.stdout, harness.VIDEO_MODE_VGA + NO_COLOUR_MESSAGE, r)
        self.assertEqual(r.log[-4:], harness.END_DEPTH_ONLY, r)

    def test_each_way_to_end(self):
        for how in ("q", "Q", "e", "E", "close"):
            with self.subTest(how):
                with harness.Session(self.display) as s:
                    s.wait_window()
                    s.wait_picture(harness.colour_camera_scene)
                    r = self.end_cleanly(s, how)
                # Nothing after the video-mode line, and everything released in order.
                self.assertEqual(r.stdout, harness.VIDEO_MODE_VGA, r)
                self.assertEqual(r.log[-6:], harness.END_WITH_COLOUR, r)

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
