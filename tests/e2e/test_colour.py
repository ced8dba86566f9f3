"""The colour path: a cloud coloured by the registered colour camera where the device allows it, and
depth colouring with the reason printed where it does not."""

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
