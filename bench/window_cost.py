#!/usr/bin/env python3
# What the recorder's window costs as a user feels it: the built `hask` of each --build folder run
# in window mode at 1260 x 700 on a private X server (openbox as its window manager), with its own
# home, in a network namespace of its own, fed a speech-like recording or a 300 Hz tone through
# PENNFOLD_AUDIO_FILE and armed over the remote-control port, or left disarmed on silence with no
# pointer over it. For each case it reports the process's CPU (cores), its CPU per drawn frame, the
# frames drawn a second and how many sets of software-renderer threads the process holds; then the
# frame of bench_view as the anchor (its whole-process CPU per frame where the bench counts it).
#
#   python3 bench/window_cost.py --build build [--build /other/build] [--seconds 10] [--cpus 0,1]
#
# Frames are counted from the recorder's own performance lines (every ten seconds on the standard
# error stream): the frames drawn where the line says so, else its frame rate (every frame of a
# build that does not say is drawn). CPU is read from /proc over the same ten seconds.
import argparse
import json
import math
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

import own_network

RATE = 48000
WIDTH, HEIGHT = 1260, 700
PORT = 9120  # the recorder's port, inside this namespace only
EXTRA_ENV = []  # NAME=VALUE pairs for the recorder's environment (--env)
CLK_TCK = os.sysconf("SC_CLK_TCK")


# --- the namespace --------------------------------------------------------------------------------

# --- the recordings -------------------------------------------------------------------------------

def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, int(v * 32767)))) for v in samples))


def resonate(x, freq, bw, state):
    # A two-pole resonator (one formant) at freq with bandwidth bw, unit gain at its peak.
    r = math.exp(-math.pi * bw / RATE)
    a1, a2 = 2 * r * math.cos(2 * math.pi * freq / RATE), -r * r
    y = (1 - r) * x + a1 * state[0] + a2 * state[1]
    state[1], state[0] = state[0], y
    return y


def speech(seconds, seed=7):
    """Speech-like sound: syllables of a pitched, formant-filtered pulse train with fricatives between
    them and pauses between phrases; pitch, vowels and loudness keep changing, so its spectrum does."""
    rng = random.Random(seed)
    vowels = [(730, 1090, 2440), (270, 2290, 3010), (300, 870, 2240), (530, 1840, 2480), (570, 840, 2410),
              (660, 1720, 2410), (440, 1020, 2240), (490, 1350, 1690)]
    out = []
    phase = 0.0
    states = [[0.0, 0.0] for _ in range(3)]
    hiss = [0.0, 0.0]
    t = 0
    total = int(seconds * RATE)
    while t < total:
        # A phrase of 4 to 9 syllables, then a pause.
        for _ in range(rng.randint(4, 9)):
            f0 = rng.uniform(95, 210)
            glide = rng.uniform(-0.4, 0.4)
            formants = rng.choice(vowels)
            n_voiced = int(rng.uniform(0.09, 0.22) * RATE)
            n_fric = int(rng.uniform(0.0, 0.08) * RATE) if rng.random() < 0.5 else 0
            loud = rng.uniform(0.25, 0.55)
            fric_centre = rng.uniform(2500, 6500)
            for i in range(n_fric):
                env = math.sin(math.pi * i / n_fric)
                v = resonate(rng.uniform(-1, 1), fric_centre, 1800, hiss) * 2.5
                out.append(0.12 * env * v)
            for i in range(n_voiced):
                f = f0 * (1 + glide * i / n_voiced)
                phase += f / RATE
                pulse = 1.0 if phase >= 1.0 else 0.0
                phase -= math.floor(phase)
                src = pulse + 0.02 * rng.uniform(-1, 1)
                v = sum(resonate(src, fm, 60 + fm * 0.06, st) / (k + 1) for k, (fm, st) in enumerate(zip(formants, states)))
                env = math.sin(math.pi * i / n_voiced) ** 0.5
                out.append(loud * env * v * 6)
            gap = int(rng.uniform(0.02, 0.07) * RATE)
            out.extend(0.0005 * rng.uniform(-1, 1) for _ in range(gap))
        out.extend(0.0005 * rng.uniform(-1, 1) for _ in range(int(rng.uniform(0.25, 0.6) * RATE)))
        t = len(out)
    peak = max(abs(v) for v in out) or 1
    return [v * 0.45 / peak for v in out[:total]]


def tone(seconds, freq=300.0):
    return [0.3 * math.sin(2 * math.pi * freq * i / RATE) for i in range(int(seconds * RATE))]


# --- the port -------------------------------------------------------------------------------------

def osc_string(text):
    b = text.encode() + b"\0"
    return b + b"\0" * (-len(b) % 4)


def ask(fn, args="{}", timeout=5.0):
    """One call on the recorder's port; its answer's JSON text, or None."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.5)
    end = time.monotonic() + timeout
    try:
        while time.monotonic() < end:
            try:
                s.sendto(osc_string("/pennfold/hask/fn/" + fn) + osc_string(",s") + osc_string(args),
                         ("127.0.0.1", PORT))
                data = s.recv(65536)
            except (socket.timeout, ConnectionRefusedError):
                time.sleep(0.1)
                continue
            parts, at = [], 0
            while at < len(data) and len(parts) < 4:
                z = data.index(b"\0", at)
                parts.append(data[at:z].decode(errors="replace"))
                at = (z + 4) & ~3
            if len(parts) >= 4:
                return parts[3]
        return None
    finally:
        s.close()


# --- a run ----------------------------------------------------------------------------------------

def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime of every thread, in clock ticks


def renderer_threads(pid):
    names = []
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                names.append(f.read().strip())
        except OSError:
            pass
    rast = [n for n in names if n.startswith("llvmpipe-")]
    return len(rast), sum(1 for n in rast if n == "llvmpipe-0"), len(names)


PERF = re.compile(r"perf: audio .*?\+ [\d.]+ ms idle, ([\d.]+) fps(?: \((\d+) drawn\))?")


class Run:
    def __init__(self, build, wav, display, cpus):
        self.root = tempfile.mkdtemp(prefix="window-cost-")
        home = os.path.join(self.root, "home")
        config = os.path.join(self.root, "config")
        for d in (home, config + "/PennFold", self.root + "/state", self.root + "/cache", self.root + "/run"):
            os.makedirs(d, mode=0o700, exist_ok=True)
        with open(config + "/PennFold/hask.ini", "w") as f:
            f.write(os.environ.get("WINDOW_COST_INI", "") + "first_done = 1\nwin_x = 100\nwin_y = 60\nwin_w = %d\nwin_h = %d\n" % (WIDTH, HEIGHT))
        env = {"HOME": home, "XDG_CONFIG_HOME": config, "XDG_STATE_HOME": self.root + "/state",
               "XDG_CACHE_HOME": self.root + "/cache", "XDG_RUNTIME_DIR": self.root + "/run",
               "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "DISPLAY": display, "PENNFOLD_AUDIO_FILE": wav}
        for name in ("GLIBC_TUNABLES", "LP_NUM_THREADS"):
            if os.environ.get(name):
                env[name] = os.environ[name]
        for pair in EXTRA_ENV:
            name, _, value = pair.partition("=")
            env[name] = value
        argv = [os.path.join(build, "hask")]
        if cpus:
            argv = ["taskset", "-c", cpus] + argv
        self.lines = []  # (monotonic seconds, process CPU ticks, line)
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True, errors="replace")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stderr:
            try:
                ticks = cpu_ticks(self.proc.pid)
            except OSError:
                ticks = 0
            with self.lock:
                self.lines.append((time.monotonic(), ticks, line.rstrip("\n")))

    def perf_lines(self):
        with self.lock:
            return [(t, c, m) for t, c, line in self.lines for m in [PERF.search(line)] if m]

    def wait_perf(self, count, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end and self.proc.poll() is None:
            if len(self.perf_lines()) >= count:
                return True
            time.sleep(0.05)
        return False

    def end(self):
        if self.proc.poll() is None:
            ask("app.quit", "{}", 3.0)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def measure(build, wav, armed, display, cpus, windows):
    run = Run(build, wav, display, cpus)
    try:
        if ask("state", "{}", 20.0) is None:
            return {"error": "no answer on the port"}
        if armed:
            answer = ask("record", '{"confirm":true}')
            if not answer or '"ok":true' not in answer.replace(" ", ""):
                return {"error": "could not arm: %s" % answer}
        # The first line after arming covers a period partly before it: the next ones count.
        have = len(run.perf_lines())
        if not run.wait_perf(have + 1 + windows, 12 * (windows + 2)):
            return {"error": "no performance lines: " + "\n".join(l for _, _, l in run.lines[-5:])}
        lines = run.perf_lines()[have:have + 1 + windows]
        (t0, c0, _), (t1, c1, _) = lines[0], lines[-1]
        frames = 0.0
        for i in range(1, len(lines)):
            m = lines[i][2]
            span = lines[i][0] - lines[i - 1][0]
            frames += float(m.group(2)) if m.group(2) is not None else float(m.group(1)) * span
        cpu_s = (c1 - c0) / CLK_TCK
        wall = t1 - t0
        total, sets, threads = renderer_threads(run.proc.pid)
        state = ask("state", "{}")
        armed_now = bool(state) and '"armed":true' in state.replace(" ", "")
        with run.lock:
            sections = [l for _, _, l in run.lines if "perf: main ms/frame" in l]
        return {"cores": cpu_s / wall, "ms_per_frame": cpu_s * 1000 / frames if frames else float("nan"),
                "fps": frames / wall, "renderer_threads": total, "renderer_sets": sets, "threads": threads,
                "armed": armed_now, "seconds": wall, "sections": sections[-1] if sections else ""}
    finally:
        run.end()


def bench_anchor(build, cpus):
    exe = os.path.join(build, "bench_view")
    if not os.path.exists(exe):
        return "no bench_view in " + build
    argv = [exe, "--benchmark_filter=BM_MainView(Recording|Walls)1x", "--benchmark_repetitions=3",
            "--benchmark_format=json", "--benchmark_min_time=1"]
    if cpus:
        argv = ["taskset", "-c", cpus] + argv
    r = subprocess.run(argv, capture_output=True, text=True, env=dict(os.environ, DISPLAY=""))
    try:
        rows = json.loads(r.stdout)["benchmarks"]
    except (ValueError, KeyError):
        return "bench_view failed: " + r.stderr[-300:]
    out = []
    for row in rows:
        if row.get("aggregate_name") != "median":
            continue
        proc = row.get("process_cpu_ms_per_frame")
        out.append("  %-34s wall %6.2f ms  process CPU %s ms  main-thread CPU %6.2f ms" % (
            row["run_name"], row["real_time"], "%6.2f" % proc if proc is not None else "  (not counted)",
            row.get("main_cpu_ms_per_frame", row.get("cpu_ms_per_frame", float("nan")))))
    return "\n".join(out)


def start_display(number):
    display = ":%d" % number
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x900x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists("/tmp/.X11-unix/X%d" % number):
            break
        time.sleep(0.05)
    wm = None
    if shutil.which("openbox"):
        wm = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    # The server starts its pointer in the middle of the screen, over the window: it goes to a
    # corner the window does not reach, so the idle case has no pointer over the window.
    for _ in range(20):
        if not shutil.which("xdotool"):
            break
        env = dict(os.environ, DISPLAY=display)
        subprocess.run(["xdotool", "mousemove", "1599", "899"], env=env, capture_output=True)
        where = subprocess.run(["xdotool", "getmouselocation"], env=env, capture_output=True, text=True).stdout
        if where.startswith("x:1599 y:899"):
            break
        time.sleep(0.1)
    return display, [p for p in (wm, xvfb) if p]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", action="append", required=True, help="a build folder holding hask (repeatable)")
    ap.add_argument("--windows", type=int, default=1, help="ten-second periods measured per case")
    ap.add_argument("--cpus", default="", help="run pinned to these CPUs (taskset -c)")
    ap.add_argument("--display", type=int, default=0, help="X display number (default: a free one in 150-199)")
    ap.add_argument("--cases", default="speech,tone,idle")
    ap.add_argument("--no-anchor", action="store_true")
    ap.add_argument("--sections", action="store_true", help="print each case's last per-section line of the log")
    ap.add_argument("--env", action="append", default=[], help="NAME=VALUE in the recorder's environment (repeatable)")
    a = ap.parse_args()
    EXTRA_ENV.extend(a.env)
    own_network.enter("window_cost", __file__)

    number = a.display
    if not number:
        free = [n for n in range(150, 200) if not os.path.exists("/tmp/.X11-unix/X%d" % n)
                and not os.path.exists("/tmp/.X%d-lock" % n)]
        number = random.choice(free)
    seconds = 12 * (a.windows + 3)
    work = tempfile.mkdtemp(prefix="window-cost-wav-")
    wavs = {"speech": os.path.join(work, "speech.wav"), "tone": os.path.join(work, "tone.wav"),
            "idle": os.path.join(work, "quiet.wav")}
    write_wav(wavs["speech"], speech(seconds))
    write_wav(wavs["tone"], tone(seconds))
    write_wav(wavs["idle"], [0.0] * RATE)
    display, procs = start_display(number)
    try:
        print("window %dx%d on Xvfb %s, %s" % (WIDTH, HEIGHT, display,
                                               "CPUs " + a.cpus if a.cpus else "all CPUs"))
        for build in a.build:
            print("\n%s" % build)
            for case in a.cases.split(","):
                r = measure(build, wavs[case], case != "idle", display, a.cpus, a.windows)
                label = {"speech": "armed, speech", "tone": "armed, 300 Hz tone", "idle": "disarmed, idle"}[case]
                if "error" in r:
                    print("  %-20s %s" % (label, r["error"]))
                    continue
                print("  %-20s %5.2f cores  %6.2f ms CPU/frame  %5.1f fps  renderer threads %d (%d set%s)%s" % (
                    label, r["cores"], r["ms_per_frame"], r["fps"], r["renderer_threads"], r["renderer_sets"],
                    "" if r["renderer_sets"] == 1 else "s", "" if r["armed"] == (case != "idle") else "  ARMED?"))
                if a.sections and r["sections"]:
                    print("    " + r["sections"][r["sections"].find("perf:"):])
            if not a.no_anchor:
                print("  anchor: bench_view (offscreen 1260x700)\n" + bench_anchor(build, a.cpus))
    finally:
        for p in procs:
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
