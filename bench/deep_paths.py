#!/usr/bin/env python3
"""Extraction of a deep tree, lzhost beside bsdtar: wall time of `x` of many
stored entries whose paths go a thousand folders down.

    python3 bench/deep_paths.py [--lzhost PATH] [--entries N] [--depth D] [--runs R]

Every component of such a path is a folder to walk (and, for lzhost, to check
and to create); a tool that walks the whole path again for each entry takes
time in entries times depth. Two layouts: every file in the deepest folder
("one folder"), and files spread over all the depths in turn ("spread"),
which walks up and down the tree. The archive is level 2 (a level-0 or -1
name has at most 255 bytes), its entries stored, made here with the
end-to-end tests' writer. Runs are interleaved and the median is shown.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "host"))
import lzhost_e2e as e2e  # noqa: E402  (the archive writer)


def make_archive(path, entries, depth, spread):
    items = []
    for i in range(entries):
        d = depth - (i % depth) if spread else depth
        name = b"\\".join([b"d"] * d) + b"\\f%06d" % i
        entry = e2e.Entry(name, b"x", level=2, header_crc=True)
        # A header whose size has a low byte of 0 reads as the end mark to
        # some tools (bsdtar stops there without a word): as LHa's writers
        # do, such a header is made one byte longer.
        if len(e2e.header_level2(entry)) % 256 == 0:
            entry = e2e.Entry(name + b"_", b"x", level=2, header_crc=True)
        items.append(entry)
    with open(path, "wb") as f:
        f.write(e2e.build_archive(items))


def remove(path):
    # rm, not shutil.rmtree: Python's walk recurses once a folder.
    subprocess.run(["rm", "-rf", path], check=True)


def timed(argv, out):
    remove(out)
    os.makedirs(out)
    start = time.monotonic()
    r = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.monotonic() - start
    if r.returncode != 0:
        sys.exit(f"{argv[0]} failed ({r.returncode}): {r.stderr.decode(errors='replace')[:500]}")
    return elapsed


def count_files(out):
    found = subprocess.run(["find", out, "-type", "f"], check=True, capture_output=True).stdout
    return found.count(b"\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.join(HERE, "..")
    ap.add_argument("--lzhost", default=os.path.join(root, "build", "release", "host", "lzhost"))
    ap.add_argument("--other", action="append", default=[], metavar="NAME=PATH",
                    help="another lzhost to time beside (such as an older build)")
    ap.add_argument("--entries", type=int, default=10000)
    ap.add_argument("--depth", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()

    tools = [("lzhost", lambda a, o: [args.lzhost, "x", "-q", "-y", a, "-o", o])]
    for other in args.other:
        name, _, path = other.partition("=")
        tools.append((name, lambda a, o, p=path: [p, "x", "-q", "-y", a, "-o", o]))
    if shutil.which("bsdtar"):
        tools.append(("bsdtar", lambda a, o: ["bsdtar", "-xf", a, "-C", o]))
    else:
        print("bsdtar not found (apt-get install libarchive-tools): lzhost alone", file=sys.stderr)

    work = tempfile.mkdtemp(prefix="lzh-deep-")
    try:
        print(f"{args.entries} stored entries, {args.depth} folders deep, median of {args.runs} runs\n")
        print("| layout | " + " | ".join(name for name, _ in tools) + " |")
        print("|---|" + "---:|" * len(tools))
        for layout, spread in (("one folder", False), ("spread", True)):
            arc = os.path.join(work, "deep.lzh")
            make_archive(arc, args.entries, args.depth, spread)
            times = {name: [] for name, _ in tools}
            for _ in range(args.runs):
                for name, argv in tools:
                    out = os.path.join(work, "out")
                    times[name].append(timed(argv(arc, out), out))
                    if count_files(out) != args.entries:
                        sys.exit(f"{name}: {count_files(out)} files extracted, not {args.entries}")
            print(f"| {layout} | " + " | ".join(f"{statistics.median(times[n]):.2f} s" for n, _ in tools) + " |")
    finally:
        remove(work)


if __name__ == "__main__":
    main()
