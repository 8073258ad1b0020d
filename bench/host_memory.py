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
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


EMPTY_CRC = crc16(b"")
DOS_TIME = (41 << 25) | (3 << 21) | (4 << 16) | (5 << 11) | (6 << 5) | 4


def level0(name):
    """A level-0 header of an empty -lh0- entry."""
    fields = b"-lh0-" + struct.pack("<IIIBBB", 0, 0, DOS_TIME, 0x20, 0, len(name)) + name
    fields += struct.pack("<H", EMPTY_CRC)
    return bytes([len(fields), sum(fields) & 0xFF]) + fields


def level2(folder, name):
    """A level-2 header of an empty -lh0- entry in `folder` (0xFF separators)."""
    exts = [(0x02, folder), (0x01, name)]
    sizes = [1 + len(d) + 2 for _, d in exts]
    body = b"".join(bytes([t]) + d + struct.pack("<H", sizes[i + 1] if i + 1 < len(sizes) else 0)
                    for i, (t, d) in enumerate(exts))
    size = 26 + sum(sizes)
    return struct.pack("<H5sIIIBBHB", size, b"-lh0-", 0, 0, 1700000000, 0x20, 2, EMPTY_CRC, ord("M")) + \
        struct.pack("<H", sizes[0]) + body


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
         many, lambda i: level0(b"f%07x" % i)),
        (f"{long_count:,} long names", os.path.join(args.work_dir, f"long-{long_count}.lzh"),
         long_count, lambda i: level2(long_folder, b"entry-%08d-" % i + b"y" * 100)),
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
