"""The colour path: a cloud coloured by the registered colour camera where the device allows it, and
depth colouring with the reason printed where it does not."""

import time
import unittest

import harness
import xvfb

VGA = harness.VIDEO_MODE_VGA

# name, vcam settings, stdout, picture, log checks
RUNS = [
    ("no colour sensor", dict(color="none"),
     VGA + b"ERROR: Cannot create color stream on device\n\n", harness.depth_coloured_scene,
     dict(absent=["stream-create color", "registration depth-to-color"], tail=harness.END_DEPTH_ONLY)),
    ("registration unsupported", dict(registration="unsupported"),
     VGA + b"ERROR: ImageRegistration mode is not supported\n\n", harness.depth_coloured_scene,
     dict(present=["stream-create color"], absent=["registration depth-to-color", "stream-start color"],
          tail=["stream-stop depth", "stream-destroy depth", "stream-destroy color", "device-close",
                "driver-shutdown"])),
    ("registration refused", dict(registration="refused"),
     VGA + b"ERROR: Failed to set imageRegistration mode\n\n", harness.depth_coloured_scene,
     dict(present=["stream-create color", "registration depth-to-color"], absent=["stream-start color"],
          tail=["stream-stop depth", "stream-destroy depth", "stream-destroy color", "device-close",
                "driver-shutdown"])),
    ("colour path in use", dict(),
     VGA, harness.colour_camera_scene,
     dict(present=["registration depth-to-color", "stream-start color"], tail=harness.END_WITH_COLOUR)),
    ("colour frames smaller than depth", dict(color="320x240@30:rgb888"),
     VGA, harness.colour_camera_scene, dict(tail=harness.END_WITH_COLOUR)),
    ("colour frames larger than depth", dict(depth="320x240@30:1mm", color="640x480@30:rgb888"),
     b"Depth VideoMode: 320 x 240 @ 30 FPS, Unit is 1mm\n", harness.colour_camera_scene,
     dict(tail=harness.END_WITH_COLOUR)),
    ("colour camera in YUV", dict(color="640x480@30:yuv422"),
     VGA, harness.colour_camera_scene, dict(tail=harness.END_WITH_COLOUR)),
    ("colour camera in YUV of another size", dict(color="320x240@30:yuv422"),
     VGA, harness.colour_camera_scene, dict(tail=harness.END_WITH_COLOUR)),
]


def colour_camera_without_jet(picture):
    return harness.colour_camera_scene(picture) and harness.no_jet(picture)


def more_than_10(frames):
    return frames > 10


def exactly_10(frames):
    return frames == 10


# Runs whose picture stays the same from well into the run: name, vcam settings, how it ends, what every
# picture shows, check of the colour frames delivered.
STEADY = [
    ("every colour frame short", dict(color_glitch="short@1"), "q", harness.nothing_drawn, more_than_10),
    ("every colour frame with padded rows", dict(color_glitch="stride@1"), "q", harness.nothing_drawn, more_than_10),
    ("every colour frame zero wide", dict(color_glitch="zero@1"), "close", harness.nothing_drawn, more_than_10),
    ("every colour frame in a depth format", dict(color_glitch="format@1"), "q", harness.nothing_drawn,
     more_than_10),
    ("colour sensor offering only YUV422", dict(color="640x480@30:yuv422", color_modes="configured"), "close",
     harness.nothing_drawn, more_than_10),
    ("colour stalls after 10 frames", dict(color_stop_after=10), "q", colour_camera_without_jet, exactly_10),
]


class ColourPath(xvfb.DisplayTestCase):
    def test_runs(self):
        for name, vcam, stdout, picture, log in RUNS:
            with self.subTest(name):
                with harness.Session(self.display, **vcam) as s:
                    s.wait_window()
                    s.wait_picture(picture)
                    s.key("q")
                    r = s.finish()
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.stdout, stdout, r)
                self.assertTrue(harness.clean_stderr(r.stderr), r)
                for line in log.get("present", []):
                    self.assertIn(line, r.log, r)
                for line in log.get("absent", []):
                    self.assertNotIn(line, r.log, r)
                self.assertEqual(r.log[-len(log["tail"]):], log["tail"], r)

    def test_steady_pictures(self):
        for name, vcam, end, picture, colour_frames in STEADY:
            with self.subTest(name):
                with harness.Session(self.display, **vcam) as s:
                    s.wait_window()
                    time.sleep(1.5)  # well past the tenth colour frame at 30 per second
                    for i in range(5):
                        if i:
                            time.sleep(0.3)
                        self.assertTrue(picture(s.shot()), "picture %d" % i)
                    r = s.end(end)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.stdout, VGA, r)
                self.assertTrue(harness.clean_stderr(r.stderr), r)
                self.assertIn("stream-start color", r.log, r)
                self.assertEqual(r.log[-len(harness.END_WITH_COLOUR):], harness.END_WITH_COLOUR, r)
                # Depth went on all along; colour frames came (or stopped) as set.
                self.assertGreater(r.counts["depth-frames"], 10, r)
                self.assertTrue(colour_frames(r.counts["color-frames"]), r)

    def test_colour_stream_refusing_to_start(self):
        r = harness.run_to_end(self.display, refuse="color-start")
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.stdout, VGA + b"ERROR: Cannot start color stream on device\n\n", r)
        # The colour stream, then the running depth stream, destroyed; the device closed; OpenNI2 not
        # shut down.
        self.assertEqual(r.log, ["device-open", "stream-create depth", "mirroring depth off", "stream-create color",
                                 "mirroring color off", "registration depth-to-color", "stream-start depth",
                                 "stream-start color", "stream-destroy color", "stream-stop depth",
                                 "stream-destroy depth", "device-close"], r)


if __name__ == "__main__":
    unittest.main()
