#!/usr/bin/env python3
"""The release stand-alone program as a new user meets it.

Runs under Xvfb (the caller wraps it in xvfb-run) against a private JACK
server on the dummy backend, with the test's own tone source on the program's
input, and drives the real window with mouse clicks (xdotool) at the places
the program reports for its controls (TIDEMARK_UI_MAP). It checks:

  1. first start -> new idea -> Record, about 3 s, Record: the take's file
     holds the tone at its level (within 1 dB) and every input frame that
     arrived while it recorded, once and in order: the source's second
     channel counts its frames, so the take's length is measured against the
     frames that passed (within one block), whatever the machine's load; a
     block missing from it (a break in the count) is told by a "Take
     Incomplete" box, and a take that misses none is told nothing;
  2. with "Listen To Input" off, nothing of the input reaches the output
     while recording;
  3. Play puts the take at the output (captured by a JACK client of the
     test's own) at its level and at full length;
  4. a second take on track 2, recorded while track 1 plays back with the
     program's output looped into its input, and a third take on track 3
     with the metronome on (heard at the output), both line up with the
     first take within one block (the counter channel marks the same moment
     in each bounced track);
  5. "Bounce to Files" writes the tracks, holding what was recorded;
  6. the program's JACK client is called "Tidemark", and its "Options" menu
     offers the audio settings in the product's words and nothing else;
  7. a take cut short by a full disk stays in its idea: in a new idea whose
     "Audio" folder is a small tmpfs the test mounts (skipped, and said so,
     where mounting is refused), Record is left on until the disk fills; the
     program stops the take by itself (Record off, transport stopped) and its
     "Recording Failed" box says the take was cut short because the disk was
     full, and how long it is; the take's file holds what reached the disk,
     as long for SoX's header reading as its decoded frames, every frame the
     input's, in order; and Play puts all of it at the output.

Nothing is timed: the test waits for what the program shows (its control map,
its files) and measures positions in the captured audio; time-outs are only
failure limits. The server's period is large (a loaded CI machine runs the
dummy backend late now and then; a block is still the unit the checks allow).

usage: standalone_e2e.py <stand-alone program> <td_test_jack_client> [<folder for pictures>]
"""

import array
import fcntl
import glob
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

RATE = 48000
BLOCK = 1024
# The tone source's first output: a sine of peak 0.2.
SOURCE_PEAK = 0.2
SOURCE_RMS_DB = 20.0 * math.log10(SOURCE_PEAK / math.sqrt(2.0))
# Its second output counts frames in 16-bit steps (see JackTestClient.cpp).
MARKER_STEPS = 16383
MARKER_PERIOD = 2 * MARKER_STEPS
SILENCE = 1e-4
# Bounded waits for what the program does in its own time (a loaded CI
# machine is slow); failure limits only, never used to order events.
WAIT = 120.0
# The small disk a take fills: about a second of a take of the tone source,
# whose sine and counter compress to some 22 KB a second in the program's
# 16-bit FLAC. The recorder writes in 32 KB pieces, so its first write
# already fills it.
FULL_DISK_BYTES = 24 * 1024


class Failure(Exception):
    pass


def log(*args):
    print("[standalone-e2e]", *args, flush=True)


def check(condition, message):
    if not condition:
        raise Failure(message)
    log("ok:", message)


def wait_until(what, predicate, timeout=WAIT, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


# --- audio files -------------------------------------------------------------

def read_audio(path):
    """Samples of every channel of an audio file (any format sox reads)."""
    info = subprocess.run(["soxi", "-c", path], capture_output=True, text=True, check=True)
    channels = int(info.stdout.strip())
    raw = subprocess.run(["sox", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-"],
                         capture_output=True, check=True).stdout
    data = array.array("f")
    data.frombytes(raw[: len(raw) - len(raw) % 4])
    if sys.byteorder != "little":
        data.byteswap()
    return [data[c::channels] for c in range(channels)]


def rms_db(samples):
    if len(samples) == 0:
        return -math.inf
    power = sum(float(x) * float(x) for x in samples) / len(samples)
    return 10.0 * math.log10(power) if power > 0.0 else -math.inf


def peak(samples):
    return max((abs(float(x)) for x in samples), default=0.0)


def first_sound(samples, threshold=0.02):
    for i, x in enumerate(samples):
        if abs(x) > threshold:
            return i
    return None


def last_sound(samples, threshold=0.02):
    for i in range(len(samples) - 1, -1, -1):
        if abs(samples[i]) > threshold:
            return i
    return None


def marker_runs(samples, shortest=64):
    """The source's frame counter in a channel: (frame, counter index,
    length) of every run of at least `shortest` frames in which the counter
    goes on by one a frame (shorter runs are other sound that happens to hit
    a counter value, e.g. a fade)."""
    runs = []
    begin = None
    previous = None
    for n, x in enumerate(samples):
        v = float(x) * 32768.0
        k = round(v)
        index = None
        if k != 0 and abs(k) <= MARKER_STEPS and abs(v - k) <= 1e-3:
            index = k + MARKER_STEPS if k < 0 else k + MARKER_STEPS - 1
        if index is not None and previous is not None and index == (previous + 1) % MARKER_PERIOD:
            previous = index
            continue
        if begin is not None and n - begin[0] >= shortest:
            runs.append((begin[0], begin[1], n - begin[0]))
        begin = (n, index) if index is not None else None
        previous = index
    if begin is not None and len(samples) - begin[0] >= shortest:
        runs.append((begin[0], begin[1], len(samples) - begin[0]))
    return runs


def marker_span(samples):
    """(frames the source played from the first to the last counted frame in
    the channel, frames outside the counted runs, places where the count does
    not go on by one)."""
    runs = marker_runs(samples)
    if not runs:
        return 0, len(samples), 0
    span = runs[0][2]
    for (f0, i0, l0), (f1, i1, l1) in zip(runs, runs[1:]):
        d = (i1 - (i0 + l0 - 1)) % MARKER_PERIOD
        if d > MARKER_PERIOD // 2:
            d -= MARKER_PERIOD
        span += d - 1 + l1
    return span, len(samples) - sum(r[2] for r in runs), len(runs) - 1


def server_xruns(jackd_log):
    """How many cycles the JACK server has reported late so far (its log's
    "XRun" lines). A loaded machine makes the dummy server skip a client's
    cycle: a block of the input that never reached the program, which it
    cannot know of."""
    try:
        with open(jackd_log, encoding="utf-8", errors="replace") as f:
            return sum(1 for line in f if "XRun" in line)
    except OSError:
        return 0


# --- the program's window ------------------------------------------------------

class Window:
    def __init__(self, map_file, shots):
        self.map_file = map_file
        self.shots = shots

    def items(self):
        try:
            with open(self.map_file, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        items = []
        for line in lines:
            parts = line.split("\t")
            if len(parts) != 9:
                continue
            kind, name, text, x, y, w, h, on, enabled = parts
            items.append(dict(kind=kind, name=name, text=text, x=int(x), y=int(y), w=int(w), h=int(h),
                              on=on == "1", enabled=enabled == "1"))
        return items

    def find_all(self, name=None, text=None, kind=None):
        return [i for i in self.items()
                if (name is None or i["name"] == name) and (text is None or i["text"] == text)
                and (kind is None or i["kind"] == kind)
                and (i["kind"] in ("Transport", "State", "Tick") or i["w"] > 0 and i["h"] > 0)]

    def find(self, name=None, text=None, kind=None):
        found = self.find_all(name, text, kind)
        return found[0] if found else None

    def wait_for(self, name=None, text=None, kind=None, timeout=WAIT):
        what = "control name=%r text=%r kind=%r" % (name, text, kind)
        return wait_until(what, lambda: self.find(name, text, kind), timeout)

    def settled(self):
        """Nothing animates and every control has stayed where it is over
        the last three writes of the map (the program writes it on a timer
        and counts the writes)."""
        items = self.items()
        tick = [i for i in items if i["kind"] == "Tick"]
        state = [i for i in items if i["kind"] == "State" and i["name"] == "animating"]
        if not tick or not state:
            return False
        layout = tuple((i["kind"], i["name"], i["x"], i["y"], i["w"], i["h"])
                       for i in items if i["kind"] not in ("Tick", "Transport", "State"))
        history = getattr(self, "_history", [])
        if not history or history[-1][0] != tick[0]["name"]:
            history = (history + [(tick[0]["name"], layout)])[-3:]
            self._history = history
        return (not state[0]["on"] and len(history) == 3
                and all(h[1] == layout for h in history))

    def click(self, item):
        # Where the control is once nothing moves or fades any more (a click
        # on a control still sliding in may land beside it).
        wait_until("the window to settle", self.settled)
        same = self.find_all(item["name"], item["text"], item["kind"])
        if not same:
            raise Failure("%s %r is gone" % (item["kind"], item["name"]))
        item = min(same, key=lambda i: abs(i["x"] - item["x"]) + abs(i["y"] - item["y"]))
        self.click_at(item["x"] + item["w"] // 2, item["y"] + item["h"] // 2)
        log("clicked", item["kind"], repr(item["name"]), repr(item["text"]))

    @staticmethod
    def nudge():
        """Moves the pointer by a pixel and back. X events the program has
        already taken off its connection while asking the server something
        else wait until the next event arrives; a user's mouse always moves,
        this test's must too."""
        subprocess.run(["xdotool", "mousemove_relative", "--", "1", "0"], check=True)
        subprocess.run(["xdotool", "mousemove_relative", "--", "-1", "0"], check=True)

    def wait_effect(self, what, done, timeout):
        def nudged():
            value = done()
            if not value:
                self.nudge()
            return value
        return wait_until(what, nudged, timeout, interval=0.2)

    def click_at(self, x, y):
        # The pointer moves there first and the window sees it move before
        # the button goes down and up.
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + 1), str(y)], check=True)
        subprocess.run(["xdotool", "mousedown", "1"], check=True)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)

    def click_until(self, what, find, done, tries=5, timeout=15.0):
        """Clicks what `find` gives until `done` holds (a click the window
        took while a page was still changing may be lost)."""
        for _ in range(tries):
            item = wait_until(what, find)
            self.click(item)
            try:
                return self.wait_effect(what + " to take effect", done, timeout)
            except Failure:
                continue
        raise Failure("clicking %s had no effect" % what)

    def click_once(self, what, item, done, tries=3, timeout=60.0):
        """Clicks a switch and waits until `done` holds. A click that the
        window dropped (it came while a page was being built) is repeated,
        but only while the switch is still as it was, so that a slow
        answer is never switched back."""
        if not item:
            raise Failure("no control for " + what)
        for attempt in range(tries):
            if attempt > 0:
                item = self.find(item["name"], item["text"], item["kind"]) or item
                if bool(item.get("on")) != was_on:
                    return self.wait_effect(what + " to take effect", done, WAIT)
            was_on = bool(item.get("on"))
            self.click(item)
            try:
                return self.wait_effect(what + " to take effect", done, timeout)
            except Failure:
                log("no effect yet of", what)
        raise Failure("clicking %s had no effect" % what)

    def click_named(self, name=None, text=None, kind=None):
        self.click(self.wait_for(name, text, kind))

    def transport(self):
        """The idea's transport: (position in samples, running)."""
        item = self.find(name="position", kind="Transport")
        return (int(item["text"]), item["on"]) if item else (None, False)

    def slider_value(self, name):
        item = self.find(name=name, kind="Slider")
        return float(item["text"]) if item else None

    def screenshot(self, name, item=None):
        """The screen (or one window's area) as <shots>/<name>.png."""
        if not self.shots:
            return
        os.makedirs(self.shots, exist_ok=True)
        target = os.path.join(self.shots, name + ".png")
        xwd = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, check=True).stdout
        crop = []
        if item is None:
            item = self.find(kind="Window", name="Tidemark")
        if item is not None:
            crop = ["-crop", "%dx%d+%d+%d" % (item["w"], item["h"], item["x"], item["y"]), "+repage"]
        subprocess.run(["convert", "xwd:-"] + crop + [target], input=xwd, check=True)
        log("picture", target)


# --- JACK -----------------------------------------------------------------------

class Jack:
    def __init__(self, server, work):
        self.server = server
        self.work = work

    def ports(self):
        out = subprocess.run(["jack_lsp", "-s", self.server], capture_output=True, text=True).stdout
        return [p.strip() for p in out.splitlines() if p.strip()]

    def connect(self, a, b):
        subprocess.run(["jack_connect", "-s", self.server, a, b], check=True)

    def disconnect(self, a, b):
        subprocess.run(["jack_disconnect", "-s", self.server, a, b], check=False)

    def connections(self, port):
        out = subprocess.run(["jack_lsp", "-s", self.server, "-c", port], capture_output=True, text=True).stdout
        lines = out.splitlines()
        return [l.strip() for l in lines[1:] if l.startswith(" ") or l.startswith("\t")]


class Client:
    """One of the test's own JACK clients (td_test_jack_client), started and
    waited for until it says it is ready."""

    def __init__(self, tool, args, log_path, start):
        self.log_path = log_path
        self.log = open(log_path, "w")
        self.proc = start([tool] + args, stdout=subprocess.PIPE, stderr=self.log)
        line = self.proc.stdout.readline()  # blocks until "ready" or the end
        if line.strip() != b"ready":
            raise Failure("%s did not start: %s" % (args[:2], open(log_path).read()))


class Capture(Client):
    """What reaches the given ports from now until finish()."""

    count = 0

    def __init__(self, tool, ports, work, start):
        Capture.count += 1
        self.channels = len(ports)
        self.path = os.path.join(work, "capture-%d.raw" % Capture.count)
        super().__init__(tool, ["capture", "td_capture_%d" % Capture.count, self.path] + ports,
                         self.path + ".log", start)

    def finish(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            status = self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("the capture client did not end")
        if status != 0:
            raise Failure("the capture failed (%d): %s" % (status, open(self.log_path).read()))
        data = array.array("f")
        with open(self.path, "rb") as f:
            data.frombytes(f.read())
        # Cycles the capture missed (a late cycle on a loaded machine) are
        # NaN frames: kept as silence, and listed in self.missed.
        self.missed = bytearray(len(data) // self.channels)
        for n in range(len(self.missed)):
            if math.isnan(data[n * self.channels]):
                self.missed[n] = 1
                for c in range(self.channels):
                    data[n * self.channels + c] = 0.0
        if any(self.missed):
            log("the capture missed", sum(self.missed), "frames")
        return [data[c::self.channels] for c in range(self.channels)]

    def missed_before(self, frame):
        """Frames the capture missed just before `frame`."""
        n = 0
        while frame - n - 1 >= 0 and self.missed[frame - n - 1]:
            n += 1
        return n

    def missed_after(self, frame):
        n = 0
        while frame + n + 1 < len(self.missed) and self.missed[frame + n + 1]:
            n += 1
        return n


# --- a full disk -----------------------------------------------------------------

def mount_small_disk(folder, size):
    """Mounts a tmpfs of `size` bytes over `folder`; None when done, else
    why it was refused (mounting needs root)."""
    try:
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size, "tidemark-test-disk",
                                 folder], capture_output=True, text=True)
    except OSError as e:
        return str(e)
    return None if result.returncode == 0 else (result.stderr.strip() or "status %d" % result.returncode)


def unmount(folder):
    """Unmounts `folder`, lazily when something still uses it."""
    if subprocess.run(["umount", folder], capture_output=True).returncode == 0:
        return
    result = subprocess.run(["umount", "-l", folder], capture_output=True, text=True)
    if result.returncode == 0:
        log("unmounted lazily (still in use):", folder)
    else:
        log("could not unmount", folder + ":", result.stderr.strip())


# --- the test -------------------------------------------------------------------

def take_files(home):
    return sorted(glob.glob(os.path.join(home, "**", "*.flac"), recursive=True))


def bounce_files(home):
    return sorted(glob.glob(os.path.join(home, "**", "*.wav"), recursive=True))


def run(program, tool, shots):
    work = tempfile.mkdtemp(prefix="td-standalone-")
    procs = []
    mounts = []
    passed = False

    def start(args, **kw):
        p = subprocess.Popen(args, start_new_session=True, **kw)
        procs.append(p)
        return p

    def stop(p):
        procs.remove(p)
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        p.wait()

    try:
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, ".config"))
        os.environ["HOME"] = home
        os.environ["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
        os.environ["JACK_NO_AUDIO_RESERVATION"] = "1"

        # One of a few JACK server names, held through a lock; a name under
        # which the server does not come up is given back (its jackd stopped
        # first) and the next free one is tried (see host_smoke.sh).
        server = None
        attempts = []
        tmp = os.environ.get("TMPDIR", "/tmp")
        for slot in range(6):
            fd = os.open(os.path.join(tmp, "tidemark-host-test-jack-%d.lock" % slot), os.O_CREAT | os.O_RDWR)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                os.close(fd)
                continue
            name = "tdtest%d" % slot
            answer = subprocess.run(["jack_wait", "-s", name, "-c"], capture_output=True, text=True)
            if answer.stdout.strip() == "running":
                attempts.append("%s: a server this test did not start answers under this name" % name)
            else:
                jackd_log = os.path.join(work, "jackd.log")
                with open(jackd_log, "w") as out:
                    jackd = start(["jackd", "-n", name, "-r", "-d", "dummy", "-r", str(RATE), "-p", str(BLOCK)],
                                  stdout=out, stderr=subprocess.STDOUT)
                if subprocess.run(["jack_wait", "-s", name, "-w", "-t", "10"], capture_output=True).returncode == 0:
                    server = name
                    break
                stop(jackd)
                with open(jackd_log, encoding="utf-8", errors="replace") as f:
                    attempts.append("%s: jackd did not come up:\n%s" % (name, f.read()))
            os.close(fd)
        if server is None:
            raise Failure("no JACK server came up under a free name; names tried:\n" + "\n".join(attempts))
        os.environ["JACK_DEFAULT_SERVER"] = server
        jack = Jack(server, work)

        # The tone source: a sine and a frame counter.
        Client(tool, ["tone", "td_tone"], os.path.join(work, "tone.log"), start)
        sources = ["td_tone:out_1", "td_tone:out_2"]

        # The program's device: the JACK server (kept in its settings file).
        with open(os.path.join(home, ".config", "TidemarkPlugin.settings"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n'
                    '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"\n'
                    '                 audioDeviceRate="%d.0" audioDeviceBufferSize="%d"/>\n'
                    '  </VALUE>\n</PROPERTIES>\n' % (RATE, BLOCK))
        map_file = os.path.join(work, "ui.map")
        program_log = open(os.path.join(work, "program.log"), "w")
        start([program], stdout=program_log, stderr=subprocess.STDOUT,
              env=dict(os.environ, TIDEMARK_UI_MAP=map_file))
        window = Window(map_file, shots)

        def program_ports():
            return sorted(p for p in jack.ports() if not p.startswith(("system:", "td_")))

        wait_until("the program's JACK ports", lambda: len(program_ports()) >= 4)
        ins = [p for p in program_ports() if "in" in p.split(":")[1]]
        outs = [p for p in program_ports() if "out" in p.split(":")[1]]
        check(len(ins) == 2 and len(outs) == 2, "the program has two inputs and two outputs: %s" % program_ports())
        # What a musician sees in the patchbay.
        check(all(p.startswith("Tidemark:") for p in program_ports()),
              "the program's JACK client is called \"Tidemark\": %s" % program_ports())

        def feed(from_ports):
            for i in ins:
                for other in jack.connections(i):
                    jack.disconnect(other, i)
            for s, i in zip(from_ports, ins):
                jack.connect(s, i)

        feed(sources)

        title = window.wait_for(kind="Window")
        check(title["name"] == "Tidemark", "the window is titled \"Tidemark\" (%r)" % title["name"])
        check(window.find(text="Audio input is muted to avoid feedback loop") is None, "no mute banner")
        options = window.wait_for(text="Options", kind="Button")

        # The "Options" menu speaks the product's words and offers only what
        # a musician needs: the audio settings, no state files.
        window.click_until("Options", lambda: window.find(text="Options", kind="Button"),
                           lambda: window.find(kind="MenuItem"))
        window.screenshot("standalone_options_menu")
        menu = [i["text"] for i in window.find_all(kind="MenuItem")]
        check(menu == ["Audio Settings..."], "the Options menu offers the audio settings only: %r" % menu)
        # Closed by Escape, or else by a click beside it.
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        try:
            window.wait_effect("the Options menu to close", lambda: window.find(kind="MenuItem") is None, 10.0)
        except Failure:
            window.click_at(options["x"] + options["w"] + 200, options["y"] + options["h"] // 2)
            window.wait_effect("the Options menu to close", lambda: window.find(kind="MenuItem") is None, WAIT)

        # First start: the welcome panel; into the library, then a new idea.
        window.screenshot("standalone_first_start")
        if window.find(text="Log In", kind="Button") is not None:
            window.click_until("Log In", lambda: window.find(text="Log In", kind="Button"),
                               lambda: window.find(text="Log In", kind="Button") is None)
        window.click_until("IdeaSpace", lambda: window.find(name="IdeaSpace", kind="Button"),
                           lambda: window.find(name="NewIdea"))
        window.click_once("NewIdea", window.wait_for(name="NewIdea"),
                          lambda: (window.find(name="Record", kind="Button") or {}).get("enabled"))

        def record_button():
            return window.find(name="Record", kind="Button") or {}

        def transport_stopped_at():
            position, running = window.transport()
            return position if position is not None and not running else None

        # Take 1: the tone, while the output is captured.
        capture = Capture(tool, outs, work, start)
        before = set(take_files(home))
        xruns_before = server_xruns(jackd_log)
        window.click_once("Record", record_button(), lambda: record_button().get("on") and window.transport()[1])
        window.screenshot("standalone_recording")
        # The user's three seconds, counted on the transport (the program's
        # own clock), not on the wall.
        wait_until("three seconds of recording", lambda: (window.transport()[0] or 0) >= 3 * RATE,
                   timeout=WAIT + 3)
        window.click_once("Record off", record_button(), lambda: not record_button().get("on"))
        recorded = wait_until("the transport to stop", transport_stopped_at)
        heard = capture.finish()
        leak = max(peak(c) for c in heard)
        check(len(heard[0]) > 3 * RATE, "the output was captured while recording (%d frames)" % len(heard[0]))
        check(leak < SILENCE,
              "with \"Listen To Input\" off nothing of the input reaches the output while recording (peak %g)" % leak)

        files = wait_until("the take's file", lambda: [f for f in take_files(home) if f not in before])
        check(len(files) == 1, "one take file: %s" % files)
        take1 = read_audio(files[0])
        n1 = len(take1[0])
        check(len(take1) == 2, "the take has both input channels")
        span, foreign, breaks = marker_span(take1[1])
        log("take 1:", files[0], n1, "frames; the source played", span, "frames meanwhile;",
            foreign, "frames not from the source,", breaks, "breaks in its count; the transport stopped at", recorded)
        check(foreign == 0, "every frame of the take came from the input (%d did not)" % foreign)
        # A block of the input that never reached the take (the program gave
        # it back unpulled while its engine was busy) breaks the source's
        # count in the take, and the program tells so when the take stops.
        # Cycles the server itself skipped (a loaded machine) never reached
        # the program: breaks then say nothing of it.
        xruns = server_xruns(jackd_log) - xruns_before
        if breaks and xruns:
            log("the server reported", xruns, "late cycles during the take: its", breaks,
                "breaks are the server's, not checked")
        told = window.find(name="Take Incomplete", kind="Window")
        if breaks and not xruns:
            told = window.wait_for(name="Take Incomplete", kind="Window")
            window.screenshot("standalone_take_incomplete")
            window.click_until("the box's OK", lambda: next(
                (i for i in window.find_all(text="OK", kind="Button")
                 if told["x"] <= i["x"] and i["x"] + i["w"] <= told["x"] + told["w"]
                 and told["y"] <= i["y"] and i["y"] + i["h"] <= told["y"] + told["h"]), None),
                lambda: window.find(name="Take Incomplete", kind="Window") is None)
        elif told is not None:
            window.click_until("the box's OK", lambda: next(
                (i for i in window.find_all(text="OK", kind="Button")
                 if told["x"] <= i["x"] and i["x"] + i["w"] <= told["x"] + told["w"]
                 and told["y"] <= i["y"] and i["y"] + i["h"] <= told["y"] + told["h"]), None),
                lambda: window.find(name="Take Incomplete", kind="Window") is None)
        check(breaks == 0 or xruns or told is not None,
              "a block missing from the take (%d breaks in its count) is told" % breaks)
        check(breaks > 0 or told is None, "a take that missed nothing is not told it did")
        check(abs(n1 - span) <= BLOCK or (breaks and xruns),
              "the take is as long as the input it recorded: %d frames for %d frames played" % (n1, span))
        # The transport stops only after the take has become a clip: it has
        # run at least as long as the take.
        check(n1 <= recorded + BLOCK, "the transport ran for the whole take (%d frames, %d)" % (recorded, n1))
        level1 = rms_db(take1[0][BLOCK:-BLOCK])
        check(abs(level1 - SOURCE_RMS_DB) <= 1.0, "the take holds the tone at its level: %.2f dB against %.2f dB"
              % (level1, SOURCE_RMS_DB))
        check(first_sound(take1[0]) is not None and first_sound(take1[0]) <= BLOCK, "the tone starts with the take")

        def rtz():
            window.click_until("Return to Zero", lambda: window.find(name="Return to Zero", kind="Button"),
                               lambda: window.transport()[0] == 0)

        def play_take(take, taken_level):
            """Plays the idea from its start and checks that the take (its
            channels as its file holds them) is heard at its level, every
            frame of it."""
            n = len(take[0])
            rtz()
            capture = Capture(tool, outs, work, start)
            window.click_once("Play", window.wait_for(name="Play", kind="Button"), lambda: window.transport()[1])
            wait_until("the playback to pass the take's end", lambda: (window.transport()[0] or 0) > n + BLOCK
                       or transport_stopped_at() is not None, timeout=WAIT + 2 * n / RATE)
            if window.transport()[1]:
                window.click_once("Play (stop)", window.wait_for(name="Play", kind="Button"),
                                  lambda: not window.transport()[1])
            played = capture.finish()
            start_at = first_sound(played[0])
            end_at = last_sound(played[0])
            check(start_at is not None, "playback puts the take at the output")
            level = rms_db(played[0][start_at + BLOCK:end_at - BLOCK])
            check(abs(level - taken_level) <= 1.0, "the output holds the take at its level: %.2f dB against %.2f dB"
                  % (level, taken_level))
            # Which of the take's frames were played, from its counter
            # channel (the capture itself may miss a cycle on a loaded
            # machine).
            take_runs = marker_runs(take[1])
            played_runs = marker_runs(played[1])
            check(take_runs and played_runs, "the take's counter channel reaches the output")
            # Frames the capture itself missed right at either end may have
            # been played.
            first_gap = (played_runs[0][1] - take_runs[0][1]) % MARKER_PERIOD
            first_gap = max(0, first_gap - capture.missed_before(played_runs[0][0]))
            last_take = (take_runs[-1][1] + take_runs[-1][2] - 1) % MARKER_PERIOD
            last_played = (played_runs[-1][1] + played_runs[-1][2] - 1) % MARKER_PERIOD
            last_gap = (last_take - last_played) % MARKER_PERIOD
            last_gap = max(0, last_gap - capture.missed_after(played_runs[-1][0] + played_runs[-1][2] - 1))
            log("playback: the take's frames from", first_gap, "to", n - 1 - last_gap, "were heard; runs", played_runs)
            check(first_gap <= BLOCK and last_gap <= BLOCK,
                  "the whole take is played (its first %d and last %d frames faded or missing)" % (first_gap, last_gap))

        # Play from the start: the take at the output.
        play_take(take1, level1)
        window.screenshot("standalone_after_take")

        def record_on_track(index, past_first_take, heard=None):
            # A track shown alone has the focus and Record would record on
            # it again: its handle shows all tracks, and Record then takes
            # the first empty one.
            handles = window.find_all(name="Track Handle", kind="Button")
            if len(handles) < 4:
                check(len(handles) == 1, "one track is shown (%d handles)" % len(handles))
                window.click_once("Track Handle", handles[0],
                                  lambda: len(window.find_all(name="Track Handle", kind="Button")) >= 4)
            before = set(take_files(home))
            capture = Capture(tool, outs, work, start) if heard is not None else None
            window.click_once("Record", record_button(), lambda: record_button().get("on"))
            wait_until("the take to pass the first take's end",
                       lambda: (window.transport()[0] or 0) > n1 + past_first_take, timeout=WAIT + 4 * n1 / RATE)
            window.click_once("Record off", record_button(), lambda: not record_button().get("on"))
            wait_until("the transport to stop", transport_stopped_at)
            if capture is not None:
                heard.extend(capture.finish())
            made = wait_until("the take's file", lambda: [f for f in take_files(home) if f not in before])
            # Named after the track with a part no other device picks.
            check(len(made) == 1
                  and re.fullmatch(r"Track %d [0-9a-f]{16}\.flac" % (index + 1), os.path.basename(made[0]))
                  is not None,
                  "a take on track %d: %s" % (index + 1, made))
            return made[0]

        # Take 2 on track 2 while track 1 plays: the program's output goes
        # back into its input, so the take holds track 1 as it was heard.
        feed(outs)
        rtz()
        take2_file = record_on_track(1, RATE // 2)

        # Take 3 on track 3 with the metronome on, from the tone. (The
        # count-in's box cannot be operated: a new idea counts in for its
        # default of 0 measures.)
        feed(sources)
        rtz()
        header_metronome = window.wait_for(name="MetronomeButton", kind="Button")
        panel = window.click_once("the metronome's button", header_metronome,
                                  lambda: window.find(text="Enable metronome", kind="Label"))
        # The panel's enable switch: the switch on the "Enable metronome" row.
        row = panel["y"] + panel["h"] // 2

        def enable_switch():
            found = [i for i in window.find_all(kind="Button")
                     if (i["name"] == "MetronomeOn" or i["text"] == "MetronomeButton") and i["y"] > header_metronome["y"]
                     + header_metronome["h"] and abs(i["y"] + i["h"] // 2 - row) < max(20, i["h"] // 2)]
            return found[0] if found else None
        switch = wait_until("the metronome's enable switch", enable_switch)
        if not switch["on"]:
            window.click_once("Enable metronome", switch, lambda: (enable_switch() or {}).get("on"))
        window.screenshot("standalone_metronome")
        window.click_once("Save", window.wait_for(text="Save", kind="Button"),
                          lambda: window.find(text="Enable metronome", kind="Label") is None)
        heard3 = []
        take3_file = record_on_track(2, 3 * RATE, heard3)
        # The tracks play sustained tones; the metronome adds clicks, heard
        # alone once the tracks have ended: count where sound starts after
        # at least 10 ms of silence.
        window_frames = RATE // 100
        mix = heard3[0]
        loud = [peak(mix[i:i + window_frames]) > 0.01 for i in range(0, len(mix), window_frames)]
        onsets = sum(1 for a, b in zip(loud, loud[1:]) if b and not a)
        check(onsets >= 4, "the metronome is heard while the third take records (%d onsets)" % onsets)

        # Bounce to Files.
        before = set(bounce_files(home))
        window.click_once("Bounce", window.wait_for(name="Bounce", kind="Button"),
                          lambda: window.find(text="Bounce to Files", kind="Button"))
        # The button gives way to the progress bar while the bounce runs.
        window.click_once("Bounce to Files", window.wait_for(text="Bounce to Files", kind="Button"),
                          lambda: window.find(text="Bounce to Files", kind="Button") is None
                          or len([f for f in bounce_files(home) if f not in before]) >= 3)

        def bounced():
            # Done when the panel offers the files to drag (or, after a
            # later change of the idea, the button again).
            made = [f for f in bounce_files(home) if f not in before]
            finished = window.find(name="Drag Bounced Files", kind="Button") or window.find(
                text="Bounce to Files", kind="Button")
            return made if len(made) >= 3 and finished else None
        made = sorted(wait_until("the bounced files", bounced))
        log("bounced:", made)
        check(window.find(text="Nothing could be bounced") is None, "the bounce did not fail")
        check(len(made) == 3, "one file per track: %s" % made)
        tracks = [read_audio(f)[0] for f in made]
        onsets = [first_sound(t) for t in tracks]
        log("onsets of the bounced tracks:", onsets)
        check(all(o is not None for o in onsets), "every bounced track holds sound")
        check(onsets[0] <= BLOCK, "the first take starts where it was recorded (%d)" % onsets[0])
        check(abs(rms_db(tracks[0][onsets[0] + BLOCK:onsets[0] + n1 - BLOCK]) - level1) <= 1.0,
              "the bounce holds the first take at its level")
        # Where each bounced track's counter channel starts: track 2 holds
        # track 1 as it came back through the loop, so the same counter
        # value marks the same moment of both; track 3 holds the source
        # from where its take began.
        runs = [marker_runs(read_audio(f)[1]) for f in made]
        check(all(runs), "every bounced track holds its take's counter channel")
        lag2 = runs[1][0][0] - (runs[0][0][0] + (runs[1][0][1] - runs[0][0][1]) % MARKER_PERIOD)
        lag3 = runs[2][0][0] - runs[0][0][0]
        log("bounced counter runs:", [r[:2] for r in runs])
        check(abs(lag2) <= BLOCK,
              "the take recorded while track 1 played lines up with it within one block (%d frames later)" % lag2)
        check(abs(lag3) <= BLOCK,
              "the take recorded with the metronome on lines up with the first within one block (%d)" % lag3)
        log("takes:", files[0], take2_file, take3_file)

        # The audio settings, in the product's look.
        # Its menu's only item, "Audio Settings...", by the keyboard once
        # the menu shows its item (a menu takes a click only once it has
        # seen the pointer hover): Down goes to the item. Keys the menu took
        # before it had the keyboard are lost: the menu is then opened and
        # the keys sent again. The dialog is titled in the product's words.
        dialog = None
        for attempt in range(3):
            if window.find(kind="MenuItem") is None:
                window.click_once("Options", window.wait_for(text="Options", kind="Button"),
                                  lambda: window.find(kind="MenuItem"))
            subprocess.run(["xdotool", "key", "Down", "Return"], check=True)
            try:
                dialog = window.wait_effect("the audio settings to open",
                                            lambda: window.find(name="Audio Settings", kind="Window"), WAIT)
                break
            except Failure:
                log("the audio settings did not open yet (attempt %d)" % (attempt + 1))
        if dialog is None:
            raise Failure("the audio settings did not open from the Options menu")
        check(window.find(text="Mute audio input") is None, "the audio settings have no mute switch")
        window.screenshot("standalone_audio_settings", dialog)
        # They close by Escape, or else once a click into them gave them
        # the keyboard.
        for attempt in range(3):
            subprocess.run(["xdotool", "key", "Escape"], check=True)
            try:
                window.wait_effect("the audio settings to close",
                                   lambda: window.find(name="Audio Settings", kind="Window") is None, 10.0)
                break
            except Failure:
                label = window.find(text="Sample rate:", kind="Label")
                if label is not None:
                    window.click_at(label["x"] + label["w"] // 2, label["y"] + label["h"] // 2)
        else:
            raise Failure("the audio settings did not close")

        def take_cut_short_by_a_full_disk():
            """A new idea whose audio folder is a small disk: its take fills
            the disk, stops by itself, and what reached the disk stays in
            the idea as its clip, read alike by every program; the box the
            program shows says where the take was cut short and why."""
            ideas = os.path.dirname(os.path.dirname(os.path.dirname(files[0])))

            def idea_folders():
                return {d for d in os.listdir(ideas) if os.path.isdir(os.path.join(ideas, d))}

            # A new idea, as a musician makes one: it is open once its
            # folder holds the lock of the instance that opened it.
            before = idea_folders()
            window.click_until("IdeaSpace", lambda: window.find(name="IdeaSpace", kind="Button"),
                               lambda: window.find(name="NewIdea"))

            def new_idea_open():
                made = [d for d in idea_folders() - before if os.path.isfile(os.path.join(ideas, d, ".open.lock"))]
                return made[0] if len(made) == 1 and record_button().get("enabled") else None
            idea = window.click_once("NewIdea", window.wait_for(name="NewIdea"), new_idea_open)
            audio = os.path.join(ideas, idea, "Audio")
            os.makedirs(audio, exist_ok=True)
            check(not os.listdir(audio), "the new idea's audio folder is empty")
            refused = mount_small_disk(audio, FULL_DISK_BYTES)
            if refused is not None:
                log("SKIPPED: a take cut short by a full disk (a small disk cannot be mounted over %s: %s)"
                    % (audio, refused))
                return
            mounts.append(audio)
            log("a disk of", FULL_DISK_BYTES, "bytes holds the new idea's audio:", audio)

            # Record, and leave it running: the disk fills, and the program
            # stops the take by itself and says so.
            feed(sources)

            def box():
                return window.find(name="Recording Failed", kind="Window")

            def takes():
                return sorted(glob.glob(os.path.join(audio, "*.flac")))
            xruns_before = server_xruns(jackd_log)
            window.click_once("Record", record_button(),
                              lambda: record_button().get("on") or takes() or box())
            shown = window.wait_for(name="Recording Failed", kind="Window")
            wait_until("the take to stop by itself",
                       lambda: not record_button().get("on") and transport_stopped_at() is not None)
            log("the take stopped by itself; the transport stands at", transport_stopped_at())

            def inside(item):
                return (shown["x"] <= item["x"] and item["x"] + item["w"] <= shown["x"] + shown["w"]
                        and shown["y"] <= item["y"] and item["y"] + item["h"] <= shown["y"] + shown["h"])
            # The box's text, as the label it gives screen readers holds it.
            text = wait_until("the box's text", lambda: " ".join(
                i["text"] for i in window.find_all(kind="Label") if inside(i) and i["text"]))
            log("the box reads:", text)
            check("was cut short" in text and "the disk was full" in text,
                  "the box \"Recording Failed\" says the take was cut short because the disk was full")
            window.screenshot("standalone_take_cut_short")
            window.click_until("the box's OK", lambda: next(
                (i for i in window.find_all(text="OK", kind="Button") if inside(i)), None), lambda: box() is None)

            # The take's file: what reached the disk, read alike from its
            # header by SoX and by decoding it, and all of it the input.
            made = takes()
            check(len(made) == 1, "one take file on the full disk: %s" % made)
            free = os.statvfs(audio)
            log("the disk holds", os.path.getsize(made[0]), "bytes of the take;", free.f_bavail * free.f_frsize,
                "bytes are free")
            listed = int(subprocess.run(["soxi", "-s", made[0]], capture_output=True, text=True,
                                        check=True).stdout.strip())
            cut = read_audio(made[0])
            n = len(cut[0])
            check(n > 0 and listed == n,
                  "SoX's length of the take (%d frames) is what its frames decode to (%d frames)" % (listed, n))
            check(len(cut) == 2, "the take has both input channels")
            span, foreign, breaks = marker_span(cut[1])
            log("the take cut short:", made[0], n, "frames; the source played", span, "frames meanwhile;",
                foreign, "frames not from the source,", breaks, "breaks in its count")
            xruns = server_xruns(jackd_log) - xruns_before
            if breaks and xruns:
                log("the server reported", xruns, "late cycles during the take: its", breaks,
                    "breaks are the server's, not checked")
            check(foreign == 0 and ((breaks == 0 and span == n) or xruns),
                  "every frame of the take came from the input, in order (%d foreign, %d breaks)" % (foreign, breaks))
            level = rms_db(cut[0][BLOCK:-BLOCK])
            check(abs(level - SOURCE_RMS_DB) <= 1.0, "the take holds the tone at its level: %.2f dB against %.2f dB"
                  % (level, SOURCE_RMS_DB))
            said = re.search(r"after ([0-9]+\.[0-9]+) seconds", text)
            check(said is not None and abs(float(said.group(1)) - n / RATE) < 0.006,
                  "the box gives the take's length (%s seconds; the file holds %.3f)"
                  % (said.group(1) if said else "no", n / RATE))

            # The take is in the idea: it plays, at its level, all of it.
            play_take(cut, level)
            window.screenshot("standalone_after_cut_short_take")

        take_cut_short_by_a_full_disk()
        passed = True
        return 0
    finally:
        if not passed:
            # What the program saw and wrote, for the failure's reader.
            try:
                window.screenshot("standalone_failure")
            except Exception:
                pass
            for name in ("program.log", "jackd.log", "ui.map"):
                try:
                    with open(os.path.join(work, name), encoding="utf-8", errors="replace") as f:
                        log("--- %s (end) ---\n%s" % (name, "".join(f.readlines()[-60:])))
                except OSError:
                    pass
        for p in reversed(procs):
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for p in reversed(procs):
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
        try:
            keep = os.environ.get("TD_E2E_KEEP")
            if keep:
                shutil.copytree(work, keep, dirs_exist_ok=True)
        finally:
            for folder in reversed(mounts):
                unmount(folder)
            shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.realpath(sys.argv[1])
    tool = os.path.realpath(sys.argv[2])
    shots = sys.argv[3] if len(sys.argv) > 3 else None
    try:
        return run(program, tool, shots)
    except Failure as e:
        log("FAILED:", e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
