#!/usr/bin/env python3
"""Runs a command on a virtual X display of its own: xvfb_run.py [-s SERVER_ARGS] -- COMMAND...

Unlike `xvfb-run -a`, which picks the first display whose lock file is missing and
then starts Xvfb there (two runs starting together can pick the same one, and one of
them fails), Xvfb picks the display itself (-displayfd) and takes its lock atomically.
Exits with the command's status."""

import os
import shlex
import signal
import subprocess
import sys


def start_xvfb(server_args):
    """Starts Xvfb on a free display; returns (process, ":N")."""
    read, write = os.pipe()
    # -noreset: without it the server resets whenever its last client leaves, and a
    # client connecting meanwhile (the app, as a test's window lookups come and go)
    # can be turned away.
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-noreset", *server_args], pass_fds=(write,),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              start_new_session=True)
    os.close(write)
    # Xvfb writes the number once it accepts connections; end of file means it failed.
    with os.fdopen(read, "rb") as pipe:
        number = pipe.readline().strip().decode()
    if not number.isdigit():
        server.wait()
        raise RuntimeError("Xvfb did not start (exit status %r)" % server.returncode)
    return server, ":" + number


def stop_xvfb(server):
    if server.poll() is None:
        os.killpg(server.pid, signal.SIGTERM)
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(server.pid, signal.SIGKILL)
            server.wait()


def main(argv):
    server_args = ["-screen", "0", "1600x1000x24", "-nolisten", "tcp"]
    if argv[:1] == ["-s"]:
        server_args = shlex.split(argv[1])
        argv = argv[2:]
    if argv[:1] != ["--"] or len(argv) < 2:
        print(__doc__.splitlines()[0], file=sys.stderr)
        return 2
    server, display = start_xvfb(server_args)
    try:
        env = dict(os.environ, DISPLAY=display)
        env.pop("WAYLAND_DISPLAY", None)
        child = subprocess.Popen(argv[1:], env=env)
        # ctest and the e2e runner stop a run with SIGTERM: pass it on, then clean up.
        signal.signal(signal.SIGTERM, lambda *_: child.terminate())
        status = child.wait()
        if server.poll() is not None:
            print("xvfb_run: Xvfb on %s ended during the run with status %s" % (display, server.returncode),
                  file=sys.stderr, flush=True)
        return status
    finally:
        stop_xvfb(server)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
