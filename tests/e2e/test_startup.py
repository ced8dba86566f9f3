"""Start-up of the real program against the virtual camera: standard output byte for byte, the exit
status, and what the driver saw (through its log)."""

import os
import subprocess
import tempfile
import time
import unittest

import harness
import xvfb

# OpenNI2's extended-error text follows the message unchanged, its own line end included.
FATAL = [
    # name, stage, vcam settings, stdout, driver log
    ("initialise failure", harness.NO_DRIVERS, dict(),
     ("After initialization: \tFound no files matching '%s/OpenNI2/Drivers/lib*.so.0'\n\n\n"
      % harness.NO_DRIVERS).encode(),
     []),
    ("no device", harness.STAGE, dict(devices=0),
     b"ERROR: Cannot open device: \tDeviceOpen using default: no devices found\n\n\n",
     []),
    ("no depth sensor", harness.STAGE, dict(depth="none"),
     b"ERROR: Cannot create depth stream on device\n\n",
     ["device-open", "device-close"]),
    ("video mode refused", harness.STAGE, dict(refuse="video-mode"),
     b"ERROR: Cannot read depth video mode\n\n",
     ["device-open", "stream-create depth", "mirroring depth off", "stream-destroy depth", "device-close"]),
    ("depth start refused", harness.STAGE, dict(refuse="depth-start"),
     harness.VIDEO_MODE_VGA + b"ERROR: Cannot start depth stream on device\n\n",
     ["device-open", "stream-create depth", "mirroring depth off", "stream-create color", "mirroring color off",
      "registration depth-to-color", "stream-start depth", "stream-destroy color", "stream-destroy depth",
      "device-close"]),
    ("depth start refused without colour", harness.STAGE, dict(refuse="depth-start", color="none"),
     harness.VIDEO_MODE_VGA + b"ERROR: Cannot create color stream on device\n\n"
     b"ERROR: Cannot start depth stream on device\n\n",
     ["device-open", "stream-create depth", "mirroring depth off", "stream-start depth", "stream-destroy depth",
      "device-close"]),
]


class FatalStartup(xvfb.DisplayTestCase):
    def test_fatal_ends(self):
        # Each prints its message and releases what it made, in reverse order; nothing is stopped and
        # OpenNI2 is not shut down (no driver-shutdown).
        for name, stage, vcam, stdout, log in FATAL:
            with self.subTest(name):
                r = harness.run_to_end(self.display, stage=stage, **vcam)
                self.assertEqual(r.status, 1, r)
                self.assertEqual(r.stdout, stdout, r)
                self.assertEqual(r.log, log, r)
                self.assertTrue(harness.clean_stderr(r.stderr), r)

    def test_without_x_display(self):
        for name, display in (("no DISPLAY", None), ("unreachable DISPLAY", ":4999")):
            with self.subTest(name):
                override = {"DISPLAY": display} if display else None
                r = harness.run_to_end(None, env_override=override)
                self.assertEqual(r.status, 1, r)
                self.assertEqual(r.stdout, b"ERROR: Cannot open X display\n\n", r)
                self.assertEqual(r.log, [], "OpenNI2 must not be touched")


NO_GLX = b"ERROR: X display offers no OpenGL (no GLX extension)\n\n"


class DisplaysWithoutOpenGL(unittest.TestCase):
    def test_refused_before_the_camera_is_touched(self):
        for name, display, stdout in (("GLX switched off", dict(glx=False), NO_GLX),
                                      ("8-bit screen", dict(depth=8), NO_GLX)):
            with self.subTest(name), xvfb.Display(**display) as d:
                r = harness.run_to_end(d)
                self.assertEqual(r.status, 1, r)
                self.assertEqual(r.stdout, stdout, r)
                self.assertEqual(r.log, [], "OpenNI2 must not be touched")
                self.assertTrue(harness.clean_stderr(r.stderr), r)

    def test_16_bit_screen_has_opengl(self):
        with xvfb.Display(depth=16) as d, harness.Session(d) as s:
            s.wait_window()
            s.wait_picture(harness.colour_camera_scene)
            s.key("q")
            r = s.finish()
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, harness.VIDEO_MODE_VGA, r)
        self.assertTrue(harness.clean_stderr(r.stderr), r)


def xprop(display, *args):
    return subprocess.run(["xprop", "-root", *args], env=display.env({}), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=30, check=True).stdout


class ResettingServer(unittest.TestCase):
    def test_another_client_leaving_during_start_up(self):
        # A server that resets when its last client leaves drops the connections made meanwhile, and VTK
        # crashes on one; viz and VTK close and open connections of their own during start-up. A reset
        # clears the root window's properties: set one while a helper client holds the server, let the
        # helper leave while the program opens the (slow) device, and the property must outlive the
        # program's start-up. Nothing of the test's own may be connected meanwhile, or it would hold the
        # server itself.
        for name, command in (("tarvelo", [harness.TARVELO]),
                              ("render-baseline", [harness.RENDER_BASELINE, "--size", "320x240", "--frames", "1"])):
            with self.subTest(name), xvfb.Display(resets=True) as d, tempfile.TemporaryDirectory() as tmp:
                log = os.path.join(tmp, "driver.log")
                helper = subprocess.Popen(["xprop", "-root", "-spy", "_TARVELO_HELPER"], env=d.env({}),
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
                try:
                    helper.stdout.readline()  # connected
                    with xvfb.Program(d, command, harness.camera_env(d, log, open_delay=3000)) as p:
                        def wait(done, what):
                            deadline = time.monotonic() + 60
                            while not done():
                                self.assertIsNone(p.proc.poll(), "ended before %s: %r" % (what, p.output()))
                                self.assertLess(time.monotonic(), deadline, "no %s: %r" % (what, p.output()))
                                time.sleep(0.02)

                        wait(lambda: "device-open" in harness.read_log(log), "device open")
                        xprop(d, "-f", "_TARVELO_MARK", "8s", "-set", "_TARVELO_MARK", "kept")
                        helper.terminate()
                        helper.wait()
                        self.assertEqual(harness.read_log(log), ["device-open"], "the helper left too late")
                        # The display check's, viz's first, and the one VTK makes at the first render
                        # once viz has closed its first: start-up has made its last connection.
                        wait(lambda: d.connections_from(p.proc.pid) >= 3, "connection of the first render")
                        self.assertEqual(xprop(d, "_TARVELO_MARK"), b'_TARVELO_MARK(STRING) = "kept"\n',
                                         "the server reset")
                        p.wait_window("Point Cloud")
                        xvfb.send_key(d, p.window, "q")
                        status = p.wait_end()
                        stdout, stderr = p.output()
                finally:
                    if helper.poll() is None:
                        helper.kill()
                        helper.wait()
                    helper.stdout.close()
                self.assertEqual(status, 0, (stdout, stderr))
                self.assertTrue(harness.clean_stderr(stderr), stderr)
                if name == "tarvelo":
                    self.assertEqual(stdout, harness.VIDEO_MODE_VGA)


class ClosedStandardStreams(xvfb.DisplayTestCase):
    def test_window_appears_and_the_run_ends_normally(self):
        # Otherwise the X connection takes descriptor 1 and the video-mode line goes into it.
        for closed in ((1,), (0, 1, 2)):
            with self.subTest(closed=closed):
                with harness.Session(self.display, closed=closed) as s:
                    s.wait_window()
                    s.key("q")
                    r = s.finish()
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.log[-6:], harness.END_WITH_COLOUR, r)


# name, vcam settings, args, the whole of stdout
RUNNING = [
    ("VGA 1mm", dict(depth="640x480@30:1mm"), (), harness.VIDEO_MODE_VGA),
    ("QVGA 100um", dict(depth="320x240@60:100um", color="320x240@30:rgb888"), (),
     b"Depth VideoMode: 320 x 240 @ 60 FPS, Unit is 100um\n"),
    ("format 102", dict(depth="640x480@30:102"), (), b"Depth VideoMode: 640 x 480 @ 30 FPS, Unit is \n"),
    ("1280 wide", dict(depth="1280x720@30:1mm", color="1280x720@30:rgb888"), (),
     b"Depth VideoMode: 1280 x 720 @ 30 FPS, Unit is 1mm\n"),
    ("arguments ignored", dict(), ("--help", "-v", "extra words"), harness.VIDEO_MODE_VGA),
    ("mirroring refused", dict(refuse="mirroring"), (), harness.VIDEO_MODE_VGA),
    ("field of view not reported", dict(fov="none"), (), harness.VIDEO_MODE_VGA),
]


class RunningStartup(xvfb.DisplayTestCase):
    def test_video_mode_line_then_window(self):
        for name, vcam, args, line in RUNNING:
            with self.subTest(name):
                with harness.Session(self.display, args, **vcam) as s:
                    s.wait_window()
                    s.key("q")
                    r = s.finish()
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.stdout, line, r)
                self.assertTrue(harness.clean_stderr(r.stderr), r)
                self.assertIn("stream-start depth", r.log)


class Binary(unittest.TestCase):
    def test_runtime_search_path_is_origin(self):
        out = subprocess.run(["readelf", "-d", harness.TARVELO], stdout=subprocess.PIPE, check=True).stdout
        paths = [l for l in out.decode().splitlines() if "RPATH" in l or "RUNPATH" in l]
        self.assertEqual(len(paths), 1, paths)
        self.assertTrue(paths[0].rstrip().endswith("[$ORIGIN]"), paths)


if __name__ == "__main__":
    unittest.main()
