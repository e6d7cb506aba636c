#!/usr/bin/env python3
"""The session runner the window tests run in ends everything they started, whatever becomes
of them. A test starts what a launcher's test does (the accessibility bus and registry the
D-Bus session starts on demand, and a daemon that forks away holding the test's output),
then it ends by itself, or runs past its limit, or loses its display. Each time the runner's
output closes once the runner has ended, a failure says so on a FAIL line, and no process of
the session is left.

    session_runner_check.py
"""

import os
import select
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "..", "..", "tools", "session-runner", "session_runner.py")
# Longer than any case needs; a case that is still open then is the failure looked for.
PATIENCE = 60

TEST = r'''
a11y=$(dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
  org.a11y.Bus.GetAddress | sed -n 's/.*string "\(.*\)"/\1/p')
dbus-send --bus="$a11y" --print-reply --dest=org.a11y.atspi.Registry \
  /org/a11y/atspi/registry org.freedesktop.DBus.Peer.Ping >/dev/null && echo "registry up"
setsid sh -c 'sleep 600' &
case "$1" in
  ends) exit 0 ;;
  overruns) sleep 600 ;;
  loses-display)
    kill "$(pgrep -f -- "-auth $XAUTHORITY")"
    sleep 600 ;;
esac
'''


def marked(mark):
    """The processes that carry the session's mark in their environment."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if mark not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/comm" % entry) as f:
                found.append("%s %s" % (entry, f.read().strip()))
        except OSError:
            pass
    return found


def run_case(case, scratch):
    mark = "SESSION_CHECK_MARK=%s/%s" % (scratch, case)
    env = dict(os.environ, HOME=scratch, XDG_RUNTIME_DIR=os.path.join(scratch, "runtime"))
    env[mark.split("=")[0]] = mark.split("=", 1)[1]
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(key, None)
    runner = subprocess.Popen(
        [sys.executable, RUNNER, "--display", "--keyring-password-file",
         os.path.join(scratch, "keyring-password"), "--seconds", "8", "--grace", "2",
         "--name", case, "--", "bash", "-c", TEST, "test", case],
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    # Read until the output closes: that is what CTest waits for.
    output, closed, deadline = b"", False, time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        ready, _, _ = select.select([runner.stdout], [], [], 0.5)
        if ready:
            chunk = os.read(runner.stdout.fileno(), 65536)
            if not chunk:
                closed = True
                break
            output += chunk
    status = runner.wait()
    text = output.decode(errors="replace")
    left = marked(mark.encode())
    for line in left:  # what a failed case left must not outlive the check
        try:
            os.kill(int(line.split()[0]), 9)
        except OSError:
            pass
    return status, text, closed, left


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="tarnvel-session-check-") as scratch:
        os.mkdir(os.path.join(scratch, "runtime"), 0o700)
        with open(os.path.join(scratch, "keyring-password"), "w") as f:
            f.write("session-check")
        expected = {"ends": (0, None),
                    "overruns": (124, "FAIL: overruns did not end within"),
                    "loses-display": (1, "FAIL: the display :")}
        for case, (want_status, want_line) in expected.items():
            status, text, closed, left = run_case(case, scratch)
            print("--- %s: status %d\n%s" % (case, status, text.rstrip()), flush=True)
            if "registry up" not in text:
                failures.append("%s: the accessibility registry was not started" % case)
            if not closed:
                failures.append("%s: the output stayed open after the runner ended" % case)
            if status != want_status:
                failures.append("%s: status %d, expected %d" % (case, status, want_status))
            if want_line and want_line not in text:
                failures.append("%s: no line %r" % (case, want_line))
            if left:
                failures.append("%s: left behind: %s" % (case, ", ".join(left)))
    for failure in failures:
        print("FAIL: %s" % failure, file=sys.stderr)
    if failures:
        sys.exit(1)
    print("the session runner ended every process it started, in each case")


if __name__ == "__main__":
    main()
