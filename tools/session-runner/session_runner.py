#!/usr/bin/env python3
"""Runs a command in a session of its own and ends everything it started with it.

    session_runner.py [--display] [--screen WxHxD] [--bus] [--keyring-password-file FILE]
                      [--seconds N] [--grace N] [--shot FILE] [--name NAME] -- COMMAND [ARG...]

--display   a private X server (Xvfb) for the command: DISPLAY and XAUTHORITY point at it
--bus       a private D-Bus session bus: DBUS_SESSION_BUS_ADDRESS points at it
--keyring-password-file FILE
            also a gnome-keyring on that bus, unlocked (and created) with the file's text
--seconds N the command's limit: when it passes, a FAIL line says so, the screen is saved to
            --shot FILE, and the command gets SIGTERM and --grace seconds (10) to report

Once the command has ended, every process it or the services started is ended too, however
far it strayed (daemons that fork away, services the bus started on demand, the web
processes of a killed launcher): the runner is their subreaper, so none of them outlives it or
keeps the caller's output open. If the display ends before the command, a FAIL line says so
and the command is stopped the same way. The exit status is the command's (128 + N when a
signal N ended it), 124 when the limit ended it, 1 when the display did.
"""

import argparse
import ctypes
import os
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
# How long a service may take to come up on a loaded machine.
START_SECONDS = 60
# How long the processes left at the end get between SIGTERM and SIGKILL.
END_SECONDS = 3

_libc = ctypes.CDLL(None, use_errno=True)
_stop_signal = 0


def prctl(option, value):
    if _libc.prctl(option, value, 0, 0, 0) != 0:
        errno = ctypes.get_errno()
        raise OSError(errno, os.strerror(errno))


def die_with_runner():
    # Should the runner itself be killed (SIGKILL from an outer limit), what it started
    # directly does not wait for a teardown that will never come.
    prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def say(text):
    print(text, file=sys.stderr, flush=True)


def on_signal(number, _frame):
    global _stop_signal
    _stop_signal = number


class Session:
    def __init__(self):
        self.statuses = {}  # pid -> wait status, for every child the runner reaped
        # The runner reaps its children itself: each Popen is told its status, so that it
        # never waits for a number that may since belong to another child.
        self.started = {}
        self.private = tempfile.mkdtemp(prefix="session-runner-")
        self.services_log = os.path.join(self.private, "services.log")
        self.display_log = os.path.join(self.private, "xvfb.log")
        self.env = dict(os.environ)
        self.display = None
        self.xvfb = None
        self.display_log_start = 0

    # --- children --------------------------------------------------------------------
    def reap(self):
        """Collects every child that has ended: ours and the orphans handed to us."""
        while True:
            try:
                pid, status = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return
            self.statuses[pid] = status
            if pid in self.started:
                self.started.pop(pid).returncode = os.waitstatus_to_exitcode(status)

    def spawn(self, argv, **options):
        child = subprocess.Popen(argv, preexec_fn=die_with_runner, **options)
        self.started[child.pid] = child
        return child

    def wait_pid(self, pid, seconds):
        deadline = time.monotonic() + seconds
        while True:
            self.reap()
            if pid in self.statuses:
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.05)

    def spawn_service(self, argv, log, pass_fds=(), stdin=subprocess.DEVNULL):
        # Their output goes to a log, not to the caller's, and they sit in a process group
        # of their own, out of reach of a terminal's Ctrl-C: they end when the runner says.
        with open(log, "ab") as out:
            return self.spawn(argv, env=self.service_env(), stdin=stdin, stdout=out, stderr=out,
                              pass_fds=pass_fds, process_group=0)

    def read_line(self, fd, process):
        """The first line a service writes to fd, or None if it ends or takes too long."""
        data = b""
        deadline = time.monotonic() + START_SECONDS
        while b"\n" not in data and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                chunk = os.read(fd, 256)
                if not chunk:
                    break
                data += chunk
            else:
                self.reap()
                if process.pid in self.statuses:
                    break
        os.close(fd)
        line = data.split(b"\n", 1)[0].decode().strip()
        return line or None

    # --- services --------------------------------------------------------------------
    def service_env(self):
        # Services get no display: a keyring that sees one may open a prompt and wait.
        env = dict(self.env)
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"):
            env.pop(key, None)
        return env

    def start_bus(self):
        read, write = os.pipe()
        bus = self.spawn_service(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                  "--address=unix:dir=" + self.private,
                                  "--print-address=%d" % write],
                                 self.services_log, pass_fds=(write,))
        os.close(write)
        address = self.read_line(read, bus)
        if not address:
            raise SystemExit(self.failure("the D-Bus session did not start", self.services_log))
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def unlock_keyring(self, password_file):
        with open(password_file, "rb") as password:
            keyring = self.spawn_service(["gnome-keyring-daemon", "--unlock",
                                          "--components=secrets"],
                                         self.services_log, stdin=password)
        # It answers once the daemon it forks is up; the daemon stays ours.
        if not self.wait_pid(keyring.pid, START_SECONDS) or self.statuses[keyring.pid] != 0:
            raise SystemExit(self.failure("the keyring did not unlock", self.services_log))

    def start_display(self, screen):
        # One wildcard cookie, for any display number: the server picks its number itself.
        auth = os.path.join(self.private, "Xauthority")
        cookie = secrets.token_bytes(16)
        with open(auth, "wb") as f:
            name = b"MIT-MAGIC-COOKIE-1"
            f.write((0xFFFF).to_bytes(2, "big"))  # FamilyWild
            for field in (b"", b"", name, cookie):  # address, display number, name, data
                f.write(len(field).to_bytes(2, "big") + field)
        read, write = os.pipe()
        # -displayfd: the server takes a free display itself (no race with another server
        # starting beside it) and tells its number once it accepts connections. -noreset:
        # without it the server resets whenever its last client leaves and drops whatever
        # connection is arriving at that moment.
        self.xvfb = self.spawn_service(["Xvfb", "-displayfd", str(write), "-noreset",
                                        "-nolisten", "tcp", "-auth", auth, "-screen", "0", screen],
                                       self.display_log, pass_fds=(write,))
        os.close(write)
        number = self.read_line(read, self.xvfb)
        if not number:
            raise SystemExit(self.failure("the display did not start", self.display_log))
        # What the server wrote while it looked for a free number is no news later.
        self.display_log_start = os.path.getsize(self.display_log)
        self.display = ":" + number
        self.env["DISPLAY"] = self.display
        self.env["XAUTHORITY"] = auth
        self.env.pop("WAYLAND_DISPLAY", None)

    def display_alive(self):
        return self.xvfb is not None and self.xvfb.pid not in self.statuses

    def screenshot(self, path):
        if not path or not self.display_alive():
            return
        try:
            subprocess.run(["import", "-window", "root", path], env=self.env, timeout=10,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            say("screenshot %s" % path)
        except (OSError, subprocess.TimeoutExpired):
            pass

    # --- the end ---------------------------------------------------------------------
    def failure(self, text, log=None, start=0):
        say("FAIL: %s" % text)
        if log:
            self.show_tail(log, start=start)
        return 1

    def show_tail(self, log, lines=20, start=0):
        try:
            with open(log, errors="replace") as f:
                f.seek(start)
                tail = f.readlines()[-lines:]
        except OSError:
            return
        if tail:
            say("--- %s (tail)" % os.path.basename(log))
            say("".join(tail).rstrip("\n"))

    def descendants(self, root=None):
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry, "rb") as f:
                    ppid = int(f.read().rsplit(b")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
        if root is not None:
            return children.get(root, [])
        found, todo = [], [os.getpid()]
        while todo:
            for child in children.get(todo.pop(), []):
                found.append(child)
                todo.append(child)
        return found

    def hold(self, pids):
        """pidfds for the processes found, kept only for those still where they were found
        once held: a number taken over by some other process in between is left alone."""
        held = {}
        for pid in pids:
            try:
                held[pid] = os.pidfd_open(pid)
            except OSError:
                pass
        still_ours = set(self.descendants())
        for pid in [pid for pid in held if pid not in still_ours]:
            os.close(held.pop(pid))
        return held

    def send(self, held, number):
        """Signals the processes held (and lets them go when number is None)."""
        for fd in held.values():
            try:
                if number is not None:
                    signal.pidfd_send_signal(fd, number)
            except OSError:
                pass
            finally:
                if number is None:
                    os.close(fd)

    def signal_all(self, number):
        """Signals every process below the runner; False when there is none."""
        held = self.hold(self.descendants())
        self.send(held, number)
        self.send(held, None)
        return bool(held)

    def end_everything(self):
        if not self.signal_all(signal.SIGTERM):
            return
        deadline = time.monotonic() + END_SECONDS
        while time.monotonic() < deadline:
            self.reap()
            if not self.descendants():
                return
            time.sleep(0.05)
        for _ in range(100):
            self.reap()
            if not self.signal_all(signal.SIGKILL):
                return
            time.sleep(0.05)

    def close(self):
        self.end_everything()
        self.reap()
        shutil.rmtree(self.private, ignore_errors=True)


def exit_code(status):
    code = os.waitstatus_to_exitcode(status)
    return 128 - code if code < 0 else code


def run(args, session):
    if args.bus or args.keyring_password_file:
        session.start_bus()
    if args.keyring_password_file:
        session.unlock_keyring(args.keyring_password_file)
    if args.display:
        session.start_display(args.screen)

    command = session.spawn(args.command, env=session.env)
    command_fd = os.pidfd_open(command.pid)
    limit = time.monotonic() + args.seconds if args.seconds else None
    while True:
        session.reap()
        if command.pid in session.statuses:
            return exit_code(session.statuses[command.pid])
        if _stop_signal:
            status = 128 + _stop_signal
            break
        if limit is not None and time.monotonic() >= limit:
            session.failure("%s did not end within its %g s; stopping it" % (args.name, args.seconds))
            session.screenshot(args.shot)
            status = 124
            break
        if args.display and not session.display_alive():
            ended = exit_code(session.statuses[session.xvfb.pid])
            session.failure("the display %s ended while %s ran (Xvfb status %d); stopping it"
                            % (session.display, args.name, ended), session.display_log,
                            session.display_log_start)
            status = 1
            break
        time.sleep(0.1)

    # The command is asked first, so that it can still say what it was waiting for; what
    # is left after its grace goes with the rest. A script acts on the signal only once the
    # command it is running is over (a wait of many seconds, a tool stuck on a dead
    # display): those are ended after a moment, not what the script starts to report.
    running = session.hold(session.descendants(command.pid))
    session.send({command.pid: command_fd}, signal.SIGTERM)
    if not session.wait_pid(command.pid, min(1, args.grace)):
        session.send(running, signal.SIGTERM)
        session.wait_pid(command.pid, max(0, args.grace - 1))
    session.send(running, None)
    return status


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--display", action="store_true")
    parser.add_argument("--screen", default="1280x800x24")
    parser.add_argument("--bus", action="store_true")
    parser.add_argument("--keyring-password-file")
    parser.add_argument("--seconds", type=float, default=0)
    parser.add_argument("--grace", type=float, default=10)
    parser.add_argument("--shot")
    parser.add_argument("--name")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.command[:1] == ["--"]:
        args.command = args.command[1:]
    if not args.command:
        parser.error("no command")
    args.name = args.name or os.path.basename(args.command[0])

    prctl(PR_SET_CHILD_SUBREAPER, 1)
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, on_signal)
    session = Session()
    status = 1
    try:
        status = run(args, session)
    except SystemExit as e:
        status = e.code if isinstance(e.code, int) else 1
    finally:
        if status != 0:
            session.show_tail(session.services_log)
        session.close()
    sys.exit(status)


if __name__ == "__main__":
    main()
