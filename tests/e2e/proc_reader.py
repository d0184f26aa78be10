#!/usr/bin/env python3
"""What any program of a user can try on another process of that user: read its
/proc/PID/mem, maps and environ, and attach to it with ptrace. Prints one JSON
object per process: each access "ok" or the error that refused it, and with
--find, whether the text was found in the process's readable memory.

    proc_reader.py [--find TEXT] PID..."""

import argparse
import ctypes
import errno
import json
import os

PTRACE_ATTACH = 16
PTRACE_DETACH = 17
WALL = 0x40000000

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.restype = ctypes.c_long
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]


def refused(error):
    return "refused: %s" % (errno.errorcode.get(error.errno, error.errno) if error.errno else error)


def readable_regions(maps_text):
    for line in maps_text.splitlines():
        fields = line.split()
        start, end = (int(x, 16) for x in fields[0].split("-"))
        if fields[1].startswith("r") and not line.endswith("[vvar]") and not line.endswith("[vsyscall]"):
            yield start, end


def try_process(pid, needle):
    result = {}
    maps_text = None
    try:
        with open("/proc/%d/maps" % pid) as f:
            maps_text = f.read()
        result["maps"] = "ok" if maps_text else "refused: empty"
    except OSError as error:
        result["maps"] = refused(error)
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            result["environ"] = "ok" if f.read() else "refused: empty"
    except OSError as error:
        result["environ"] = refused(error)
    try:
        found = False
        read_any = False
        with open("/proc/%d/mem" % pid, "rb", buffering=0) as mem:
            for start, end in readable_regions(maps_text or ""):
                try:
                    mem.seek(start)
                    chunk = mem.read(min(end - start, 64 << 20))
                except OSError:
                    continue
                read_any = read_any or bool(chunk)
                if needle and needle in chunk:
                    found = True
                    break
                if not needle and read_any:
                    break
        result["mem"] = "ok" if read_any else "refused: nothing read"
        if needle:
            result["found"] = found
    except OSError as error:
        result["mem"] = refused(error)
    if libc.ptrace(PTRACE_ATTACH, pid, None, None) == 0:
        os.waitpid(pid, WALL)
        libc.ptrace(PTRACE_DETACH, pid, None, None)
        result["ptrace"] = "ok"
    else:
        result["ptrace"] = refused(OSError(ctypes.get_errno(), ""))
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--find")
    parser.add_argument("pids", type=int, nargs="+")
    args = parser.parse_args()
    needle = args.find.encode() if args.find else None
    print(json.dumps({str(pid): try_process(pid, needle) for pid in args.pids}))


if __name__ == "__main__":
    main()
