#!/usr/bin/env python3
"""The app's own time in a security-key ceremony, whole: the relying party's page in
the real window calls navigator.credentials.create() or .get() (its own clock around
the call), and the software key adds up the time it spent answering; the app's time
is the first less the second: the page's script, the bridge, the options and the
answer, the prompt, the worker and libfido2. No PIN, the key touched at once.
Prints the median and the 90th percentile of each kind against the goal (20 ms at
the median), and the window process's memory every 50 rounds: repeated ceremonies
must not make it grow.

    window.py --kelvo build/kelvo [--runs N] [--out DIR]

Without a display of its own the script restarts itself inside
`dbus-run-session -- xvfb-run`."""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
from e2e import INSIDE, Home, inside_a_display  # noqa: E402
sys.path.insert(0, os.path.join(SOURCE, "bench", "soak"))
from soak import memory_kib  # noqa: E402
from security_key_test import RelyingParty, Session  # noqa: E402
from soft_key import SoftKey  # noqa: E402

GOAL_MS = 20.0


class Context:
    def __init__(self, kelvo, out, scratch):
        self.kelvo = kelvo
        self.out = out
        self.home = Home(os.path.join(scratch, "home"))
        self.rp = RelyingParty(os.path.join(out, "relying-party.log"))
        self.key = SoftKey(os.path.join(scratch, "key.sock"))
        self.key.auto_touch = True


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def measure(kelvo, out, runs):
    scratch = tempfile.mkdtemp(prefix="kelvo-key-bench-")
    ctx = Context(kelvo, out, scratch)
    session = None
    try:
        session = Session(ctx, "bench")
        own = {"register": [], "login": []}
        memory = []
        # A first ceremony of each kind warms the caches; it is not counted.
        for i in range(runs + 1):
            user = "bench%d" % i
            for kind, step in (("register", {"user": user, "prf": True}), ("login", {"allow": user, "prf": user})):
                ctx.key.authenticator.take_busy()
                report = session.result(session.run(kind=kind, **step))
                busy = ctx.key.authenticator.take_busy()
                if not report.get("ok") or not report["verification"].get("verified"):
                    print("the %s ceremony failed: %r" % (kind, report))
                    return 1
                if i > 0:
                    own[kind].append(report["elapsed"] - busy * 1000.0)
            if i % 50 == 0:
                pss, private = memory_kib(session.app.process.pid)
                memory.append((i, pss, private))
                print("after %4d rounds: window PSS %.2f MiB, private %.2f MiB" % (i, pss / 1024, private / 1024))
        worst = 0.0
        for kind, name in (("register", "make credential (prf)"), ("login", "get assertion (prf)")):
            median = statistics.median(own[kind])
            worst = max(worst, median)
            print("%-24s app's own time: median %.2f ms, p90 %.2f ms (%d ceremonies)"
                  % (name, median, percentile(own[kind], 0.9), len(own[kind])))
        print("goal: median <= %.0f ms: %s" % (GOAL_MS, "met" if worst <= GOAL_MS else "NOT met"))
        if len(memory) >= 3:
            (first, pss0, private0), (last, pss1, private1) = memory[1], memory[-1]
            print("window memory from round %d to %d: PSS %+.2f MiB, private %+.2f MiB" % (
                first, last, (pss1 - pss0) / 1024, (private1 - private0) / 1024))
        return 0
    finally:
        if session:
            session.stop()
        ctx.key.close()
        ctx.rp.stop()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kelvo", required=True)
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--out", default=os.path.join(tempfile.gettempdir(), "kelvo-key-bench"))
    args = parser.parse_args()
    kelvo, out = os.path.abspath(args.kelvo), os.path.abspath(args.out)
    if os.environ.get(INSIDE) != "1":
        return inside_a_display(__file__, ["--kelvo", kelvo, "--runs", str(args.runs), "--out", out],
                                ("xdotool", "xwininfo", "node"), 60 + 10 * args.runs, False)
    os.makedirs(out, exist_ok=True)
    return measure(kelvo, out, args.runs)


if __name__ == "__main__":
    sys.exit(main())
