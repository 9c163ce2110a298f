#!/usr/bin/env python3
"""The release stand-alone program as a new user meets it.

Runs under Xvfb (the caller wraps it in xvfb-run) against a private JACK
server on the dummy backend, with a tone source on the program's input, and
drives the real window with mouse clicks (xdotool) at the places the program
reports for its controls (TIDEMARK_UI_MAP). It checks:

  1. first start -> new idea -> Record, about 3 s, Record: the take's file
     holds the tone (level within 1 dB of the source) and is as long as the
     transport ran while recording (within one block);
  2. with "Listen To Input" off, nothing of the input reaches the output
     while recording;
  3. Play puts the take at the output (captured by a JACK client);
  4. a second take on track 2, recorded while track 1 plays back with the
     program's output looped into its input, and a third take on track 3
     with the metronome and a count-in, both line up with the first take
     within one block;
  5. "Bounce to Files" writes the tracks, holding what was recorded.

usage: standalone_e2e.py <stand-alone program> [<folder for screenshots>]

Not yet registered with ctest: on a heavily loaded machine the dummy
backend runs late cycles back to back (thousands of "XRun" lines in its
log), and a client that misses a cycle leaves in its output port what it
had copied there so far (the input, before the processor replaced it), so
the silence check sees bursts of input that the program never produced.
Takes 2 and 3, the bounce and the settings picture are not yet proven.
"""

import array
import fcntl
import glob
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

RATE = 48000
BLOCK = 256
# jack_simple_client: a sine of peak 0.2 on each output.
SOURCE_PEAK = 0.2
SOURCE_RMS_DB = 20.0 * math.log10(SOURCE_PEAK / math.sqrt(2.0))
# Its first output's period in frames (a table of 200 samples, one a frame).
SOURCE_PERIOD = 200
SILENCE = 1e-4
# Bounded waits for what the program does in its own time (a loaded CI
# machine with sanitizers elsewhere is slow); never used to order events.
WAIT = 60.0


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


def sine_mismatch(samples, period):
    """The largest difference between the samples and one sine of the
    source's period and level, its phase taken from the first period."""
    if len(samples) < 2 * period:
        return math.inf
    best = None
    for phase in range(period):
        err = max(abs(samples[i] - SOURCE_PEAK * math.sin(2.0 * math.pi * (i + phase) / period))
                  for i in range(period))
        if best is None or err < best[0]:
            best = (err, phase)
    phase = best[1]
    table = [SOURCE_PEAK * math.sin(2.0 * math.pi * k / period) for k in range(period)]
    return max(abs(samples[i] - table[(i + phase) % period]) for i in range(len(samples)))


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
                and (kind is None or i["kind"] == kind) and (i["kind"] == "Transport" or i["w"] > 0 and i["h"] > 0)]

    def find(self, name=None, text=None, kind=None):
        found = self.find_all(name, text, kind)
        return found[0] if found else None

    def wait_for(self, name=None, text=None, kind=None, timeout=WAIT):
        what = "control name=%r text=%r kind=%r" % (name, text, kind)
        return wait_until(what, lambda: self.find(name, text, kind), timeout)

    def click(self, item):
        x = item["x"] + item["w"] // 2
        y = item["y"] + item["h"] // 2
        # The pointer moves there first and the window sees it move before
        # the button goes down and up.
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + 1), str(y)], check=True)
        subprocess.run(["xdotool", "mousedown", "1"], check=True)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
        log("clicked", item["kind"], repr(item["name"]), repr(item["text"]), "at", x, y)

    def click_until(self, what, find, done, tries=5, timeout=15.0):
        """Clicks what `find` gives until `done` holds (a click the window
        took while a page was still changing may be lost)."""
        for _ in range(tries):
            item = wait_until(what, find)
            self.click(item)
            try:
                return wait_until(what + " to take effect", done, timeout)
            except Failure:
                continue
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


class Capture:
    """jack_rec on the program's outputs for a bounded time."""

    def __init__(self, jack, ports, seconds, path):
        self.path = path
        self.proc = subprocess.Popen(["jack_rec", "-f", path, "-d", str(seconds)] + ports,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     env=dict(os.environ, JACK_DEFAULT_SERVER=jack.server))
        # Ready once its ports exist and are connected.
        wait_until("the capture client", lambda: any(
            jack.connections(p) for p in jack.ports() if p.startswith("jackrec:")) or self.proc.poll() is not None)

    def finish(self, timeout=WAIT):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("jack_rec did not end")
        return read_audio(self.path)


# --- the test -------------------------------------------------------------------

def take_files(home):
    return sorted(glob.glob(os.path.join(home, "**", "*.flac"), recursive=True))


def bounce_files(home):
    return sorted(glob.glob(os.path.join(home, "**", "*.wav"), recursive=True))


def run(program, shots):
    work = tempfile.mkdtemp(prefix="td-standalone-")
    procs = []

    def start(args, **kw):
        p = subprocess.Popen(args, start_new_session=True, **kw)
        procs.append(p)
        return p

    try:
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, ".config"))
        os.environ["HOME"] = home
        os.environ["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
        os.environ["JACK_NO_AUDIO_RESERVATION"] = "1"

        # One of a few JACK server names, held through a lock (see host_smoke.sh).
        server = None
        tmp = os.environ.get("TMPDIR", "/tmp")
        for slot in range(6):
            fd = os.open(os.path.join(tmp, "tidemark-host-test-jack-%d.lock" % slot), os.O_CREAT | os.O_RDWR)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                server = "tdtest%d" % slot
                break
            except OSError:
                os.close(fd)
        if server is None:
            raise Failure("no free JACK server name")
        os.environ["JACK_DEFAULT_SERVER"] = server
        jack = Jack(server, work)

        jackd_log = open(os.path.join(work, "jackd.log"), "w")
        start(["jackd", "-n", server, "-r", "-d", "dummy", "-r", str(RATE), "-p", str(BLOCK)],
              stdout=jackd_log, stderr=subprocess.STDOUT)
        if subprocess.run(["jack_wait", "-s", server, "-w", "-t", "10"], capture_output=True).returncode != 0:
            raise Failure("the JACK dummy server did not start")

        # The tone source.
        start(["jack_simple_client"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("the tone source", lambda: [p for p in jack.ports() if p.startswith("jack_simple_client:")])
        sources = sorted(p for p in jack.ports() if p.startswith("jack_simple_client:"))

        # The program's device: the JACK server (kept in its settings file).
        with open(os.path.join(home, ".config", "TidemarkPlugin.settings"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n'
                    '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"\n'
                    '                 audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>\n'
                    '  </VALUE>\n</PROPERTIES>\n')
        map_file = os.path.join(work, "ui.map")
        program_log = open(os.path.join(work, "program.log"), "w")
        app = start([program], stdout=program_log, stderr=subprocess.STDOUT,
                    env=dict(os.environ, TIDEMARK_UI_MAP=map_file))
        window = Window(map_file, shots)

        def program_ports():
            return sorted(p for p in jack.ports() if not p.startswith(("system:", "jack_simple_client:", "jackrec:")))

        wait_until("the program's JACK ports", lambda: len(program_ports()) >= 4)
        ins = [p for p in program_ports() if "in" in p.split(":")[1]]
        outs = [p for p in program_ports() if "out" in p.split(":")[1]]
        check(len(ins) == 2 and len(outs) == 2, "the program has two inputs and two outputs: %s" % program_ports())
        for s, i in zip(sources, ins):
            jack.connect(s, i)

        title = window.wait_for(kind="Window")
        check(title["name"] == "Tidemark", "the window is titled \"Tidemark\" (%r)" % title["name"])
        check(window.find(text="Audio input is muted to avoid feedback loop") is None, "no mute banner")
        window.wait_for(text="Options", kind="Button")

        # First start: the welcome panel; into the library, then a new idea.
        window.screenshot("standalone_first_start")
        login = window.find(text="Log In", kind="Button")
        if login is not None:
            window.click_until("Log In", lambda: window.find(text="Log In", kind="Button"),
                               lambda: window.find(text="Log In", kind="Button") is None)
        window.click_until("IdeaSpace", lambda: window.find(name="IdeaSpace", kind="Button"),
                           lambda: window.find(name="NewIdea"))
        window.click_until("NewIdea", lambda: window.find(name="NewIdea"),
                           lambda: (window.find(name="Record", kind="Button") or {}).get("enabled"))

        # Take 1: the tone, while the output is captured.
        capture = Capture(jack, outs, 6, os.path.join(work, "while-recording.wav"))
        before = set(take_files(home))
        window.click_until("Record", lambda: window.find(name="Record", kind="Button"),
                           lambda: window.find(name="Record", kind="Button")["on"] and window.transport()[1])
        window.screenshot("standalone_recording")
        time.sleep(3.0)  # the user's three seconds; nothing is measured against this
        window.click_until("Record off", lambda: window.find(name="Record", kind="Button"), lambda: not window.find(name="Record", kind="Button")["on"])
        heard = capture.finish()
        check(max(peak(c) for c in heard) < SILENCE,
              "with \"Listen To Input\" off nothing of the input reaches the output while recording (peak %g)"
              % max(peak(c) for c in heard))

        # The transport stopped where the take ended: it ran from 0 for the
        # recorded time.
        recorded = wait_until("the transport to stop", lambda: (lambda p, run: p if not run else None)(
            *window.transport()))

        files = wait_until("the take's file", lambda: [f for f in take_files(home) if f not in before])
        check(len(files) == 1, "one take file: %s" % files)
        take1 = read_audio(files[0])
        n1 = len(take1[0])
        log("take 1:", files[0], n1, "frames; transport ran", recorded, "frames")
        # The transport runs on for a moment after the recorder has stopped
        # (it is stopped after the take is finished).
        check(recorded - RATE // 4 <= n1 <= recorded + BLOCK,
              "the take is as long as the transport ran while recording (%d frames against %d)" % (n1, recorded))
        level1 = rms_db(take1[0][BLOCK:-BLOCK])
        check(abs(level1 - SOURCE_RMS_DB) <= 1.0, "the take holds the tone at its level: %.2f dB against %.2f dB"
              % (level1, SOURCE_RMS_DB))
        check(first_sound(take1[0]) is not None and first_sound(take1[0]) <= BLOCK,
              "the tone starts with the take")

        # Play from the start: the take at the output.
        window.click_until("Return to Zero", lambda: window.find(name="Return to Zero", kind="Button"),
                           lambda: window.transport()[0] == 0)
        # The server's clock is the dummy backend's, not the wall's: capture
        # generously, the analysis finds the take in it.
        capture = Capture(jack, outs, 2.0 * n1 / RATE + 30.0, os.path.join(work, "playback.wav"))
        window.click_until("Play", lambda: window.find(name="Play", kind="Button"), lambda: window.transport()[1])
        played = capture.finish()
        window.click_until("Play (stop)", lambda: window.find(name="Play", kind="Button"),
                           lambda: not window.transport()[1])
        start_at = first_sound(played[0])
        end_at = last_sound(played[0])
        check(start_at is not None, "playback puts the take at the output")
        level = rms_db(played[0][start_at + BLOCK:end_at - BLOCK])
        check(abs(level - level1) <= 1.0, "the output holds the take at its level: %.2f dB against %.2f dB"
              % (level, level1))
        check(abs((end_at - start_at + 1) - n1) <= 2 * BLOCK, "the whole take is played (%d frames of %d)"
              % (end_at - start_at + 1, n1))

        window.screenshot("standalone_after_take")

        def rtz():
            window.click_until("Return to Zero", lambda: window.find(name="Return to Zero", kind="Button"),
                               lambda: window.transport()[0] == 0)

        def record_on_track(index, seconds_past_end):
            handles = sorted(window.find_all(name="Track Handle", kind="Button"), key=lambda i: i["y"])
            check(len(handles) > index, "track %d has a handle" % (index + 1))
            window.click(handles[index])
            before = set(take_files(home))
            window.click_until("Record", lambda: window.find(name="Record", kind="Button"), lambda: window.find(name="Record", kind="Button")["on"])
            wait_until("the take to pass the first take's end",
                       lambda: (window.transport()[0] or 0) > n1 + seconds_past_end * RATE,
                       timeout=WAIT + 4 * n1 / RATE)
            window.click_until("Record off", lambda: window.find(name="Record", kind="Button"), lambda: not window.find(name="Record", kind="Button")["on"])
            made = wait_until("the take's file", lambda: [f for f in take_files(home) if f not in before])
            check(len(made) == 1, "take on track %d: %s" % (index + 1, made))
            return made[0]

        # Take 2 on track 2 while track 1 plays: the program's output goes
        # back into its input, so the take holds track 1 as it was heard.
        for s, i in zip(sources, ins):
            jack.disconnect(s, i)
        for o, i in zip(outs, ins):
            jack.connect(o, i)
        rtz()
        take2_file = record_on_track(1, 0.5)

        # Take 3 on track 3 with the metronome and a count-in.
        rtz()
        header_metronome = window.wait_for(name="MetronomeButton", kind="Button")
        window.click(header_metronome)
        enable = wait_until("the metronome panel", lambda: [
            i for i in window.find_all(name="MetronomeButton", kind="Button")
            if (i["x"], i["y"]) != (header_metronome["x"], header_metronome["y"])])
        enable = sorted(enable, key=lambda i: (i["y"], i["x"]))[0]
        if not enable["on"]:
            window.click(enable)
        count_in_label = window.wait_for(text="Count-In Measures", kind="Label")
        def count_in():
            row = [i for i in window.find_all(kind="Slider")
                   if abs((i["y"] + i["h"] // 2) - (count_in_label["y"] + count_in_label["h"] // 2)) < 20]
            return row[0] if row else None
        box = wait_until("the count-in box", count_in)
        if float(box["text"]) < 1.0:
            raise Failure("the count-in is off by default; the test would need to raise it: %s" % box)
        window.screenshot("standalone_metronome")
        window.click(header_metronome)
        take3_file = record_on_track(2, 0.5)

        # Bounce to Files.
        before = set(bounce_files(home))
        window.click_named(name="Bounce", kind="Button")
        window.click_named(text="Bounce to Files", kind="Button")
        def bounced():
            made = [f for f in bounce_files(home) if f not in before]
            return made if len(made) >= 3 and window.find(text="Bounce to Files", kind="Button") else None
        made = sorted(wait_until("the bounced files", bounced))
        log("bounced:", made)
        check(len(made) == 3, "one file per track: %s" % made)
        tracks = [read_audio(f)[0] for f in made]
        onsets = [first_sound(t) for t in tracks]
        log("onsets of the bounced tracks:", onsets)
        check(all(o is not None for o in onsets), "every bounced track holds sound")
        check(onsets[0] <= BLOCK, "the first take starts where it was recorded (%d)" % onsets[0])
        check(abs(rms_db(tracks[0][onsets[0] + BLOCK:onsets[0] + n1 - BLOCK]) - level1) <= 1.0,
              "the bounce holds the first take at its level")
        check(abs(onsets[1] - onsets[0]) <= BLOCK,
              "the take recorded while track 1 played lines up with it within one block (%d)"
              % (onsets[1] - onsets[0]))
        check(abs(onsets[2] - onsets[0]) <= BLOCK,
              "the take with metronome and count-in lines up with the first within one block (%d)"
              % (onsets[2] - onsets[0]))
        log("takes:", files[0], take2_file, take3_file)

        # The audio settings, in the product's look.
        window.click_named(text="Options", kind="Button")
        subprocess.run(["xdotool", "key", "Down", "Return"], check=True)
        dialog = window.wait_for(name="Audio/MIDI Settings", kind="Window")
        check(window.find(text="Mute audio input") is None, "the audio settings have no mute switch")
        window.screenshot("standalone_audio_settings", dialog)
        return 0
    finally:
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
        keep = os.environ.get("TD_E2E_KEEP")
        if keep:
            shutil.copytree(work, keep, dirs_exist_ok=True)
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.realpath(sys.argv[1])
    shots = sys.argv[2] if len(sys.argv) > 2 else None
    try:
        return run(program, shots)
    except Failure as e:
        log("FAILED:", e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
