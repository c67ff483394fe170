#!/usr/bin/env python3
"""The costs a person feels, before and after, with their anchors measured in the same run.

  python3 bench/user-table.py --before BUILD_A --after BUILD_B [--reps N] [--rows a,b,...]
                              [--json FILE] [--window-script PATH] [--window-args ARGS] [--keep]

BUILD_A and BUILD_B are two CMake Release build folders of hask, each with `hask` and the bench
programs built (HASK_BENCH on, the default). Every row is measured on both builds interleaved
(A B A B ... N times; the build-free anchors beside them in the same loop) and printed as a Markdown
table of medians with their ranges. A figure a build cannot give reads "n/a".

What each row runs:
  window   bench/window_cost.py --build DIR (beside this script; --window-script names another,
           --window-args adds to its arguments) for the armed window, its CPU per
           drawn frame, its frames a second and the walls on speech and on a tone; without that
           script the row says so. Its anchor, bench_view's frame in process CPU, is measured here
           from outside for both builds (the bench's own counters differ between versions).
  pong     exec to the first pong: hask --headless in a fresh home, pinged over UDP every quarter
           millisecond from the moment of the exec, from outside; and the CPU it had spent by then.
  silence  hask --headless armed (remote call "record") on a silent file input: CPU share of one
           core over 10 s from /proc/PID/task/*/schedstat, and the peak RSS (VmHWM). Anchor: sox
           recording silence fed at real time through a pipe, in sox's own 2048-frame reads and
           256 frames at a time (hask's block).
  rack     bench_engine's callback with the default input rack; anchor: the same callback without
           the rack, same build. CPU time a block (the bench thread's), which a busy machine
           disturbs far less than wall time.
  polish   bench_polish's voice polish, CPU µs a block and times real time; anchor: sox highpass +
           compand + equalizer as a process on the same voice-like signal (whole-process CPU).
  files    bench_files listing a folder of 200,000 files (wall time, peak RSS); anchor: `ls -l` on
           the same folder, timed by the same bench.

The bench rows take the bench programs' JSON (--benchmark_format=json). A bench case one build
lacks is built for it from the other build's bench source, compiled with the
lacking build's own flags and linked against its libraries (marked "†" in the table); if that fails,
the figure is n/a. Everything that starts hask runs in a network namespace this script makes (with
its loopback up) and with its own temporary HOME and XDG folders; every process started is ended.

Needs: python3 (standard library only), util-linux `unshare` (or root), and sox for the anchors
(Debian package "sox"; scripts/setup does not install it); an anchor without sox prints n/a.
The figures move with the machine's load: the load average is printed above the table.
"""

# [SECTION] Index
#   [SECTION] Namespace and processes
#   [SECTION] Numbers and formatting
#   [SECTION] Bench programs (and cases built for a build that lacks them)
#   [SECTION] Headless hask from outside
#   [SECTION] Anchors
#   [SECTION] Rows
#   [SECTION] Main

import argparse
import array
import json
import math
import os
import re
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import own_network

HERE = os.path.dirname(os.path.abspath(__file__))
CTL_PORT = 9120  # the remote-control port, inside this script's own network namespace only
RATE = 48000
BLOCK = 256

# -------------------------------------------------------------------------------------------------
# [SECTION] Namespace and processes
# -------------------------------------------------------------------------------------------------


def spawn(argv, env=None, stdin=None, stdout=None, cwd=None):
    """Starts a child; stdout and stderr go to /dev/null unless stdout is given."""
    return subprocess.Popen(argv, env=env, cwd=cwd, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                            stdout=stdout if stdout is not None else subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)


def reap(proc, term_after=None):
    """Waits for a child (SIGTERM first when term_after is a number of seconds to wait after it,
    SIGKILL past that); its exit status and resource use as the kernel reports them."""
    if term_after is not None and proc.returncode is None:
        try:
            os.kill(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        end = time.monotonic() + term_after
        while True:
            pid, status, use = os.wait4(proc.pid, os.WNOHANG)
            if pid == proc.pid:
                break
            if time.monotonic() > end:
                os.kill(proc.pid, signal.SIGKILL)
                pid, status, use = os.wait4(proc.pid, 0)
                break
            time.sleep(0.01)
    else:
        pid, status, use = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, use


def task_cpu(pid):
    """CPU seconds of every live thread of a process from the scheduler's nanosecond counts, and
    the main thread's part."""
    total = main = 0.0
    base = f'/proc/{pid}/task'
    try:
        tasks = os.listdir(base)
    except OSError:
        return 0.0, 0.0
    for t in tasks:
        try:
            with open(f'{base}/{t}/schedstat') as f:
                ns = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
        total += ns * 1e-9
        if t == str(pid):
            main = ns * 1e-9
    return total, main


def status_kib(pid, key):
    try:
        with open(f'/proc/{pid}/status') as f:
            for line in f:
                if line.startswith(key):
                    return float(line.split()[1])
    except OSError:
        pass
    return None


def cpu_of(use):
    return use.ru_utime + use.ru_stime


# -------------------------------------------------------------------------------------------------
# [SECTION] Numbers and formatting
# -------------------------------------------------------------------------------------------------


def median(v):
    s = sorted(v)
    n = len(s)
    if not n:
        return None
    return s[n // 2] if n % 2 else 0.5 * (s[n // 2 - 1] + s[n // 2])


def fmt_num(x):
    if x is None:
        return 'n/a'
    a = abs(x)
    if x == int(x) and a < 1e6:
        return str(int(x))
    if a >= 100:
        return f'{x:.0f}'
    if a >= 10:
        return f'{x:.1f}'
    if a >= 1:
        return f'{x:.2f}'
    return f'{x:.3g}'


def fmt(values, unit=''):
    """Median with the range over the repetitions: "12.3 ms (11.9-13.0)"."""
    v = [x for x in values if x is not None and math.isfinite(x)]
    if not v:
        return 'n/a'
    u = f' {unit}' if unit else ''
    if len(v) == 1 or min(v) == max(v):
        return f'{fmt_num(median(v))}{u}'
    return f'{fmt_num(median(v))}{u} ({fmt_num(min(v))}-{fmt_num(max(v))})'


class Series:
    """Named figures gathered over the repetitions, each a list of numbers (None when missing)."""

    def __init__(self):
        self.values = {}
        self.notes = set()

    def add(self, key, value):
        self.values.setdefault(key, []).append(value)

    def get(self, key):
        return self.values.get(key, [])

    def show(self, key, unit=''):
        return fmt(self.get(key), unit)

    def med(self, key):
        v = [x for x in self.get(key) if x is not None and math.isfinite(x)]
        return median(v) if v else None


# -------------------------------------------------------------------------------------------------
# [SECTION] Bench programs (and cases built for a build that lacks them)
# -------------------------------------------------------------------------------------------------


def source_dir(build):
    try:
        with open(os.path.join(build, 'CMakeCache.txt')) as f:
            for line in f:
                if line.startswith('CMAKE_HOME_DIRECTORY:INTERNAL='):
                    return line.split('=', 1)[1].strip()
    except OSError:
        pass
    return None


def list_cases(program):
    try:
        r = subprocess.run([program, '--benchmark_list_tests'], capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return []
    return r.stdout.split() if r.returncode == 0 else []


def build_ported(build, other_build, name, work):
    """Compiles the other build's bench/NAME.cpp with this build's own flags and links it against
    this build's libraries; the program's path, or None."""
    src_root = source_dir(other_build)
    if not src_root:
        return None
    source = os.path.join(src_root, 'bench', name + '.cpp')
    try:
        with open(os.path.join(build, 'compile_commands.json')) as f:
            entries = json.load(f)
    except (OSError, ValueError):
        return None
    entry = next((e for e in entries if e['file'].endswith('/bench/' + name + '.cpp')), None)
    if not entry or not os.path.exists(source):
        return None
    out_dir = tempfile.mkdtemp(prefix='ported-', dir=work)
    os.makedirs(out_dir, exist_ok=True)
    obj = os.path.join(out_dir, name + '.o')
    program = os.path.join(out_dir, name)
    args = entry.get('arguments') or shlex.split(entry['command'])
    cmd = []
    skip = False
    for i, a in enumerate(args):
        if skip:
            skip = False
            continue
        if a == '-o':
            cmd += ['-o', obj]
            skip = True
        elif a == entry['file'] or os.path.abspath(os.path.join(entry['directory'], a)) == entry['file']:
            cmd.append(source)
        else:
            cmd.append(a)
    log = os.path.join(out_dir, name + '.log')
    with open(log, 'w') as lf:
        if subprocess.run(cmd, cwd=entry['directory'], stdout=lf, stderr=lf).returncode != 0:
            return None
        r = subprocess.run(['ninja', '-C', build, '-t', 'commands', name], capture_output=True, text=True)
        lines = [l for l in r.stdout.splitlines() if l.strip()]
        if r.returncode != 0 or not lines:
            return None
        link = lines[-1]
        their_obj = f'CMakeFiles/{name}.dir/bench/{name}.cpp.o'
        if their_obj not in link or f'-o {name} ' not in link:
            return None
        link = link.replace(their_obj, shlex.quote(obj)).replace(f'-o {name} ', f'-o {shlex.quote(program)} ')
        if subprocess.run(['sh', '-c', link], cwd=build, stdout=lf, stderr=lf).returncode != 0:
            return None
    return program


class Benches:
    """Finds, for a build, the program that has a bench case: its own, or one built for it."""

    def __init__(self, builds, work):
        self.builds = builds
        self.work = work
        self.cache = {}

    def program(self, build, name, case):
        """(path, ported) or (None, False)."""
        own = os.path.join(build, name)
        key = (build, name)
        if key not in self.cache:
            self.cache[key] = (own, list_cases(own)) if os.access(own, os.X_OK) else (None, [])
        path, cases = self.cache[key]
        if path and any(base_name(c) == case for c in cases):
            return path, False
        pkey = (build, name, 'ported')
        if pkey not in self.cache:
            made = None
            for other in self.builds:
                if other == build:
                    continue
                theirs = os.path.join(other, name)
                if os.access(theirs, os.X_OK) and any(base_name(c) == case for c in list_cases(theirs)):
                    print(f'  building {name} of {other} for {build} ...', file=sys.stderr)
                    made = build_ported(build, other, name, self.work)
                    break
            self.cache[pkey] = (made, list_cases(made) if made else [])
        path, cases = self.cache[pkey]
        if path and any(base_name(c) == case for c in cases):
            return path, True
        return None, False


def case_filter(cases):
    """A --benchmark_filter for cases by their names (the part before any "/min_time:" and such)."""
    return '^(' + '|'.join(re.escape(c) for c in cases) + ')(/|$)'


def base_name(name):
    """A case's name without the options Google Benchmark appends to it."""
    return re.sub(r'(/(min_time|min_warmup_time|repeats|iterations|threads):[^/]*|/(real|manual|process)_time)+$',
                  '', name)


def run_bench(program, cases, env=None, sample=None):
    """Runs a bench program's cases as JSON; (benchmarks, rusage, samples). `sample` is a seconds
    period: the process's CPU (all live threads) is then sampled as (wall, cpu) pairs."""
    with tempfile.TemporaryFile() as out:
        proc = spawn([program, '--benchmark_filter=' + case_filter(cases), '--benchmark_format=json'], env=env,
                     stdout=out)
        samples = []
        if sample:
            t0 = time.monotonic()
            # Looks whether it ended without reaping it, so its resource use is still there to read.
            while os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None:
                samples.append((time.monotonic() - t0, task_cpu(proc.pid)[0]))
                time.sleep(sample)
        _, use = reap(proc)
        out.seek(0)
        text = out.read().decode(errors='replace')
    try:
        data = json.loads(text[text.index('{'):])
    except ValueError:
        return [], use, samples
    return data.get('benchmarks', []), use, samples


def bench_case(benchmarks, name, aggregate=None):
    """The entry of a case by its exact name (a repetition's aggregate when given)."""
    for b in benchmarks:
        if base_name(b.get('run_name', b.get('name', ''))) == name:
            if aggregate is None and b.get('run_type') != 'aggregate':
                return b
            if aggregate is not None and b.get('aggregate_name') == aggregate:
                return b
    return None


def time_in(b, unit, field='real_time'):
    """A bench entry's real (or CPU) time an iteration in the unit asked for."""
    scale = {'ns': 1e-9, 'us': 1e-6, 'ms': 1e-3, 's': 1.0}
    return b[field] * scale[b.get('time_unit', 'ns')] / scale[unit]


# -------------------------------------------------------------------------------------------------
# [SECTION] Headless hask from outside
# -------------------------------------------------------------------------------------------------


def osc_str(s):
    b = s.encode() + b'\0'
    return b + b'\0' * (-len(b) % 4)


def osc_message(address, *strings):
    return osc_str(address) + osc_str(',' + 's' * len(strings)) + b''.join(osc_str(s) for s in strings)


def osc_strings(data):
    """The strings of a message whose arguments are all strings: [address, tags, s1, ...]."""
    out, p = [], 0
    while p < len(data):
        end = data.find(b'\0', p)
        if end < 0:
            break
        out.append(data[p:end].decode(errors='replace'))
        p = end + 1 + (-(end + 1 - p) % 4)
    return out


def write_wav(path, frames, channels=2, sample=None):
    """A 16-bit WAV at 48 kHz; silent unless sample(i) gives a float for each frame."""
    data_bytes = frames * channels * 2
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 36 + data_bytes) + b'WAVEfmt ')
        f.write(struct.pack('<IHHIIHH', 16, 1, channels, RATE, RATE * channels * 2, channels * 2, 16))
        f.write(b'data' + struct.pack('<I', data_bytes))
        chunk = 48000
        for start in range(0, frames, chunk):
            n = min(chunk, frames - start)
            if sample is None:
                f.write(b'\0' * (n * channels * 2))
            else:
                a = array.array('h', (max(-32767, min(32767, int(sample(start + i) * 32767)))
                                      for i in range(n) for _ in range(channels)))
                f.write(a.tobytes())


class Home:
    """A temporary first-run home for one hask run, with the silent input beside it."""

    def __init__(self, work, silent_wav):
        self.root = tempfile.mkdtemp(prefix='home-', dir=work)
        for d in ('home/Music', 'config', 'data', 'cache', 'run'):
            os.makedirs(os.path.join(self.root, d), mode=0o700, exist_ok=True)
        self.env = {'HOME': self.root + '/home', 'XDG_CONFIG_HOME': self.root + '/config',
                    'XDG_DATA_HOME': self.root + '/data', 'XDG_CACHE_HOME': self.root + '/cache',
                    'XDG_RUNTIME_DIR': self.root + '/run', 'PATH': '/usr/bin:/bin',
                    'PENNFOLD_AUDIO_FILE': silent_wav}

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def first_pong(start, timeout):
    """Pings the port every quarter millisecond until a pong comes back: seconds since start."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setblocking(False)
    ping = osc_message('/pennfold/hask/ping')
    try:
        while time.monotonic() - start < timeout:
            try:
                s.sendto(ping, ('127.0.0.1', CTL_PORT))
            except OSError:
                pass
            r, _, _ = select.select([s], [], [], 0.00025)
            if not r:
                continue
            try:
                data = s.recv(65536)
            except OSError:
                continue
            strings = osc_strings(data)
            if strings and strings[0] == '/pennfold/hask/pong':
                return time.monotonic() - start
    finally:
        s.close()
    return None


def remote_call(fn, args='{}', timeout=5.0):
    """One remote call and its reply text, or None."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.2)
    try:
        s.sendto(osc_message(f'/pennfold/hask/fn/{fn}', args), ('127.0.0.1', CTL_PORT))
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                strings = osc_strings(s.recv(65536))
            except (socket.timeout, OSError):
                continue
            if len(strings) >= 4 and strings[0] == '/pennfold/hask/ack' and strings[2] == fn:
                return strings[3]
    finally:
        s.close()
    return None


def start_hask(build, home):
    hask = os.path.join(build, 'hask')
    if not os.access(hask, os.X_OK):
        return None, None
    start = time.monotonic()
    return spawn([hask, '--headless'], env=home.env), start


def measure_pong(build, ctx):
    """Milliseconds from exec to the first pong, and the CPU milliseconds the run had spent by then
    (its live threads'; a busy machine stretches the first far more than the second)."""
    home = Home(ctx.work, ctx.silent_wav)
    time.sleep(0.3)  # the last run's files reach the disk before the clock starts
    proc, start = start_hask(build, home)
    if not proc:
        home.remove()
        return None, None
    try:
        pong = first_pong(start, 10.0)
        cpu = task_cpu(proc.pid)[0] if pong is not None else None
    finally:
        reap(proc, term_after=20)
        home.remove()
    return (pong * 1000, cpu * 1000) if pong is not None else (None, None)


def measure_armed(build, ctx, window=10.0):
    """Armed on silence: (CPU % of a core, main thread's %, peak RSS MiB) or Nones."""
    home = Home(ctx.work, ctx.silent_wav)
    proc, start = start_hask(build, home)
    if not proc:
        home.remove()
        return None, None, None
    try:
        if first_pong(start, 10.0) is None:
            return None, None, None
        reply = remote_call('record', '{"confirm":true}')
        if not reply or '"ok":true' not in reply.replace(' ', ''):
            print(f'  {build}: record was not taken: {reply!r}', file=sys.stderr)
            return None, None, None
        time.sleep(1.0)  # past the first second's settling
        c0, m0 = task_cpu(proc.pid)
        t0 = time.monotonic()
        time.sleep(window)
        c1, m1 = task_cpu(proc.pid)
        t1 = time.monotonic()
        hwm = status_kib(proc.pid, 'VmHWM:')
        return (100 * (c1 - c0) / (t1 - t0), 100 * (m1 - m0) / (t1 - t0),
                hwm / 1024 if hwm is not None else None)
    finally:
        reap(proc, term_after=20)
        home.remove()


# -------------------------------------------------------------------------------------------------
# [SECTION] Anchors
# -------------------------------------------------------------------------------------------------


def sox_recording_silence(ctx, frames, window=10.0):
    """sox recording 48 kHz stereo 16-bit silence fed at real time through a pipe, `frames` at a
    time, into a WAV: CPU % of a core over the window, or None without sox. 2048 frames are what
    sox's own 8 KiB buffer reads from a device at a time; 256 are hask's block."""
    sox = shutil.which('sox')
    if not sox:
        return None
    out = os.path.join(ctx.work, 'sox-silence.wav')
    proc = spawn([sox, '-q', '-t', 'raw', '-r', str(RATE), '-c', '2', '-b', '16', '-e', 'signed-integer', '-',
                  out], stdin=subprocess.PIPE)
    block = b'\0' * (frames * 4)
    stop = threading.Event()

    def feed():
        due = time.monotonic()
        try:
            while not stop.is_set():
                proc.stdin.write(block)
                proc.stdin.flush()
                due += frames / RATE
                time.sleep(max(0.0, due - time.monotonic()))
        except (BrokenPipeError, ValueError, OSError):
            pass

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    try:
        time.sleep(1.0)
        c0 = task_cpu(proc.pid)[0]
        t0 = time.monotonic()
        time.sleep(window)
        c1 = task_cpu(proc.pid)[0]
        t1 = time.monotonic()
        return 100 * (c1 - c0) / (t1 - t0)
    finally:
        stop.set()
        feeder.join()
        try:
            proc.stdin.close()
        except OSError:
            pass
        reap(proc, term_after=10)
        try:
            os.unlink(out)
        except OSError:
            pass


def voice_like(i):
    """bench_polish's source: two partials with a slow swell (left channel; right is 0.8 of it)."""
    t = i / RATE
    w = 2 * math.pi
    swell = 0.5 + 0.5 * math.sin(w * 3 * t)
    return swell * (0.2 * math.sin(w * 220 * t) + 0.05 * math.sin(w * 3300 * t))


def voice_wav(ctx, seconds=60):
    """bench_polish's 2 s voice-like signal repeated for `seconds`, as a 32-bit float WAV."""
    path = os.path.join(ctx.work, 'voice.wav')
    if os.path.exists(path):
        return path, seconds
    period = 375 * BLOCK
    left = [voice_like(i) for i in range(period)]
    one = array.array('f', (x for l in left for x in (l, 0.8 * l))).tobytes()
    data_bytes = len(one) * (seconds * RATE // period)
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 36 + data_bytes) + b'WAVEfmt ')
        f.write(struct.pack('<IHHIIHH', 16, 3, 2, RATE, RATE * 8, 8, 32))
        f.write(b'data' + struct.pack('<I', data_bytes))
        for _ in range(seconds * RATE // period):
            f.write(one)
    return path, (seconds * RATE // period) * period / RATE


# The anchor's chain: a high-pass, a compander and two equaliser bands, the shape of a voice polish.
SOX_POLISH = ['highpass', '80', 'compand', '0.005,0.1', '-70,-70,-40,-25,0,-10', '-3', '-90', '0.05',
              'equalizer', '200', '1q', '-2', 'equalizer', '3000', '1.5q', '2']


def sox_polish(ctx):
    """CPU seconds of sox running the chain over the voice-like WAV, and of a plain pass, with the
    audio's length; Nones without sox."""
    sox = shutil.which('sox')
    if not sox:
        return None, None, None
    path, seconds = voice_wav(ctx)
    figures = []
    for effects in (SOX_POLISH, []):
        proc = spawn([sox, '-q', path, '-t', 'null', '-'] + effects)
        rc, use = reap(proc)
        figures.append(cpu_of(use) if rc == 0 else None)
    return figures[0], figures[1], seconds


# -------------------------------------------------------------------------------------------------
# [SECTION] Rows
# -------------------------------------------------------------------------------------------------

# bench_view's case for the armed window's default visuals (the input walls behind the scope).
VIEW_CASE = 'BM_MainViewWalls1x'

# What the table takes from bench/window_cost.py's output: (key, label, unit, patterns); a figure
# is the first flattened key (lower case) that holds every word of one of the patterns. Its output
# may be JSON ({"speech": {"cores": 1.2, ...}}) or one line a case ("armed, speech   1.20 cores
# 20.00 ms CPU/frame  59.0 fps  renderer threads 8 (1 set)  walls 0.80"), read as "armed_speech.cores"
# and so on; the walls rows fill once a figure named "walls" comes beside "speech" and "tone".
WINDOW_FIGURES = [
    ('cores', 'armed on speech, process CPU', 'cores', [('speech', 'process', 'cores'), ('speech', 'cores')]),
    ('ms_frame', 'armed on speech, CPU per drawn frame', 'ms', [('speech', 'cpu', 'frame'), ('speech', 'frame')]),
    ('fps', 'armed on speech, frames a second', 'fps', [('speech', 'fps')]),
    ('tone_ms_frame', 'armed on a 300 Hz tone, CPU per drawn frame', 'ms', [('tone', 'cpu', 'frame'),
                                                                           ('tone', 'frame')]),
    ('walls_speech', 'input walls behind the scope on speech, a frame', 'ms', [('wall', 'speech')]),
    ('walls_tone', 'input walls behind the scope on a tone, a frame', 'ms', [('wall', 'tone')]),
    ('idle_cores', 'disarmed idle, nothing changing, process CPU', 'cores', [('idle', 'cores')]),
    ('threads', 'armed on speech, renderer threads', '', [('speech', 'renderer_threads'), ('speech', 'llvmpipe')]),
    ('sets', 'armed on speech, sets of renderer threads', '', [('speech', 'renderer_sets'), ('speech', 'sets')]),
]


def flatten(value, prefix=''):
    out = {}
    if isinstance(value, dict):
        for k, v in value.items():
            out.update(flatten(v, f'{prefix}.{k}' if prefix else str(k)))
    elif isinstance(value, list):
        for i, v in enumerate(value):
            name = v.get('name') or v.get('case') or v.get('mode') if isinstance(v, dict) else None
            out.update(flatten(v, f'{prefix}.{name or i}' if prefix else str(name or i)))
    elif isinstance(value, bool):
        pass
    elif isinstance(value, (int, float)):
        out[prefix] = float(value)
    return out


def parse_window_output(text):
    """window_cost.py's figures as {key: number}: its whole output as JSON, else the last line
    that is JSON, else "key: number" / "key = number" lines."""
    try:
        return flatten(json.loads(text))
    except ValueError:
        pass
    for line in reversed(text.splitlines()):
        line = line.strip()
        if line.startswith('{') or line.startswith('['):
            try:
                return flatten(json.loads(line))
            except ValueError:
                continue
    out = {}
    for line in text.splitlines():
        m = re.match(r'\s*([^:=]+?)\s*[:=]\s*(-?[0-9.]+(?:[eE][-+]?\d+)?)\s*$', line)
        if m:
            out[slug(m.group(1))] = float(m.group(2))
            continue
        # "armed, speech   1.20 cores  20.00 ms CPU/frame  59.0 fps  renderer threads 8 (1 set)": a
        # label, then figures each named by the unit after it or the words before it.
        m = re.match(r'\s*(\S.*?)\s{2,}(\S.*)$', line)
        if not m or not re.search(r'\d', m.group(2)):
            continue
        label, rest = slug(m.group(1)), m.group(2)
        units = r'(-?\d+(?:\.\d+)?)\s*(cores|ms CPU/frame|ms/frame|fps|%|sets?\b)'
        for num, unit in re.findall(units, rest):
            out[f'{label}.{slug(unit).rstrip("s")}s'] = float(num)
        for name, num in re.findall(r'([A-Za-z][A-Za-z ./_-]*?)\s+(-?\d+(?:\.\d+)?)', re.sub(units, '|', rest)):
            if slug(name):
                out.setdefault(f'{label}.{slug(name)}', float(num))
    return out


def slug(text):
    return re.sub(r'[^a-z0-9%]+', '_', text.lower()).strip('_')


def pick(figures, patterns):
    for words in patterns:
        for k, v in figures.items():
            if all(w in k.lower() for w in words):
                return v
    return None


def window_script(ctx):
    path = ctx.window_script or os.path.join(HERE, 'window_cost.py')
    return path if os.path.exists(path) else None


def row_window(ctx, build, series):
    """bench/window_cost.py for the armed window (the hook for the script that drives the window)."""
    script = window_script(ctx)
    if not script:
        return
    r = subprocess.run([sys.executable, script, '--build', build] + shlex.split(ctx.window_args), capture_output=True,
                       text=True, timeout=1800, start_new_session=True)
    if r.returncode != 0:
        series.notes.add(f'window_cost.py exited {r.returncode}: {r.stderr.strip().splitlines()[-1:]}')
    figures = parse_window_output(r.stdout)
    for k, v in figures.items():
        series.add('raw:' + k, v)
    for key, _, _, patterns in WINDOW_FIGURES:
        series.add(key, pick(figures, patterns))


def anchor_view(ctx, build, series):
    """bench_view's walls frame with the whole process's CPU, measured from outside: the process's
    cores over its steady frames times the bench's median wall time a frame."""
    program, ported = ctx.benches.program(build, 'bench_view', VIEW_CASE)
    if not program:
        series.add('view_ms', None)
        series.add('view_cpu_ms', None)
        return
    benchmarks, _, samples = run_bench(program, [VIEW_CASE], sample=0.25)
    b = bench_case(benchmarks, VIEW_CASE, 'median') or bench_case(benchmarks, VIEW_CASE)
    steady = [s for s in samples if s[0] >= 2.0]
    cores = None
    if len(steady) >= 3 and steady[-2][0] > steady[0][0]:
        cores = (steady[-2][1] - steady[0][1]) / (steady[-2][0] - steady[0][0])
    wall = time_in(b, 'ms') if b else None
    series.add('view_ms', wall)
    series.add('view_cores', cores)
    series.add('view_cpu_ms', cores * wall if cores is not None and wall is not None else None)
    series.add('view_main_cpu_ms', b.get('cpu_ms_per_frame') if b else None)
    if ported:
        series.notes.add('ported')


def row_pong(ctx, build, series):
    ms, cpu_ms = measure_pong(build, ctx)
    series.add('pong_ms', ms)
    series.add('pong_cpu_ms', cpu_ms)


def row_silence(ctx, build, series):
    cpu, main, rss = measure_armed(build, ctx)
    series.add('cpu', cpu)
    series.add('main', main)
    series.add('rss', rss)


def run_cases(ctx, build, name, cases, series, key, env=None):
    """Runs cases of a bench program of a build (or one built for it): {case: entry or None}."""
    program, ported = ctx.benches.program(build, name, cases[0])
    if not program:
        return {c: None for c in cases}
    if ported:
        series.notes.add('ported:' + key)
    benchmarks, _, _ = run_bench(program, cases, env=env)
    return {c: bench_case(benchmarks, c) for c in cases}


def row_rack(ctx, build, series):
    for key, case in (('rack_us', 'BM_CallbackGateClosedDefaultRack'), ('bare_us', 'BM_CallbackGateClosed')):
        b = run_cases(ctx, build, 'bench_engine', [case], series, key)[case]
        series.add(key, time_in(b, 'us', 'cpu_time') if b else None)


def row_polish(ctx, build, series):
    case = 'BM_VoicePolishBlock/gate:0'
    b = run_cases(ctx, build, 'bench_polish', [case], series, 'us')[case]
    us = time_in(b, 'us', 'cpu_time') if b else None
    series.add('us', us)
    series.add('x', BLOCK / RATE * 1e6 / us if us else None)


def row_files(ctx, build, series):
    case, ls_case = 'BM_ListFolderOf200000Files', 'BM_LsLongOf200000Files'
    got = run_cases(ctx, build, 'bench_files', [case, ls_case], series, 'ms', env=dict(os.environ, TMPDIR=ctx.work))
    b, ls = got[case], got[ls_case]
    if 'ported:ms' in series.notes:
        series.notes.update({'ported:rss', 'ported:rss_added'})
    series.add('ms', time_in(b, 'ms') if b else None)
    series.add('rss', b.get('peak_rss_MB') if b else None)
    series.add('rss_added', b['peak_rss_MB'] - b['rss_before_MB'] if b and 'rss_before_MB' in b else None)
    series.add('ls_ms', time_in(ls, 'ms') if ls else None)
    series.add('ls_rss', ls.get('peak_rss_MB') if ls else None)


def anchor_silence(ctx, series):
    series.add('sox_cpu', sox_recording_silence(ctx, 2048))
    series.add('sox_cpu_256', sox_recording_silence(ctx, BLOCK))


def anchor_polish(ctx, series):
    chain, plain, seconds = sox_polish(ctx)
    blocks = seconds * RATE / BLOCK if seconds else None
    series.add('sox_us', chain / blocks * 1e6 if chain is not None and blocks else None)
    series.add('sox_x', seconds / chain if chain else None)
    series.add('sox_effects_us', (chain - plain) / blocks * 1e6 if chain is not None and plain is not None and blocks
               else None)


# name: (measure for one build, anchor for the run, or None)
ROWS = {
    'window': (row_window, None),
    'pong': (row_pong, None),
    'silence': (row_silence, anchor_silence),
    'rack': (row_rack, None),
    'polish': (row_polish, anchor_polish),
    'files': (row_files, None),
}


def mark(series, key):
    return '†' if 'ported' in series.notes or f'ported:{key}' in series.notes else ''


def table(ctx, got):
    """The Markdown table from the gathered series: got[row] = (before, after, anchor)."""
    out = ['| measure | before | after | anchor |', '|---|---|---|---|']

    def line(measure, row, key, unit, anchor_text):
        b, a, _ = got[row]
        out.append(f'| {measure} | {b.show(key, unit)}{mark(b, key)} | {a.show(key, unit)}{mark(a, key)} '
                   f'| {anchor_text} |')

    if 'window' in got:
        b, a, _ = got['window']
        view = (f"bench_view's walls frame, process CPU: {b.show('view_cpu_ms', 'ms')}{mark(b, 'view')} before, "
                f"{a.show('view_cpu_ms', 'ms')}{mark(a, 'view')} after")
        if not window_script(ctx):
            out.append(f'| window: bench/window_cost.py missing | n/a | n/a | {view} |')
        else:
            both = lambda key, unit: f"{b.show(key, unit)} before, {a.show(key, unit)} after"
            anchors = {'cores': '—', 'ms_frame': view + f"; on a 300 Hz tone: {both('tone_ms_frame', 'ms')}",
                       'fps': '— (goal 60 fps)', 'walls_speech': f"same on a 300 Hz tone: {both('walls_tone', 'ms')}",
                       'idle_cores': '— (goal under 5 % of a core)', 'sets': '— (goal 1)'}
            for key, label, unit, _ in WINDOW_FIGURES:
                if key in anchors or key == 'threads':
                    line(f'window 1260x700, {label}', 'window', key, unit, anchors.get(key, ''))
    if 'pong' in got:
        line('headless: exec to the first pong', 'pong', 'pong_ms', 'ms', '— (goal 30 ms)')
        line('headless: CPU spent by the first pong', 'pong', 'pong_cpu_ms', 'ms', '')
    if 'silence' in got:
        anchor = got['silence'][2]
        line('headless armed on silence, CPU of a core', 'silence', 'cpu', '%',
             f"sox recording silence: {anchor.show('sox_cpu', '%')} in its own 2048-frame reads, "
             f"{anchor.show('sox_cpu_256', '%')} fed 256 frames at a time (goal 1 %)")
        line('headless armed on silence, main thread', 'silence', 'main', '%', '')
        line('headless armed, peak RSS (VmHWM)', 'silence', 'rss', 'MiB', '— (goal 40 MiB)')
    if 'rack' in got:
        b, a, _ = got['rack']
        line('audio callback, default input rack, CPU per 256-frame block', 'rack', 'rack_us', 'µs',
             f"bench_engine without the rack: {b.show('bare_us', 'µs')}{mark(b, 'bare_us')} before, "
             f"{a.show('bare_us', 'µs')}{mark(a, 'bare_us')} after")
    if 'polish' in got:
        anchor = got['polish'][2]
        line('voice polish, CPU per 256-frame block', 'polish', 'us', 'µs',
             f"sox highpass+compand+equalizer: {anchor.show('sox_us', 'µs')} "
             f"(effects alone {anchor.show('sox_effects_us', 'µs')})")
        line('voice polish, times real time', 'polish', 'x', 'x', f"sox: {anchor.show('sox_x', 'x')}")
    if 'files' in got:
        b, a, _ = got['files']
        line('file browser, 200,000 files: time', 'files', 'ms', 'ms',
             f"`ls -l`: {b.show('ls_ms', 'ms')} before, {a.show('ls_ms', 'ms')} after")
        line('file browser, 200,000 files: peak RSS', 'files', 'rss', 'MB',
             f"`ls -l`: {b.show('ls_rss', 'MB')} before, {a.show('ls_rss', 'MB')} after")
        line('file browser, 200,000 files: RSS the listing added', 'files', 'rss_added', 'MB', '')
    return '\n'.join(out)


# -------------------------------------------------------------------------------------------------
# [SECTION] Main
# -------------------------------------------------------------------------------------------------


class Context:
    pass


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--before', required=True, help='build folder of the earlier hask')
    ap.add_argument('--after', required=True, help='build folder of the later hask')
    ap.add_argument('--reps', type=int, default=3, help='repetitions of each row on each build (default 3)')
    ap.add_argument('--rows', default=','.join(ROWS), help='rows to measure, of: ' + ', '.join(ROWS))
    ap.add_argument('--json', help='also write every figure gathered to this file')
    ap.add_argument('--window-script', help='the window measuring script (default bench/window_cost.py)')
    ap.add_argument('--window-args', default='', help='more arguments for the window script, e.g. "--no-anchor"')
    ap.add_argument('--keep', action='store_true', help='keep the temporary folder (ported benches, logs)')
    args = ap.parse_args()
    rows = [r.strip() for r in args.rows.split(',') if r.strip()]
    unknown = [r for r in rows if r not in ROWS]
    if unknown:
        ap.error('unknown rows: ' + ', '.join(unknown))
    before, after = os.path.abspath(args.before), os.path.abspath(args.after)
    for b in (before, after):
        if not os.path.isdir(b):
            ap.error(f'{b}: no such build folder')
    own_network.enter('user-table', __file__)

    ctx = Context()
    ctx.work = tempfile.mkdtemp(prefix='hask-user-table-')
    ctx.window_script = args.window_script
    ctx.window_args = args.window_args
    ctx.benches = Benches([before, after], ctx.work)
    ctx.silent_wav = os.path.join(ctx.work, 'silence.wav')
    write_wav(ctx.silent_wav, RATE * 120)
    got = {}
    load0 = os.getloadavg()
    try:
        for row in rows:
            measure, anchor = ROWS[row]
            sb, sa, sx = Series(), Series(), Series()
            for rep in range(args.reps):
                print(f'{row}: repetition {rep + 1} of {args.reps}', file=sys.stderr)
                measure(ctx, before, sb)
                measure(ctx, after, sa)
                if anchor:
                    anchor(ctx, sx)
                if row == 'window':
                    anchor_view(ctx, before, sb)
                    anchor_view(ctx, after, sa)
            got[row] = (sb, sa, sx)
    finally:
        if not args.keep:
            shutil.rmtree(ctx.work, ignore_errors=True)
        else:
            print(f'kept {ctx.work}', file=sys.stderr)

    load1 = os.getloadavg()
    print(f'before: {before}\nafter:  {after}\nrepetitions: {args.reps}, interleaved; median (min-max); '
          f'load average {load0[0]:.1f} at the start, {load1[0]:.1f} at the end, {os.cpu_count()} cores\n')
    print(table(ctx, got))
    if any(('ported' in s.notes or any(n.startswith('ported:') for n in s.notes)) for g in got.values() for s in g):
        print('\n† that build lacks the bench case: the other build\'s bench source, compiled with this '
              'build\'s flags and linked against its libraries.')
    notes = sorted({n for g in got.values() for s in g for n in s.notes if not n.startswith('ported')})
    for n in notes:
        print(f'\nnote: {n}')
    if 'window' in got:
        raw = sorted({k for s in got['window'][:2] for k in s.values if k.startswith('raw:')})
        if raw:
            print('\nwindow_cost.py, every figure (before | after):')
            for k in raw:
                print(f'  {k[4:]}: {got["window"][0].show(k)} | {got["window"][1].show(k)}')
    if args.json:
        with open(args.json, 'w') as f:
            json.dump({row: {'before': g[0].values, 'after': g[1].values, 'anchor': g[2].values}
                       for row, g in got.items()}, f, indent=1)


if __name__ == '__main__':
    main()
