"""Runs the built viewer (or render-baseline) under Xvfb with the pass counter preloaded, and reads its
figures from outside: drawing passes, depth frames and time in the steps it hooks
(bench/pass-counter.cpp), CPU time, page faults and memory (/proc), peak resident memory (wait4).
Shared by scripts/bench-viewer and scripts/soak."""

import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = ROOT / "build"
TARVELO = BUILD / "tarvelo"
BASELINE = BUILD / "bench" / "render-baseline"
COUNTER_LIB = BUILD / "bench" / "libpass-counter.so"
NO_MALLOPT_LIB = BUILD / "bench" / "libno-mallopt.so"
CORE_BENCH = BUILD / "bench" / "core-bench"
STAGE = BUILD / "stage" / "camera"
XWIN = BUILD / "tests" / "tools" / "xwin"

sys.path.insert(0, str(ROOT / "tests" / "e2e"))
os.environ.setdefault("XWIN", str(XWIN))
import xvfb  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
FIELDS = ("passes", "idle_passes", "first_ns", "last_ns", "depth_reads", "first_index", "last_index", "color_reads",
          "spin_ns", "wait_ns", "read_ns", "color_ns", "widget_ns", "convert_ns")


def ensure_built():
    """Runs scripts/setup when the build is missing, else brings it up to date."""
    if not (BUILD / "CMakeCache.txt").exists():
        subprocess.run([str(ROOT / "scripts" / "setup")], check=True)
    else:
        subprocess.run(["cmake", "--build", str(BUILD), "-j", str(os.cpu_count() or 8)], check=True,
                       stdout=subprocess.DEVNULL)
    for path in (TARVELO, BASELINE, COUNTER_LIB, NO_MALLOPT_LIB, CORE_BENCH, XWIN, STAGE):
        if not path.exists():
            sys.exit("missing %s after the build" % path)


def viewer_command(width, height, fps, camera=None):
    """The viewer on the virtual camera, depth and colour at WxH@fps."""
    mode = "%dx%d@%d" % (width, height, fps)
    env = {"LD_LIBRARY_PATH": str(STAGE) + (":" + os.environ["LD_LIBRARY_PATH"]
                                            if os.environ.get("LD_LIBRARY_PATH") else ""),
           "VCAM_DEPTH": mode + ":1mm", "VCAM_COLOR": mode + ":rgb888"}
    env.update(camera or {})
    return [str(TARVELO)], env


def baseline_command(width, height):
    return [str(BASELINE), "--size", "%dx%d" % (width, height)], {}


def stat_usage(stat):
    """(CPU seconds, minor and major page faults) from the text of a /proc stat file."""
    fields = stat.rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK, int(fields[7]) + int(fields[9])


class Run:
    """One program with a window on display; ended by a close request, as a user ends it."""

    def __init__(self, display, command, env, prefix=(), cpus=None):
        self.display = display
        self.tmp = tempfile.TemporaryDirectory()
        self.counter = os.path.join(self.tmp.name, "counter")
        self.out = open(os.path.join(self.tmp.name, "stdout"), "w+b")
        self.err = open(os.path.join(self.tmp.name, "stderr"), "w+b")
        full = display.env(env)
        full["PASS_COUNTER"] = self.counter
        preload = [str(COUNTER_LIB)] + ([full["LD_PRELOAD"]] if full.get("LD_PRELOAD") else [])
        full["LD_PRELOAD"] = ":".join(preload)
        if cpus:
            full.setdefault("LP_NUM_THREADS", str(len(cpus)))
        self.proc = subprocess.Popen([*prefix, *command], env=full, stdin=subprocess.DEVNULL, stdout=self.out,
                                     stderr=self.err,
                                     preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None)
        self.status = None
        self.maxrss_kb = None

    def alive(self):
        """Without reaping the process, so that close() still gets its resource usage."""
        if self.status is not None:
            return False
        return os.waitid(os.P_PID, self.proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None

    def counters(self):
        try:
            with open(self.counter, "rb") as f:
                data = f.read(8 * len(FIELDS))
        except FileNotFoundError:
            data = b""
        if len(data) < 8 * len(FIELDS):
            return dict.fromkeys(FIELDS, 0)
        return dict(zip(FIELDS, struct.unpack("<%dq" % len(FIELDS), data)))

    def wait_passes(self, passes, timeout):
        """Waits until at least `passes` drawing passes are done; False on time-out or exit."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if not self.alive():
                return False
            if self.counters()["passes"] >= passes:
                return True
            time.sleep(0.05)
        return False

    def usage(self):
        """(CPU seconds, page faults) of the whole process, and the same of the virtual camera's
        producer threads (vcam-depth, vcam-color)."""
        with open("/proc/%d/stat" % self.proc.pid) as f:
            total = stat_usage(f.read())
        camera = (0.0, 0)
        task_dir = "/proc/%d/task" % self.proc.pid
        for tid in os.listdir(task_dir):
            try:
                with open("%s/%s/comm" % (task_dir, tid)) as f:
                    if not f.read().startswith("vcam-"):
                        continue
                with open("%s/%s/stat" % (task_dir, tid)) as f:
                    cpu, faults = stat_usage(f.read())
                camera = (camera[0] + cpu, camera[1] + faults)
            except FileNotFoundError:
                pass
        return total, camera

    def camera_threads(self):
        task_dir = "/proc/%d/task" % self.proc.pid
        found = []
        for tid in os.listdir(task_dir):
            try:
                with open("%s/%s/comm" % (task_dir, tid)) as f:
                    if f.read().startswith("vcam-"):
                        found.append(int(tid))
            except FileNotFoundError:
                pass
        return found

    def pin_camera(self, cpus):
        """Moves the virtual camera's threads onto cpus, away from the viewer's."""
        for tid in self.camera_threads():
            os.sched_setaffinity(tid, cpus)

    def rss_kb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def snapshot(self):
        total, camera = self.usage()
        return {"counters": self.counters(), "cpu": total[0], "camera_cpu": camera[0], "faults": total[1],
                "camera_faults": camera[1], "rss_kb": self.rss_kb()}

    def close(self, timeout=120):
        """Asks the window to close and waits; returns the exit status (peak memory in maxrss_kb)."""
        if self.status is not None:
            return self.status
        if self.alive():
            window = xvfb.find_window(self.display, "Point Cloud", timeout=30)
            if window is not None:
                try:
                    xvfb.request_close(self.display, window)
                except RuntimeError:
                    pass
        end = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid != 0:
                self.status = os.waitstatus_to_exitcode(status)
                self.proc.returncode = self.status
                self.maxrss_kb = usage.ru_maxrss
                return self.status
            if time.monotonic() > end:
                self.proc.kill()
                end = time.monotonic() + 30
            time.sleep(0.05)

    def output(self):
        self.out.seek(0)
        self.err.seek(0)
        return self.out.read().decode(errors="replace"), self.err.read().decode(errors="replace")

    def cleanup(self):
        if self.status is None:
            self.proc.kill()
            self.close()
        self.out.close()
        self.err.close()
        self.tmp.cleanup()
