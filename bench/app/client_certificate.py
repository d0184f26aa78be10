#!/usr/bin/env python3
"""What a remembered client certificate costs Kelvo itself: the token scenario of
tests/e2e/client_certificate_test.py (nginx asking for a certificate, a SoftHSM2
token), run N times. Each run's second start uses the remembered certificate; the
app reports, under automation, its own main-thread time when the server asks
("remembered", goal: at most 5 ms at the median) and for each later connection
("current"), and the worker's time reading the token ahead of the request.

    client_certificate.py --kelvo build/kelvo [--runs N] [--out DIR]"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCENARIO = os.path.join(SOURCE, "tests", "e2e", "client_certificate_test.py")
NAME = "token_certificate_and_pin_then_the_next_start_asks_only_the_pin"
COST = re.compile(r"Kelvo: client certificate cost: (.+) (\d+) us$")
GOAL_US = 5000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kelvo", required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--out")
    args = parser.parse_args()
    out = args.out or tempfile.mkdtemp(prefix="kelvo-bench-certificate-")
    costs = {}
    for run in range(args.runs):
        done = subprocess.run([sys.executable, SCENARIO, "--kelvo", args.kelvo, "--out", os.path.join(out, str(run)),
                               "--only", NAME], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            sys.stdout.write(done.stdout)
            print("run %d failed" % (run + 1))
            return 1
        for line in done.stdout.splitlines():
            match = COST.search(line.strip())
            if match:
                costs.setdefault(match.group(1), []).append(int(match.group(2)))
    for which, values in sorted(costs.items()):
        print("%-18s median %6d us  max %6d us  (%d samples)" % (
            which, statistics.median(values), max(values), len(values)))
    remembered = costs.get("remembered")
    if not remembered:
        print("the remembered certificate was never used")
        return 1
    median = statistics.median(remembered)
    print("remembered certificate at the server's request: %d us at the median, goal %d us: %s" % (
        median, GOAL_US, "met" if median <= GOAL_US else "NOT MET"))
    return 0 if median <= GOAL_US else 1


if __name__ == "__main__":
    sys.exit(main())
