#!/usr/bin/env python3
"""The README shows `fliplay --help` as the program prints it: its copy may not drift.

readme_help.py FLIPLAY README.md
"""
import subprocess
import sys


def main():
    fliplay, readme = sys.argv[1], sys.argv[2]
    help_lines = subprocess.run([fliplay, "--help"], capture_output=True, text=True, check=True).stdout.splitlines()
    copy = ["    " + line if line else "" for line in help_lines]
    lines = open(readme, encoding="utf-8").read().splitlines()
    if copy[0] not in lines:
        sys.exit(f"{readme} has no copy of fliplay --help (its first line: {help_lines[0]!r})")
    start = lines.index(copy[0])
    shown = lines[start:start + len(copy)]
    for n, (want, have) in enumerate(zip(copy, shown + [""] * len(copy))):
        if want != have:
            sys.exit(f"{readme}:{start + n + 1}: the copy of --help says {have!r}, the program {want!r}")


if __name__ == "__main__":
    main()
