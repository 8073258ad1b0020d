#!/usr/bin/env python3
"""Peak memory of lzhost against the number of entries.

    bench/host_memory.py [--lzhost PATH] [--work-dir DIR] [--commands t,l,...] [--quick]

Writes two archives of empty stored entries (4,000,000 entries with short
names; 200,000 entries with names of about 1,900 bytes in folders) and runs
`lzhost COMMAND ARCHIVE` on each under /usr/bin/time -v, with the output
thrown away. Prints one markdown table: wall time and peak RSS. lzhost keeps
no state per entry, so its peak should not grow with the entries; the goal is
32 MB for `t`. --quick uses a tenth of the entries.
"""

import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "host"))
import lzhost_e2e as e2e  # noqa: E402  (the archive writer)


def write_archive(path, count, header):
    if os.path.exists(path):
        return
    with open(path + ".part", "wb") as f:
        step = 65536
        for start in range(0, count, step):
            f.write(b"".join(header(i) for i in range(start, min(count, start + step))))
        f.write(b"\0")
    os.replace(path + ".part", path)


def measure(lzhost, command, archive):
    r = subprocess.run(["/usr/bin/time", "-v", lzhost, *command.split(), "-q", archive],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    text = r.stderr.decode("utf-8", "replace")
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time.*: (.*)", text).group(1).strip()
    return r.returncode, rss, wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lzhost", default=os.path.join(ROOT, "build", "release", "host", "lzhost"))
    parser.add_argument("--work-dir", default=os.path.join(ROOT, "build", "bench-data", "memory"))
    parser.add_argument("--commands", default="t,l,l --json,t --json")
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    os.makedirs(args.work_dir, exist_ok=True)
    scale = 10 if args.quick else 1
    many, long_count = 4_000_000 // scale, 200_000 // scale
    long_folder = b"\xff".join(b"folder-%02d-" % k + b"x" * 80 for k in range(20)) + b"\xff"
    archives = [
        (f"{many:,} empty entries", os.path.join(args.work_dir, f"many-{many}.lzh"),
         many, lambda i: e2e.header_level0(e2e.Entry(b"f%07x" % i))),
        (f"{long_count:,} long names", os.path.join(args.work_dir, f"long-{long_count}.lzh"),
         long_count,
         lambda i: e2e.header_level2(e2e.Entry(b"entry-%08d-" % i + b"y" * 100, level=2, folder=long_folder))),
    ]
    print("| archive | size | command | exit | wall | peak RSS |")
    print("|---|---:|---|---:|---:|---:|")
    for label, path, count, header in archives:
        write_archive(path, count, header)
        for command in args.commands.split(","):
            code, rss, wall = measure(args.lzhost, command, path)
            print(f"| {label} | {os.path.getsize(path) / 1e6:.0f} MB | `{command}` | {code} | {wall} | "
                  f"{rss / 1024:.1f} MB |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
