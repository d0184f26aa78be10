#!/usr/bin/env python3
"""Checks the leak suppressions of the sanitized end-to-end run against the program.

    check_suppressions.py --suppressions FILE --kelvo PATH --source DIR

LeakSanitizer drops a report when any frame of its stack matches an entry: by
function name, source file or module, as a substring with `*` wildcards. So an entry
may name only the toolkit's own functions: it fails here when it matches

- a function of the project (every symbol of the kelvo binary in namespace kelvo,
  and main), or one of the project's source files or the binary itself;
- an allocation entry point that every caller goes through (malloc, g_malloc,
  g_slice_alloc, g_object_new, g_variant_new, operator new ...), which would hide
  the project's leaks along with the toolkit's;

or when it is not a `leak:` entry with a comment above it saying why it is the
toolkit's."""

import argparse
import fnmatch
import os
import subprocess
import sys

# Functions every allocation passes through, whoever asked for it.
ALLOCATORS = [
    "malloc", "calloc", "realloc", "posix_memalign", "aligned_alloc", "strdup", "strndup",
    "operator new", "operator new[]", "g_malloc", "g_malloc0", "g_malloc_n", "g_malloc0_n", "g_realloc",
    "g_try_malloc", "g_try_malloc0", "g_slice_alloc", "g_slice_alloc0", "g_strdup", "g_strndup",
    "g_strdup_printf", "g_object_new", "g_object_new_with_properties", "g_type_create_instance",
    "g_variant_new", "g_variant_get", "g_variant_get_child_value", "g_bytes_new", "g_closure_new_simple",
    "g_signal_connect_data", "g_idle_source_new", "g_source_new", "g_hash_table_new",
    "g_hash_table_insert", "g_list_append", "g_slist_prepend", "g_array_new", "g_ptr_array_new",
]


def entries(path):
    """(line number, pattern, comment above) of every entry."""
    found = []
    comment = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                comment = []
            elif line.startswith("#"):
                comment.append(line)
            else:
                found.append((number, line, list(comment)))
    return found


def matches(pattern, name):
    # LeakSanitizer's rule: the pattern anywhere in the name, "*" for any run.
    return fnmatch.fnmatchcase(name, "*" + pattern + "*")


def project_names(kelvo, source):
    names = {"main", os.path.basename(kelvo)}
    symbols = subprocess.run(["nm", "-C", "--defined-only", kelvo], capture_output=True, text=True, check=True)
    for line in symbols.stdout.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and "kelvo::" in parts[2]:
            names.add(parts[2])
    for top in ("src", "tests"):
        for folder, _, files in os.walk(os.path.join(source, top)):
            for name in files:
                names.add(os.path.relpath(os.path.join(folder, name), source))
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--suppressions", required=True)
    parser.add_argument("--kelvo", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()

    ours = project_names(args.kelvo, args.source)
    problems = []
    listed = entries(args.suppressions)
    for number, line, comment in listed:
        kind, _, pattern = line.partition(":")
        where = "%s:%d: %s" % (args.suppressions, number, line)
        if kind != "leak" or not pattern.strip():
            problems.append("%s: only leak:<pattern> entries" % where)
            continue
        pattern = pattern.strip()
        if not comment:
            problems.append("%s: no comment says why it is the toolkit's" % where)
        hit = sorted(name for name in ours if matches(pattern, name))
        if hit:
            problems.append("%s: matches the project's %s" % (where, ", ".join(hit[:5])))
        general = [name for name in ALLOCATORS if matches(pattern, name)]
        if general:
            problems.append("%s: matches the allocation entry point %s" % (where, ", ".join(general)))
    for problem in problems:
        print(problem)
    print("%d suppressions checked against %d project names: %s" % (
        len(listed), len(ours), "FAILED" if problems else "ok"))
    return 1 if problems or not listed else 0


if __name__ == "__main__":
    sys.exit(main())
