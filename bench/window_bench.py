#!/usr/bin/env python3
"""Drives the real launcher window like a player (xdotool) and times each Play from the
launcher's own log lines, stamped as they reach launcher.log. Run by window_bench.sh,
which provides the display, the keyring, the demo network and its environment."""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
import urllib.request

# Where a person clicks, in the window's own pixels (the page is 1080 x 680).
LOGIN_FIELD = (785, 347)
PLAY = (824, 452)
CLOSE = (1051, 29)
SETTINGS = (703, 507)
DEBUG_SWITCH = (538, 308)  # on the Debug tab, which the P key shows
SAVE_SETTINGS = (989, 229)
# How long after a Play the launcher's resident memory is read: the Play's work is over
# and what the process keeps is what it holds at idle.
SETTLE_SECONDS = 10
TICK = os.sysconf("SC_CLK_TCK")


class Stamped:
    """Follows a growing text file and stamps each new line with the time it appeared."""

    def __init__(self, path):
        self.path, self.lines, self.offset, self.inode = path, [], 0, None
        self.lock = threading.Lock()
        self.stop = False
        self.thread = threading.Thread(target=self.follow, daemon=True)
        self.thread.start()

    def read_new(self):
        """What was added since the last call. The launcher sets a full log aside as
        "<name>.1" and starts a new file: the rest of the old one comes first."""
        data = b""
        try:
            with open(self.path, "rb") as f:
                inode = os.fstat(f.fileno()).st_ino
                if self.inode is not None and inode != self.inode:
                    try:
                        with open(self.path + ".1", "rb") as old:
                            if os.fstat(old.fileno()).st_ino == self.inode:
                                old.seek(self.offset)
                                data = old.read()
                    except FileNotFoundError:
                        pass
                    self.offset = 0
                self.inode = inode
                f.seek(self.offset)
                new = f.read()
        except FileNotFoundError:
            return data
        self.offset += len(new)
        return data + new

    def follow(self):
        rest = b""
        while not self.stop:
            data = self.read_new()
            now = time.monotonic()
            if data:
                parts = (rest + data).split(b"\n")
                rest = parts.pop()
                with self.lock:
                    for part in parts:
                        self.lines.append((now, part.decode("utf-8", "replace")))
            time.sleep(0.01)

    def last(self, text, after=0.0):
        """The last line holding `text` stamped at or after `after`, with its stamp."""
        with self.lock:
            for stamp, line in reversed(self.lines):
                if stamp < after:
                    break
                if text in line:
                    return stamp, line
        return None

    def first(self, text, after, timeout, alive=lambda: True):
        deadline = time.monotonic() + timeout
        index = 0
        while time.monotonic() < deadline:
            with self.lock:
                for stamp, line in self.lines[index:]:
                    if stamp >= after and text in line:
                        return stamp
                index = len(self.lines)
            if not alive():
                raise SystemExit("the launcher ended while waiting for %r" % text)
            time.sleep(0.02)
        raise SystemExit("timed out waiting for %r" % text)


def run(*argv):
    return subprocess.run(argv, capture_output=True, text=True).stdout


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK
    except OSError:
        return 0.0


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def cpu(launcher):
    web = sum(cpu_seconds(p) for p in descendants(launcher) if comm(p).startswith("WebKitWebProc"))
    return cpu_seconds(launcher), web


def status_mib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) / 1024
    return 0.0


def peak_rss_mib(pid):
    return status_mib(pid, "VmHWM:")


class Launcher:
    def __init__(self, exe, scratch, name):
        self.log = Stamped(os.path.expanduser("~/.tarnvel_launcher/launcher.log"))
        self.out_path = os.path.join(scratch, "bench-%s.out" % name)
        self.out = Stamped(self.out_path)
        self.proc = subprocess.Popen([exe], stdout=open(self.out_path, "wb"), stderr=subprocess.STDOUT)
        self.window = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not self.window:
            ids = run("xdotool", "search", "--name", "^Tarnvel Launcher$").split()
            self.window = ids[0] if ids else None
            time.sleep(0.2)
        if not self.window:
            raise SystemExit("no launcher window")

    def alive(self):
        return self.proc.poll() is None

    def click(self, point):
        subprocess.run(["xdotool", "mousemove", "--window", self.window, str(point[0]),
                        str(point[1]), "click", "1"], check=True)

    def mapped(self):
        return "IsViewable" in run("xwininfo", "-id", self.window)

    def sign_in_if_asked(self, start):
        # A remembered account goes straight to the main view.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            with self.out.lock:
                seen = [line for _, line in self.out.lines]
            if any("[launcher.ui] view main" in line for line in seen):
                return
            if any("[launcher.ui] view sign-in" in line for line in seen):
                time.sleep(1.5)
                self.click(LOGIN_FIELD)
                time.sleep(1)
                subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"], check=True)
                subprocess.run(["xdotool", "type", "--delay", "40", "--", "demo"], check=True)
                subprocess.run(["xdotool", "key", "Tab"], check=True)
                subprocess.run(["xdotool", "type", "--delay", "40", "--", "tarnvel-demo"], check=True)
                subprocess.run(["xdotool", "key", "Return"], check=True)
                self.out.first("[launcher.ui] view main", start, 60, self.alive)
                return
            time.sleep(0.1)
        raise SystemExit("the page showed neither view")

    def play(self, name):
        time.sleep(2.5)  # the view settles: server list, pictures, player counts
        before = cpu(self.proc.pid)
        click = time.monotonic()
        self.click(PLAY)
        log = self.log
        pressed = self.out.first("[launcher.store] calling installAssembly", click, 600, self.alive)
        begun = log.first("[launcher.command] install_assembly start", click, 600, self.alive)
        answered = log.first("[launcher.command] install_assembly ok", click, 600, self.alive)
        launch = log.first("[launcher.command] launch_minecraft start", click, 600, self.alive)
        started = log.first("[launcher.command] launch_minecraft ok", click, 600, self.alive)
        after = cpu(self.proc.pid)
        result = {
            "total": started - click,
            "answer": answered - click,
            "install": answered - begun,
            "gap": launch - answered,
            "launcher_cpu": after[0] - before[0],
            "web_cpu": after[1] - before[1],
        }
        print("%-5s click->page calls install %6.2f s  ->install start %6.2f s  install %6.2f s"
              % (name, pressed - click, begun - pressed, answered - begun), flush=True)
        print("%-5s click->install answer %6.2f s  answer->launch_minecraft %6.2f s  "
              "click->game started %6.2f s  cpu launcher %6.2f s  web process %6.2f s"
              % (name, result["answer"], result["gap"], result["total"], result["launcher_cpu"],
                 result["web_cpu"]), flush=True)
        # The page's counts (TARNVEL_BENCH_PROBE): when it took the install's last record,
        # against the back end's log line of it.
        published = log.first("emit progress stage=ready percent=100", click, 60, self.alive)
        try:
            applied = self.out.first("[launcher.bench] ready seq=", click, 30, self.alive)
            result["catchup"] = applied - published
        except SystemExit:
            result["catchup"] = float("nan")
        # The game ends by itself and the window comes back.
        log.first("minecraft process finished", started, 120, self.alive)
        deadline = time.monotonic() + 30
        while not self.mapped() and time.monotonic() < deadline:
            time.sleep(0.1)
        back = time.monotonic()
        # 3 s after it came back the page says whether a card was still on screen.
        try:
            self.out.first("[launcher.bench] totals", back + 2.5, 20, self.alive)
        except SystemExit:
            print("%-5s the page reported no counts after the window came back" % name, flush=True)
        print("%-5s catchup %5.2f s  (back end's last install record -> the page took it)"
              % (name, result["catchup"]), flush=True)
        return result

    def rss_at_idle(self):
        """The resident memory SETTLE_SECONDS after the last Play, in MiB."""
        time.sleep(SETTLE_SECONDS)
        return status_mib(self.proc.pid, "VmRSS:")

    def heap_in_use(self):
        """The heap in use after each Play, in MiB, as the launcher logs it once a launch
        has ended (TARNVEL_BENCH_PROBE); empty for a launcher that does not."""
        with self.log.lock:
            lines = [line for _, line in self.log.lines]
        return [int(line.split("in_use_kib=")[1].split()[0]) / 1024 for line in lines
                if "[launcher.bench] heap after launch_minecraft" in line]

    def switch_debug_console_on(self):
        """Turns the debug switch on in the settings, as a player does, in this process."""
        time.sleep(2.5)
        self.click(SETTINGS)
        time.sleep(1.5)
        subprocess.run(["xdotool", "key", "--window", self.window, "p"], check=True)
        time.sleep(1)
        self.click(DEBUG_SWITCH)
        time.sleep(0.5)
        self.click(SAVE_SETTINGS)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if debug_switch():
                return
            time.sleep(0.2)
        raise SystemExit("the settings did not turn the debug switch on")

    def totals(self):
        """The page's counts over this launcher's Plays: (backwards, stale)."""
        found = self.out.last("[launcher.bench] totals")
        if not found:
            return 0, 0
        fields = dict(part.split("=") for part in found[1].split() if "=" in part)
        return int(fields.get("backwards", 0)), int(fields.get("stale", 0))

    def close(self):
        rss = peak_rss_mib(self.proc.pid)
        time.sleep(1)
        self.click(CLOSE)
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.stop = self.out.stop = True
        return rss


def median(results):
    """Each figure's median over several Plays: one Play alone swings by a tenth of a second."""
    return {key: sorted(r[key] for r in results)[len(results) // 2] for key in results[0]}


def largest_catchup(results):
    values = [r["catchup"] for r in results]
    return float("nan") if any(v != v for v in values) else max(values)


SETTINGS_FILE = "~/.tarnvel_launcher/settings.json"


def debug_switch():
    try:
        with open(os.path.expanduser(SETTINGS_FILE)) as f:
            return json.load(f).get("debugConsoleEnabled") is True
    except (OSError, ValueError):
        return False


def set_debug_switch(on):
    path = os.path.expanduser(SETTINGS_FILE)
    with open(path) as f:
        settings = json.load(f)
    settings["debugConsoleEnabled"] = on
    with open(path, "w") as f:
        json.dump(settings, f, indent=2)


def bridge_host_warm_install(exe, scratch, tries=3):
    ready = os.path.join(scratch, "bridge-ready")
    host = subprocess.Popen([exe, "--port", "0", "--ready-file", ready, "--memory-credentials"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            if os.path.exists(ready) and open(ready).read().strip():
                break
            time.sleep(0.05)
        base = open(ready).read().strip().splitlines()[0]
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

        def invoke(cmd, args):
            body = json.dumps({"cmd": cmd, "args": args, "window": "main"}).encode()
            request = urllib.request.Request(base + "/invoke", data=body, method="POST",
                                             headers={"Content-Type": "application/json"})
            answer = json.load(opener.open(request, timeout=600))
            if not answer.get("ok"):
                raise SystemExit("bridge host: %s failed: %s" % (cmd, answer.get("error")))
            return answer.get("value")

        invoke("login", {"payload": {"login": "demo", "password": "tarnvel-demo", "remember": False}})
        settings = invoke("load_settings", {})
        profile = invoke("fetch_assemblies", {})[0]
        times = []
        for _ in range(tries):
            start = time.monotonic()
            invoke("install_assembly", {"profile": profile, "gameDirectory": settings["gameDirectory"]})
            times.append(time.monotonic() - start)
        return sorted(times)[len(times) // 2]
    finally:
        host.terminate()
        host.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--bridge-host", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--warm-plays", type=int, default=3,
                        help="debug Plays, and warm Plays after the first; the figures are medians")
    args = parser.parse_args()

    set_debug_switch(False)
    launcher = Launcher(args.launcher, args.scratch, "plain")
    launcher.sign_in_if_asked(0)
    cold = launcher.play("cold")
    # One process for every Play, so that what each Play leaves behind adds up: the first
    # warm Play, more without the console, then as many with it.
    warm_plays = [launcher.play("warm")]
    rss_first = launcher.rss_at_idle()
    print("launcher RSS %.0f MiB %d s after the first warm Play" % (rss_first, SETTLE_SECONDS),
          flush=True)
    warm_plays += [launcher.play("warm") for _ in range(args.warm_plays)]
    warm = median(warm_plays)
    launcher.switch_debug_console_on()
    debug_plays = [launcher.play("debug") for _ in range(args.warm_plays)]
    debug = median(debug_plays)
    rss_last = launcher.rss_at_idle()
    plays = 1 + len(warm_plays) + len(debug_plays)
    print("launcher RSS %.0f MiB %d s after Play %d (%d more after the first warm one, %d with "
          "the debug console)" % (rss_last, SETTLE_SECONDS, plays, plays - 2, len(debug_plays)),
          flush=True)
    heap = launcher.heap_in_use()
    if len(heap) >= 2:
        print("heap in use after each Play (MiB): %s" % " ".join("%.1f" % h for h in heap),
              flush=True)
        print("heap in use after Play 1 %.1f MiB, after Play %d %.1f MiB (%+.1f MiB)"
              % (heap[0], len(heap), heap[-1], heap[-1] - heap[0]), flush=True)
    else:
        print("heap in use: the launcher did not log it", flush=True)
    backwards, stale = launcher.totals()
    rss = launcher.close()
    print("launcher peak RSS %.0f MiB" % rss, flush=True)
    set_debug_switch(False)
    catchup = largest_catchup([cold] + warm_plays + debug_plays)

    if not os.path.isfile(args.bridge_host):
        host = 0.0
        print("bridge host not built: no comparison", flush=True)
    else:
        try:
            host = bridge_host_warm_install(args.bridge_host, args.scratch)
        except SystemExit as e:
            host = 0.0
            print("bridge host: %s" % e.code, flush=True)
    print("warm install (install_assembly start -> ok) through the bridge host %.2f s; in the "
          "window %.2f s (%.1fx)" % (host, warm["install"], warm["install"] / host if host > 0 else 0),
          flush=True)
    print("warm and debug figures: medians over %d and %d Plays" % (len(warm_plays), len(debug_plays)),
          flush=True)
    print("WINDOW cold_total=%.2f cold_gap=%.2f warm_total=%.2f warm_gap=%.2f debug_total=%.2f "
          "debug_gap=%.2f backwards=%d stale=%d catchup=%.2f rss_first=%.0f rss_last=%.0f"
          % (cold["total"], cold["gap"], warm["total"], warm["gap"], debug["total"], debug["gap"],
             backwards, stale, catchup, rss_first, rss_last))


def report_failure(scratch):
    for path in sorted(os.listdir(scratch)):
        if path.startswith("bench-") and path.endswith(".out"):
            print("--- %s (tail)" % path, file=sys.stderr)
            with open(os.path.join(scratch, path), errors="replace") as f:
                print("".join(f.readlines()[-30:]), file=sys.stderr)
    shot = os.environ.get("WINDOW_BENCH_FAILURE_SHOT")
    if shot:
        subprocess.run(["import", "-window", "root", shot])


if __name__ == "__main__":
    # The session runner ends a bench past its limit with SIGTERM: report like any failure.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by the session runner"))
    try:
        main()
    except SystemExit as e:
        if e.code not in (0, None):
            print("window bench failed: %s" % e.code, file=sys.stderr)
            report_failure(sys.argv[sys.argv.index("--scratch") + 1])
            sys.exit(1)
        raise
