#!/usr/bin/env python3
"""The tests' stand-in for the system browser: appends each URL it is given to a file."""
import sys

with open(sys.argv[1], "a", encoding="utf-8") as out:
    for url in sys.argv[2:]:
        out.write(url + "\n")
