#!/usr/bin/env python3
"""End-to-end tests of lzhost: run the built program as a user would.

    lzhost_e2e.py --lzhost PATH [--runner CMD] --source DIR --corpus DIR GROUP

GROUP is one of the TestCase classes below (Cli, Listing, Testing, Streams,
Extraction, Names, Overwrite, Traversal, Interrupt). Exit code 77 when every
test of the group was skipped (the corpus, a tool or a POSIX terminal is
missing), so that CTest shows the group as skipped.

Archives with stored entries are written here byte by byte (levels 0 and 2);
compressed ones come from tests/fixtures, the bundled sample, the shared
corpus, or jLHA (for the big archive of the interruption test).
"""

import argparse
import datetime
import errno
import hashlib
import json
import os
import random
import re
import select
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unicodedata
import unittest
from zoneinfo import ZoneInfo

LZHOST = ""
RUNNER = []
SOURCE = ""
CORPUS = ""
POSIX = os.name == "posix" and sys.platform != "cygwin"
WINDOWS = False  # lzhost is a Windows program (run through --runner, such as wine)


# --- Archives ------------------------------------------------------------------

def _crc_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
        table.append(c)
    return table


CRC_TABLE = _crc_table()


def crc16(data, crc=0):
    """CRC-16/ARC, as LZH headers carry it."""
    for b in data:
        crc = (crc >> 8) ^ CRC_TABLE[(crc ^ b) & 0xFF]
    return crc


def fix_level1_header_crc(data):
    """The archive `data` with the header CRC (extended header 0x00) of its
    first, level-1, header made right again after a change of the header."""
    data = bytearray(data)
    cursor, crc_at = data[0] + 2, None
    while True:
        size = data[cursor - 2] | data[cursor - 1] << 8
        if size == 0:
            break
        if data[cursor] == 0x00 and crc_at is None:
            crc_at = cursor + 1
        cursor += size
    if crc_at is not None:
        data[crc_at:crc_at + 2] = b"\0\0"
        data[crc_at:crc_at + 2] = struct.pack("<H", crc16(data[:cursor]))
    return bytes(data)


def dos_time(y, mo, d, h, mi, s):
    return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s // 2)


def dos_fields(dos):
    return ((dos >> 25) + 1980, (dos >> 21) & 15, (dos >> 16) & 31,
            (dos >> 11) & 31, (dos >> 5) & 63, (dos & 31) * 2)


def dos_to_unix(dos, zone):
    """The instant an MS-DOS time means when read as local time in `zone`."""
    if WINDOWS:
        # Windows' LocalFileTimeToFileTime, which the module's Windows build
        # uses, applies the zone's offset of today, not that of the date.
        offset = datetime.datetime.now(ZoneInfo(zone)).utcoffset()
        return int((datetime.datetime(*dos_fields(dos), tzinfo=datetime.timezone.utc) - offset).timestamp())
    return int(datetime.datetime(*dos_fields(dos), tzinfo=ZoneInfo(zone)).timestamp())


def utc_text(unix):
    return datetime.datetime.fromtimestamp(unix, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def local_text(unix, zone):
    return datetime.datetime.fromtimestamp(unix, ZoneInfo(zone)).strftime("%Y-%m-%d %H:%M:%S")


class Entry:
    """One stored entry. Level 0: `time` is an MS-DOS time (local time),
    the attribute is never taken. Level 2: `time` is a UNIX time, and
    `attribute` (when given) goes into a type-0x40 extended header."""

    def __init__(self, name, data=b"", level=0, time=None, attribute=None,
                 directory=False, crc=True, unix_os=False, crc_value=None, mode=None, folder=None,
                 extra=(), os_id=b"M", header_crc=None):
        self.name = name
        self.folder = folder  # level 2: the directory header's bytes (0xFF separators), `name` the rest
        self.data = data
        self.level = level
        self.time = time if time is not None else (
            dos_time(2021, 3, 4, 5, 6, 8) if level in (0, 1) else 1700000000)
        self.mode = mode  # Unix st_mode: level 0 the UNIX extension, levels 1 and 2 a type-0x50 header
        unix_os = unix_os or (mode is not None and level == 0)
        self.attribute = attribute
        self.directory = directory
        self.crc = crc
        self.unix_os = unix_os
        self.crc_value = crc16(data) if crc_value is None else crc_value
        self.extra = list(extra)  # levels 1 and 2: further extended headers (type, data)
        self.os_id = os_id        # levels 1 and 2
        # Level 2: a header CRC (extended header 0x00), right or (False) wrong
        # (bsdtar wants one).
        self.header_crc = header_crc


def header_level0(e):
    method = b"-lhd-" if e.directory else b"-lh0-"
    fields = method + struct.pack("<IIIBBB", len(e.data), len(e.data), e.time, 0x20, 0, len(e.name)) + e.name
    if e.crc:
        fields += struct.pack("<H", e.crc_value)
        if e.unix_os:  # OS ID "U" and an 11-byte UNIX extension: the name stays as stored
            fields += b"U" + struct.pack("<BIHHH", 0, 1700000000, e.mode or 0, 1000, 1000)
    assert len(fields) < 256
    return bytes([len(fields), sum(fields) & 0xFF]) + fields


def chain(exts):
    """Extended headers: type, data and the size of the next one; and the first size."""
    sizes = [1 + len(data) + 2 for _, data in exts]
    body = b"".join(bytes([t]) + data + struct.pack("<H", sizes[i + 1] if i + 1 < len(sizes) else 0)
                    for i, (t, data) in enumerate(exts))
    return (sizes[0] if sizes else 0), body


def header_level1(e):
    exts = [(0x40, struct.pack("<H", 0x20 if e.attribute is None else e.attribute))]
    if e.mode is not None:
        exts.append((0x50, struct.pack("<H", e.mode)))
    first, body = chain(exts + e.extra)
    method = b"-lhd-" if e.directory else b"-lh0-"
    fields = (method + struct.pack("<IIIBBB", len(e.data) + len(body), len(e.data), e.time, 0x20, 1, len(e.name))
              + e.name + struct.pack("<HBH", e.crc_value, ord(e.os_id), first))
    return bytes([len(fields), sum(fields) & 0xFF]) + fields + body


def header_level2(e):
    exts = [(0x00, b"\0\0")] if e.header_crc is not None else []
    name = e.name
    directory_part, _, base = name.rpartition(b"\\")
    if e.directory:
        directory_part, base = name.rstrip(b"\\"), b""
    if e.folder is not None:
        exts.append((0x02, e.folder))
        base = name
    elif directory_part:
        exts.append((0x02, directory_part.replace(b"\\", b"\xff") + b"\xff"))
    exts.append((0x01, base))
    if e.attribute is not None:
        exts.append((0x40, struct.pack("<H", e.attribute)))
    if e.mode is not None:
        exts.append((0x50, struct.pack("<H", e.mode)))
    exts += e.extra
    sizes = [1 + len(data) + 2 for _, data in exts]
    body = b"".join(bytes([t]) + data + struct.pack("<H", sizes[i + 1] if i + 1 < len(sizes) else 0)
                    for i, (t, data) in enumerate(exts))
    size = 26 + sum(sizes)
    method = b"-lhd-" if e.directory else b"-lh0-"
    header = bytearray(struct.pack("<H5sIIIBBHB", size, method, len(e.data), len(e.data), e.time, 0x20, 2,
                                   e.crc_value, ord(e.os_id)) + struct.pack("<H", sizes[0]) + body)
    if e.header_crc is not None:  # the first extended header's data, at 27
        header[27:29] = struct.pack("<H", crc16(header) ^ (0 if e.header_crc else 0x0100))
    return bytes(header)


def build_archive(entries):
    out = bytearray()
    for e in entries:
        out += (header_level0, header_level1, header_level2)[e.level](e)
        out += e.data
    out += b"\0"
    return bytes(out)


# --- Running lzhost ------------------------------------------------------------------

def environment(tz):
    env = dict(os.environ)
    env["TZ"] = tz
    env.setdefault("WINEDEBUG", "-all")
    return env


def lzhost(*args, cwd=None, tz="UTC", timeout=300, stdin_data=None, env=None, preexec_fn=None):
    """Runs lzhost with pipes for its output and no terminal for its input
    (or stdin_data on a pipe)."""
    return subprocess.run(RUNNER + [LZHOST, *map(str, args)], cwd=cwd, env=env or environment(tz),
                          input=stdin_data, stdin=subprocess.DEVNULL if stdin_data is None else None,
                          capture_output=True, timeout=timeout, preexec_fn=preexec_fn)


def run_on_terminal(args, on_output=None, cwd=None, tz="UTC", timeout=300, columns=None):
    """Runs lzhost with a pseudo-terminal as its input and output. After each
    read, on_output(output_so_far, process, master_fd) may answer or signal.
    Returns (exit code, everything lzhost wrote)."""
    import pty
    import termios
    master, slave = pty.openpty()
    attributes = termios.tcgetattr(slave)
    attributes[3] &= ~termios.ECHO  # answers are not echoed into the output
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    if columns:
        import fcntl
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    proc = subprocess.Popen(RUNNER + [LZHOST, *map(str, args)], cwd=cwd, env=environment(tz),
                            stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    output = b""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError as e:
                    if e.errno != errno.EIO:
                        raise
                    chunk = b""
                if not chunk:
                    break
                output += chunk
                if on_output:
                    on_output(output, proc, master)
            elif proc.poll() is not None:
                break
        rc = proc.wait(timeout=max(1.0, deadline - time.monotonic()))
    finally:
        if proc.poll() is None:
            proc.kill()
        os.close(master)
    return rc, output


def sha256_file(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tree(root):
    """Every path below root (relative, '/' separators), links not followed."""
    found = []
    for folder, dirs, files in os.walk(root, followlinks=False):
        for name in dirs + files:
            found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(found)


def result_lines(stdout):
    """(word, name) of each per-entry line of t and x."""
    lines = []
    for line in stdout.decode("utf-8").splitlines():
        m = re.match(r"^  (\S+)\s+(.*?)(?: \((.*)\))?$", line)
        if m:
            lines.append((m.group(1), m.group(2)))
    return lines


class Case(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="lzhost_e2e_")

    def tearDown(self):
        def unlock(function, path, _):
            os.chmod(os.path.dirname(path), 0o755)
            if os.path.isdir(path) and not os.path.islink(path):
                os.chmod(path, 0o755)
            function(path)
        shutil.rmtree(self.tmp, onerror=unlock)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def write(self, name, data):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def archive(self, name, entries):
        return self.write(name, build_archive(entries))

    def corpus(self, relative):
        p = os.path.join(CORPUS, relative)
        if not os.path.isfile(p):
            self.skipTest(f"corpus archive {relative} not found in {CORPUS}")
        return p

    def assertExit(self, result, code):
        self.assertEqual(result.returncode, code,
                         f"exit code {result.returncode}, expected {code}\n--- stdout\n"
                         f"{result.stdout.decode('utf-8', 'replace')}\n--- stderr\n"
                         f"{result.stderr.decode('utf-8', 'replace')}")

    def assertHarmless(self, data, what):
        """No byte a terminal would act on: only printable text and newlines."""
        bad = sorted({b for b in data if (b < 0x20 and b != 0x0A) or b == 0x7F})
        self.assertEqual(bad, [], f"{what} holds control bytes {bad}: {data[:400]!r}")
        text = data.decode("utf-8")  # also proves the output is UTF-8
        c1 = [hex(ord(c)) for c in text if 0x80 <= ord(c) <= 0x9F]
        self.assertEqual(c1, [], f"{what} holds C1 controls")


FIXTURE_DIR = lambda: os.path.join(SOURCE, "tests", "fixtures")  # noqa: E731
SAMPLE = lambda: os.path.join(SOURCE, "sample", "sample.lzh")  # noqa: E731


def fixtures():
    with open(os.path.join(FIXTURE_DIR(), "fixtures.json"), encoding="utf-8") as f:
        return json.load(f)["archives"]


def listed_name(name_hex, directory):
    name = bytes.fromhex(name_hex).decode("cp1252").replace("\\", "/")
    return name[:-1] if directory and len(name) > 1 and name.endswith("/") else name


def expected_mtime(entry, zone):
    return entry["timestamp"] if entry["level"] == 2 else dos_to_unix(entry["timestamp"], zone)


# --- Command line ------------------------------------------------------------------

class Cli(Case):
    def test_help_and_version(self):
        r = lzhost("--help")
        self.assertExit(r, 0)
        for text in (b"l, list", b"t, test", b"x, extract", b"Exit codes"):
            self.assertIn(text, r.stdout)
        r = lzhost("x", "--help")
        self.assertExit(r, 0)
        for text in (b"--output", b"--yes", b"--no", b"--keep-broken", b"PATTERNS"):
            self.assertIn(text, r.stdout.upper() if text == b"PATTERNS" else r.stdout)
        r = lzhost("--version")
        self.assertExit(r, 0)
        self.assertRegex(r.stdout.decode(), r"^lzhost \d+\.\d+")

    def test_archive_that_is_no_regular_file_is_refused(self):
        if not POSIX or WINDOWS:
            self.skipTest("makes a FIFO")
        fifo = self.path("pipe.lzh")
        os.mkfifo(fifo)
        for args in (["l", fifo], ["t", fifo]):
            with self.subTest(args=args):
                r = lzhost(*args, timeout=20)  # a FIFO used to be opened twice and hang
                self.assertExit(r, 2)
                self.assertIn(b"not a regular file", r.stderr)

    def test_usage_errors_exit_2(self):
        sample = SAMPLE()
        for args in ([], ["l"], ["frobnicate", sample], ["l", "--bogus", sample],
                     ["x", sample, "-y", "-n"], ["t"]):
            with self.subTest(args=args):
                r = lzhost(*args)
                self.assertExit(r, 2)
                self.assertTrue(r.stderr.startswith(b"lzhost: "), r.stderr)
        r = lzhost("z", sample)
        self.assertExit(r, 2)
        self.assertIn(b"unknown command 'z'", r.stderr)
        self.assertIn(b"Usage: lzhost", r.stderr)

    def test_unusable_archives_exit_2(self):
        text = self.write("notes.txt", b"just some text, no LZH header here\n" * 10)
        empty = self.write("empty.lzh", b"")
        os.mkdir(self.path("folder.lzh"))
        cases = [(self.path("missing.lzh"), b"cannot open the archive: No such file or directory"),
                 (self.path("folder.lzh"), b"cannot open the archive: " if WINDOWS else
                  b"cannot open the archive: Is a directory"),
                 (text, b"not an LZH archive"), (empty, b"not an LZH archive")]
        for archive, message in cases:
            for command in (["l"], ["t"], ["x", "-o", self.path("out")]):
                with self.subTest(archive=os.path.basename(archive), command=command[0]):
                    r = lzhost(command[0], archive, *command[1:])
                    self.assertExit(r, 2)
                    self.assertIn(message, r.stderr)
                    self.assertIn(os.path.basename(archive).encode(), r.stderr)
        self.assertFalse(os.path.exists(self.path("out", "notes.txt")))

    def test_module_option(self):
        r = lzhost("--module", self.path("nowhere", "lzh.so"), "l", SAMPLE())
        self.assertExit(r, 2)
        self.assertIn(b"cannot use the format module", r.stderr)
        # A module elsewhere, under another name, is loaded from there.
        module = os.path.join(os.path.dirname(LZHOST), "lzh.dll" if LZHOST.endswith(".exe") else "lzh.so")
        if not os.path.exists(module):  # installed: bin/lzhost and lib/lzhost/lzh.so
            module = os.path.join(os.path.dirname(os.path.dirname(LZHOST)), "lib", "lzhost", "lzh.so")
        copy = self.path("elsewhere", "other-module" + os.path.splitext(module)[1])
        os.makedirs(os.path.dirname(copy))
        shutil.copy(module, copy)
        r = lzhost("--module", copy, "l", SAMPLE())
        self.assertExit(r, 0)
        self.assertIn(b"docs/guide.txt", r.stdout)
        # A file that is not a module.
        bogus = self.write("bogus.so", b"\x7fELF not really")
        r = lzhost("--module", bogus, "l", SAMPLE())
        self.assertExit(r, 2)


# --- Listing ------------------------------------------------------------------

    def test_lha_habits_get_the_nearest_command(self):
        self.write("a.lzh", build_archive([Entry(b"a.txt", b"a")]))
        cases = [
            (["xf", "a.lzh"], "unknown command 'xf'; did you mean 'x'?"),
            (["lv", "a.lzh"], "unknown command 'lv'; did you mean 'l'?"),
            (["a.lzh"], "unknown command 'a.lzh'; to list that archive: lzhost l a.lzh"),
            (["extarct", "a.lzh"], "unknown command 'extarct'; did you mean 'extract'?"),
            (["zz", "a.lzh"], "unknown command 'zz'"),
        ]
        for words, message in cases:
            with self.subTest(words=words):
                r = lzhost(*words, cwd=self.tmp)
                self.assertExit(r, 2)
                lines = r.stderr.decode().splitlines()
                self.assertEqual(lines[0], "lzhost: " + message)
                self.assertTrue(lines[1].startswith("Usage: lzhost "), lines)
        for command in ("e", "v"):  # lha's, and commands here
            self.assertExit(lzhost(command, "a.lzh", "-o" if command == "e" else "-q", *(["out"] * (command == "e")),
                                   cwd=self.tmp), 0)

    def test_help_fits_80_columns(self):
        wide = [line for line in lzhost("--help").stdout.decode().splitlines() if len(line) > 80]
        self.assertEqual(wide, [])

    def test_a_quoted_wildcard_names_several_archives(self):
        self.archive("one.lzh", [Entry(b"a.txt", b"alpha")])
        self.archive("two.lzh", [Entry(b"b.txt", b"bravo")])
        broken = bytearray(build_archive([Entry(b"c.txt", b"charlie")]))
        broken[broken.index(b"charlie")] ^= 1
        self.write("three.lzh", bytes(broken))
        r = lzhost("t", "*.lzh", cwd=self.tmp)
        self.assertExit(r, 1)  # the worst of them
        lines = r.stdout.decode().splitlines()
        self.assertEqual([line for line in lines if line.startswith("Archive: ")],
                         ["Archive: one.lzh", "Archive: three.lzh", "Archive: two.lzh"])
        self.assertEqual(lines[-1], "3 archives: 2 ok, 1 with errors")
        self.assertIn(b"c.txt: CRC error", r.stderr)
        self.write("zzz.lzh", b"not an archive")
        self.assertExit(lzhost("t", "*.lzh", cwd=self.tmp), 2)
        # Each archive is found from where lzhost started, into one output folder.
        r = lzhost("x", "-o", "out", "t[wo]*.lzh", cwd=self.tmp)
        self.assertExit(r, 0)
        self.assertEqual(tree(self.path("out")), ["b.txt"])
        r = lzhost("x", "-o", "out", "-y", "o*.lzh", cwd=self.tmp)
        self.assertExit(r, 0)
        self.assertEqual(tree(self.path("out")), ["a.txt", "b.txt"])
        r = lzhost("l", "--json", "*.lzh", cwd=self.tmp)
        self.assertExit(r, 2)
        docs = json.loads(r.stdout)  # one array; zzz.lzh, which is no archive, has no document
        self.assertEqual([d["archive"] for d in docs], ["one.lzh", "three.lzh", "two.lzh"])
        r = lzhost("t", "*.lha", cwd=self.tmp)
        self.assertExit(r, 2)
        self.assertEqual(r.stderr, b"lzhost: *.lha: no archive matches\n")
        # Unquoted, the shell gave the other archives as patterns: how to quote is said.
        r = lzhost("t", "one.lzh", "two.lzh", cwd=self.tmp)
        self.assertExit(r, 1)
        self.assertIn(b"lzhost: two.lzh: no entry matches; it is a file: for several archives, quote the "
                      b"wildcard (lzhost t '*.lzh')", r.stderr)


class Listing(Case):
    def test_sample_table_in_local_time(self):
        for zone, shown in (("Europe/Berlin", "2024-05-06 09:08:10"), ("UTC", "2024-05-06 07:08:10"),
                            ("America/New_York", "2024-05-06 03:08:10")):
            with self.subTest(zone=zone):
                r = lzhost("l", SAMPLE(), tz=zone)
                self.assertExit(r, 0)
                lines = r.stdout.decode().splitlines()
                self.assertRegex(lines[0], r"Size\s+Packed\s+Ratio\s+Last write\s+Attr\s+CRC\s+Name")
                rows = [line.split() for line in lines[2:-2]]
                self.assertEqual([row[-1] for row in rows], ["readme.txt", "notes.txt", "docs/", "docs/guide.txt"])
                self.assertEqual([int(row[0]) for row in rows], [14000, 9000, 0, 11000])
                for row in rows:
                    self.assertEqual(f"{row[3]} {row[4]}", shown)
                self.assertEqual(rows[2][5], "D....")
                self.assertEqual(rows[2][2], "-")  # no ratio for an empty entry
                self.assertRegex(rows[0][2], r"^\d+\.\d%$")
                self.assertRegex(rows[0][6], r"^[0-9A-F]{4}$")
                total = lines[-1].split()
                self.assertEqual(total[0], "34000")
                self.assertEqual(total[-2:], ["4", "entries"])
        r = lzhost("l", "-q", SAMPLE())
        self.assertExit(r, 0)
        self.assertEqual(len(r.stdout.decode().splitlines()), 4)  # no header, rules or total

    def test_json_matches_the_fixtures(self):
        for archive in fixtures():
            with self.subTest(archive=archive["archive"]):
                r = lzhost("l", "--json", os.path.join(FIXTURE_DIR(), "archives", archive["archive"]), tz="UTC")
                self.assertExit(r, 0)
                doc = json.loads(r.stdout)
                self.assertEqual(doc["format"], "LZH")
                self.assertEqual(doc["archive_start"], archive["entries"][0]["offset"])
                self.assertEqual(doc["end"], "complete")
                got = [(e["name"], e["directory"], e["size"], e["packed"], e["crc"], e["last_write"])
                       for e in doc["entries"]]
                want = [(listed_name(e["name_hex"], e["directory"]), bool(e["directory"]), e["original"],
                         e["packed"], e["crc"] if e["has_crc"] else None,
                         utc_text(expected_mtime(e, "UTC"))) for e in archive["entries"]]
                self.assertEqual(got, want)
                self.assertEqual(doc["total"], {"entries": len(want), "size": sum(w[2] for w in want),
                                                "packed": sum(w[3] for w in want)})
                for e in doc["entries"]:
                    self.assertEqual(e["last_write_filetime"] // 10**7 - 11644473600,
                                     int(datetime.datetime.strptime(e["last_write"], "%Y-%m-%dT%H:%M:%SZ")
                                         .replace(tzinfo=datetime.timezone.utc).timestamp()))

    def test_json_local_time_and_attributes(self):
        arc = self.archive("attrs.lzh", [
            Entry(b"plain.txt", b"p", level=0, time=dos_time(2021, 3, 4, 5, 6, 8)),
            Entry(b"ro.txt", b"r", level=2, time=1700000000, attribute=0x21),
            Entry(b"hidden.sys", b"h", level=2, time=1700000000, attribute=0x06),
            Entry(b"dir", level=2, directory=True, attribute=0x10),
        ])
        r = lzhost("l", "--json", arc, tz="Europe/Berlin")
        self.assertExit(r, 0)
        entries = json.loads(r.stdout)["entries"]
        self.assertEqual([(e["name"], e["attributes"], e["attribute_letters"]) for e in entries],
                         [("plain.txt", 0, "....."), ("ro.txt", 0x21, ".R..A"), ("hidden.sys", 0x06, "..HS."),
                          ("dir", 0x10, "D....")])
        # Level 0: local time as stored; level 2: UTC, shown in local time.
        level0 = dos_to_unix(dos_time(2021, 3, 4, 5, 6, 8), "Europe/Berlin")
        self.assertEqual(entries[0]["last_write"], utc_text(level0))
        self.assertEqual(entries[0]["last_write_local"], local_text(level0, "Europe/Berlin"))
        if not WINDOWS:
            self.assertEqual(entries[0]["last_write_local"], "2021-03-04 05:06:08")
        self.assertEqual(entries[1]["last_write"], "2023-11-14T22:13:20Z")
        self.assertEqual(entries[1]["last_write_local"], "2023-11-14 23:13:20")

    def test_verbose_listing_and_the_header_fields_in_json(self):
        unix = Entry(b"run.sh", b"#!/bin/sh\n", level=2, mode=0o100755, os_id=b"U",
                     extra=[(0x51, struct.pack("<HH", 100, 1000)), (0x52, b"staff"), (0x53, b"alice"),
                            (0x3F, b"the start script")])
        old = Entry(b"OLD.TXT", b"x", level=0, mode=0o100644)  # the level-0 Unix extension: uid and gid 1000
        dos = Entry(b"dos.txt", b"d", level=1)
        arc = self.archive("meta.lzh", [unix, old, dos])
        r = lzhost("v", arc)
        self.assertExit(r, 0)
        lines = r.stdout.decode().splitlines()
        self.assertRegex(lines[0], r"Size\s+Packed\s+Ratio\s+Meth\.\s+Lv\s+OS\s+Mode\s+Owner\s+Last write\s+"
                                   r"Attr\s+CRC\s+Name")
        rows = [line.split() for line in lines[2:-2]]
        self.assertEqual([row[3:8] + row[-1:] for row in rows if len(row) > 8],
                         [["-lh0-", "2", "Unix", "-rwxr-xr-x", "alice/staff", "run.sh"],
                          ["-lh0-", "0", "Unix", "-rw-r--r--", "1000/1000", "OLD.TXT"],
                          ["-lh0-", "1", "MS-DOS", "-", "-", "dos.txt"]])
        self.assertEqual(lines[3].strip(), "comment: the start script")
        for command in (["l", "--json"], ["v", "--json"], ["t", "--json"]):
            with self.subTest(command=command):
                entries = json.loads(lzhost(*command, arc).stdout)["entries"]
                fields = [{k: e[k] for k in ("method", "os", "level", "mode", "uid", "gid", "user", "group",
                                             "comment") if k in e} for e in entries]
                self.assertEqual(fields, [
                    {"method": "-lh0-", "os": "Unix", "level": 2, "mode": 0o100755, "uid": 1000, "gid": 100,
                     "user": "alice", "group": "staff", "comment": "the start script"},
                    {"method": "-lh0-", "os": "Unix", "level": 0, "mode": 0o100644, "uid": 1000, "gid": 1000},
                    {"method": "-lh0-", "os": "MS-DOS", "level": 1}])

    def test_a_zero_date_lists_as_a_dash(self):
        arc = self.archive("nodate.lzh", [Entry(b"a.txt", b"a", time=0)])
        r = lzhost("l", arc)
        self.assertExit(r, 0)
        self.assertEqual(r.stdout.decode().splitlines()[2].split()[3:5], ["-", "....."])
        e = json.loads(lzhost("l", "--json", arc).stdout)["entries"][0]
        self.assertEqual((e["last_write"], e["last_write_local"]), (None, None))

    def test_damaged_or_truncated_archives_exit_1(self):
        good = Entry(b"a.txt", b"alpha")
        broken = bytearray(header_level0(Entry(b"b.txt", b"beta")))
        broken[1] ^= 0xFF  # header checksum
        arc = self.write("damaged.lzh", header_level0(good) + good.data + bytes(broken) + b"beta\0")
        r = lzhost("l", arc)
        self.assertExit(r, 1)
        self.assertIn(b"a.txt", r.stdout)
        self.assertNotIn(b"b.txt", r.stdout)
        self.assertIn(b"damaged header after a.txt", r.stderr)
        r = lzhost("l", "--json", arc)
        self.assertExit(r, 1)
        self.assertEqual(json.loads(r.stdout)["end"], "damaged header")

    def test_truncated_corpus_archive_exits_1(self):
        r = lzhost("l", self.corpus("regression/truncated.lzh"))
        self.assertExit(r, 1)
        self.assertIn(b"GPL-2", r.stdout)
        self.assertIn(b"truncated", r.stderr)


# --- Testing ------------------------------------------------------------------

class Testing(Case):
    def test_walk_that_ends_early_is_said(self):
        # A level-2 name (folder and name) of 2100 bytes: the module cannot
        # hold it, and the walk ends there. That used to pass for a complete
        # archive: "Tested 0 entries: 0 ok", exit 0, "end": "complete".
        arc = self.archive("long.lzh", [Entry(b"n" * 1100, b"long", level=2, folder=b"d" * 1000),
                                        Entry(b"after.txt", b"after", level=2)])
        r = lzhost("t", arc)
        self.assertExit(r, 1)
        self.assertIn(b"the entries behind it cannot be read", r.stderr)
        r = lzhost("l", "--json", arc)
        self.assertExit(r, 1)
        self.assertNotEqual(json.loads(r.stdout)["end"], "complete")

    def test_archive_cut_inside_a_header_fails(self):
        # 1 to 20 bytes of the second header left at the end of the file used
        # to be taken for the end of the archive: exit 0, the entry missing.
        first = build_archive([Entry(b"first.txt", b"first")])[:-1]  # without the end mark
        second = header_level0(Entry(b"second.txt", b"second"))
        for left in (1, 2, 10, 20):
            with self.subTest(left=left):
                arc = self.write("cut.lzh", first + second[:left])
                r = lzhost("t", arc)
                self.assertExit(r, 1)
                self.assertIn(b"damaged header after first.txt", r.stderr)
        # The end mark alone, or nothing, ends it well.
        for end in (b"", b"\0"):
            r = lzhost("t", self.write("whole.lzh", first + end))
            self.assertExit(r, 0)

    def test_damaged_first_header_is_said(self):
        # A -lz5- first header with a wrong checksum: the scan passed over it
        # as if it were a self-extractor's stub, and "Tested 1 entry: 1 ok"
        # hid the entry lost.
        data = bytearray(build_archive([Entry(b"first.txt", b"first"), Entry(b"second.txt", b"second")]))
        data[2:7] = b"-lz5-"
        data[1] ^= 0xFF  # the level-0 checksum
        arc = self.write("damaged.lzh", bytes(data))
        for command in ("l", "t"):
            r = lzhost(command, arc)
            self.assertExit(r, 1)
            self.assertIn(b"the first header is damaged", r.stderr)
        out = self.path("out")
        r = lzhost("x", arc, "-o", out)
        self.assertExit(r, 1)
        self.assertEqual(os.listdir(out), ["second.txt"])
        # A stub in front is no damage.
        arc = self.write("stub.lzh", b"MZ" + bytes(100) + build_archive([Entry(b"a.txt", b"a")]))
        r = lzhost("t", arc)
        self.assertExit(r, 0)
        self.assertEqual(r.stderr, b"")

    def test_good_archive(self):
        r = lzhost("t", SAMPLE())
        self.assertExit(r, 0)
        self.assertEqual(result_lines(r.stdout), [("ok", "readme.txt"), ("ok", "notes.txt"), ("ok", "docs/"),
                                                  ("ok", "docs/guide.txt")])
        self.assertIn(b"Tested 4 entries: 4 ok", r.stdout)
        self.assertEqual(r.stderr, b"")
        r = lzhost("t", "-q", SAMPLE())
        self.assertExit(r, 0)
        self.assertEqual(r.stdout + r.stderr, b"")

    def test_json_report_has_the_listing_fields_and_results(self):
        entries = [Entry(b"a.txt", b"alpha" * 40), Entry(b"b.txt", b"bravo" * 40), Entry(b"c.txt", b"c")]
        data = bytearray(build_archive(entries))
        data[data.index(b"bravo") + 3] ^= 0x20
        arc = self.write("broken.lzh", bytes(data))
        listed = json.loads(lzhost("l", "--json", arc).stdout)
        r = lzhost("t", "--json", arc, "a.txt", "b.txt", "zzz")
        self.assertExit(r, 1)
        doc = json.loads(r.stdout)
        self.assertEqual([(e["name"], e["result"], e["path"]) for e in doc["entries"]],
                         [("a.txt", "ok", None), ("b.txt", "crc_error", None)])
        for tested, plain in zip(doc["entries"], listed["entries"]):
            self.assertEqual({k: tested[k] for k in plain}, plain)
        self.assertEqual(len(doc["entries"][1]["errors"]), 1)
        self.assertIn("CRC error", doc["entries"][1]["errors"][0])
        self.assertEqual(doc["total"], {"entries": 2, "size": 400, "packed": 400})
        self.assertEqual(doc["summary"], {"ok": 1, "failed": 1, "refused": 0, "kept": 0, "skipped": 0,
                                          "interrupted": 0, "cancelled": False, "unmatched_patterns": ["zzz"]})
        for key in ("archive", "format", "archive_start", "end"):
            self.assertEqual(doc[key], listed[key])

    def test_every_fixture_tests_clean(self):
        for archive in fixtures():
            with self.subTest(archive=archive["archive"]):
                r = lzhost("t", "-q", os.path.join(FIXTURE_DIR(), "archives", archive["archive"]))
                self.assertExit(r, 0)
                self.assertEqual(r.stderr, b"")

    def test_flipped_bytes_fail_the_entry_and_the_rest_goes_on(self):
        entries = [Entry(b"a.txt", b"alpha" * 50), Entry(b"b.txt", b"bravo" * 50), Entry(b"c.txt", b"charlie")]
        data = bytearray(build_archive(entries))
        data[data.index(b"bravo") + 7] ^= 0x01
        arc = self.write("flipped.lzh", bytes(data))
        r = lzhost("t", arc)
        self.assertExit(r, 1)
        self.assertEqual(result_lines(r.stdout), [("ok", "a.txt"), ("FAILED", "b.txt"), ("ok", "c.txt")])
        self.assertEqual(r.stderr.decode().splitlines(),
                         ["lzhost: b.txt: CRC error: the data does not match its checksum"])

        # A packed entry: a byte flipped in the middle of its data.
        name = "lh5_h2.lzh"
        entry = next(a for a in fixtures() if a["archive"] == name)["entries"][0]
        data = bytearray(open(os.path.join(FIXTURE_DIR(), "archives", name), "rb").read())
        data[entry["data_offset"] + entry["packed"] // 2] ^= 0x10
        arc = self.write(name, bytes(data))
        r = lzhost("t", arc)
        self.assertExit(r, 1)
        first = result_lines(r.stdout)[0]
        self.assertEqual(first, ("FAILED", entry["name"]))
        self.assertRegex(r.stderr.decode(), rf"lzhost: {re.escape(entry['name'])}: (CRC|data) error")

    def test_truncated_corpus_archive_fails(self):
        r = lzhost("t", self.corpus("regression/truncated.lzh"))
        self.assertExit(r, 1)
        self.assertIn(b"lzhost: GPL-2: ", r.stderr)
        self.assertIn(b"truncated", r.stderr)

    def test_unknown_method_fails_that_entry_only(self):
        unknown = bytearray(header_level0(Entry(b"b.bin", b"beta")))
        unknown[5] = ord("8")  # -lh8-
        unknown[1] = sum(unknown[2:]) & 0xFF
        a, c = Entry(b"a.txt", b"alpha"), Entry(b"c.txt", b"charlie")
        arc = self.write("method.lzh", header_level0(a) + a.data + bytes(unknown) + b"beta" +
                         header_level0(c) + c.data + b"\0")
        for command in (["t"], ["x", "-o", self.path("out")]):
            with self.subTest(command=command[0]):
                r = lzhost(command[0], arc, *command[1:])
                self.assertExit(r, 1)
                self.assertEqual(result_lines(r.stdout), [("ok", "a.txt"), ("FAILED", "b.bin"), ("ok", "c.txt")])
                self.assertEqual(r.stderr, b"lzhost: b.bin: unknown compression method -lh8-\n")
        self.assertEqual(tree(self.path("out")), ["a.txt", "c.txt"])

    def test_truncation_is_said_before_the_error_it_causes(self):
        data = build_archive([Entry(b"a.txt", b"alpha"), Entry(b"b.txt", b"bravo" * 40)])
        arc = self.write("cut.lzh", data[:-21])
        for command in (["t"], ["x", "-o", self.path("out")]):
            with self.subTest(command=command[0]):
                r = lzhost(command[0], arc, *command[1:])
                self.assertExit(r, 1)
                lines = r.stderr.decode().splitlines()
                self.assertEqual(lines[0], f"lzhost: {arc}: truncated: the last entry's data runs past the end "
                                           "of the file")
                self.assertTrue(len(lines) > 1 and lines[1].startswith("lzhost: b.txt: "), lines)

    def test_an_entry_whose_name_leaves_no_path_tests(self):
        arc = self.archive("dots.lzh", [Entry(b"...", b"data")])
        r = lzhost("t", arc)
        self.assertExit(r, 0)
        self.assertEqual(result_lines(r.stdout), [("ok", "...")])
        r = lzhost("x", arc, "-o", self.path("out"))  # it has nowhere to go
        self.assertExit(r, 1)
        self.assertIn(b"cannot create", r.stderr)

    def test_damaged_header_is_the_archive_s_error_not_the_entry_s(self):
        entries = [Entry(b"a.txt", b"alpha"), Entry(b"b.txt", b"bravo")]
        broken = bytearray(header_level0(Entry(b"c.txt", b"charlie")))
        broken[1] ^= 0xFF
        arc = self.write("damaged.lzh", build_archive(entries)[:-1] + bytes(broken) + b"charlie\0")
        r = lzhost("t", arc)
        self.assertExit(r, 1)
        self.assertEqual(result_lines(r.stdout), [("ok", "a.txt"), ("ok", "b.txt")])
        self.assertEqual(r.stderr.decode().splitlines(),
                         [f"lzhost: {arc}: damaged header after b.txt; the entries behind it cannot be read"])

    def test_patterns_select_entries(self):
        arc = self.archive("select.lzh", [Entry(b"a.txt", b"a"), Entry(b"b.dat", b"b"),
                                          Entry(b"docs\\c.txt", b"c"), Entry(b"docs\\sub\\d.txt", b"d")])
        cases = [
            (["*.txt"], ["a.txt", "docs/c.txt", "docs/sub/d.txt"]),
            (["docs"], ["docs/c.txt", "docs/sub/d.txt"]),
            (["docs/*.txt"], ["docs/c.txt"]),
            (["?.dat", "A.TXT"], ["a.txt", "b.dat"]),
            (["docs/sub/d.txt"], ["docs/sub/d.txt"]),
        ]
        for patterns, selected in cases:
            with self.subTest(patterns=patterns):
                r = lzhost("t", arc, *patterns)
                self.assertExit(r, 0)
                self.assertEqual([name for _, name in result_lines(r.stdout)], selected)
        r = lzhost("t", arc, "a.txt", "nothing*")
        self.assertExit(r, 1)
        self.assertEqual(r.stderr.decode(), "lzhost: nothing*: no entry matches\n")


# --- Extraction ------------------------------------------------------------------

class Extraction(Case):
    def test_fixtures_extract_with_content_and_times(self):
        for zone in ("UTC", "Europe/Berlin"):
            for archive in fixtures():
                if zone != "UTC" and not archive["archive"].startswith("lh5"):
                    continue
                with self.subTest(archive=archive["archive"], zone=zone):
                    out = self.path("out", zone.replace("/", "_"), archive["archive"])
                    r = lzhost("x", "-q", os.path.join(FIXTURE_DIR(), "archives", archive["archive"]), "-o", out,
                               tz=zone)
                    self.assertExit(r, 0)
                    self.assertEqual(r.stdout + r.stderr, b"")
                    expected = set()
                    for e in archive["entries"]:
                        name = listed_name(e["name_hex"], e["directory"])
                        parts = name.split("/")
                        expected.update("/".join(parts[:i]) for i in range(1, len(parts) + 1))
                        target = os.path.join(out, *name.split("/"))
                        if e["directory"]:
                            self.assertTrue(os.path.isdir(target), name)
                            continue
                        self.assertEqual(sha256_file(target), e["sha256"], name)
                        self.assertEqual(int(os.stat(target).st_mtime), expected_mtime(e, zone), name)
                    self.assertEqual(set(tree(out)), expected)

    def test_sample_extracts_and_reports(self):
        out = self.path("out")
        r = lzhost("x", SAMPLE(), "-o", out)
        self.assertExit(r, 0)
        self.assertEqual(result_lines(r.stdout), [("ok", "readme.txt"), ("ok", "notes.txt"), ("ok", "docs/"),
                                                  ("ok", "docs/guide.txt")])
        self.assertIn(f"Extracted 4 entries into {out}: 4 ok".encode(), r.stdout)
        listing = json.loads(lzhost("l", "--json", SAMPLE()).stdout)["entries"]
        for e in listing:
            target = os.path.join(out, *e["name"].split("/"))
            if e["directory"]:
                self.assertTrue(os.path.isdir(target))
                continue
            content = open(target, "rb").read()
            self.assertEqual((len(content), crc16(content)), (e["size"], e["crc"]), e["name"])
            self.assertEqual(int(os.stat(target).st_mtime), 1714979290)

    def test_times_and_attributes_are_set(self):
        arc = self.archive("attrs.lzh", [
            Entry(b"level0.txt", b"zero", level=0, time=dos_time(2021, 7, 4, 5, 6, 8)),
            Entry(b"level2.txt", b"two", level=2, time=1700000000, attribute=0x20),
            Entry(b"readonly.txt", b"ro", level=2, time=1600000000, attribute=0x21),
            Entry(b"sub\\deeper\\nested.txt", b"nested", level=2, time=1500000000),
            Entry(b"emptydir", level=2, directory=True, attribute=0x10),
        ])
        out = self.path("out")
        r = lzhost("x", arc, "-o", out, tz="Europe/Berlin")
        self.assertExit(r, 0)
        self.assertEqual(tree(out), ["emptydir", "level0.txt", "level2.txt", "readonly.txt", "sub", "sub/deeper",
                                     "sub/deeper/nested.txt"])
        mtime = lambda name: int(os.stat(os.path.join(out, name)).st_mtime)  # noqa: E731
        self.assertEqual(mtime("level0.txt"), dos_to_unix(dos_time(2021, 7, 4, 5, 6, 8), "Europe/Berlin"))
        self.assertEqual(mtime("level2.txt"), 1700000000)
        self.assertEqual(mtime("readonly.txt"), 1600000000)
        self.assertEqual(mtime("sub/deeper/nested.txt"), 1500000000)
        if POSIX and not WINDOWS:
            mode = lambda name: stat.S_IMODE(os.stat(os.path.join(out, name)).st_mode)  # noqa: E731
            self.assertEqual(mode("readonly.txt") & 0o222, 0)
            self.assertNotEqual(mode("level2.txt") & 0o200, 0)
        self.assertEqual(open(os.path.join(out, "sub/deeper/nested.txt"), "rb").read(), b"nested")

    def test_broken_files_are_removed_unless_kept(self):
        entries = [Entry(b"a.txt", b"alpha" * 40), Entry(b"b.txt", b"bravo" * 40)]
        data = bytearray(build_archive(entries))
        data[data.index(b"bravo") + 3] ^= 0x20
        arc = self.write("broken.lzh", bytes(data))
        out = self.path("out")
        r = lzhost("x", arc, "-o", out)
        self.assertExit(r, 1)
        self.assertEqual(tree(out), ["a.txt"])
        self.assertEqual(result_lines(r.stdout), [("ok", "a.txt"), ("FAILED", "b.txt")])
        self.assertIn(b"lzhost: b.txt: CRC error", r.stderr)
        r = lzhost("x", arc, "-o", out, "--keep-broken", "-y")
        self.assertExit(r, 1)
        self.assertEqual(tree(out), ["a.txt", "b.txt"])
        kept = open(os.path.join(out, "b.txt"), "rb").read()
        self.assertEqual(len(kept), 200)
        self.assertNotEqual(kept, b"bravo" * 40)
        self.assertIn(b"the broken file is kept", r.stderr)

    def test_json_report_gives_the_written_paths(self):
        arc = self.archive("three.lzh", [Entry(b"a.txt", b"a"), Entry(b"d", level=2, directory=True,
                                                                           attribute=0x10),
                                         Entry(b"d\\b.txt", b"b"), Entry(b"..\\up.txt", b"u")])
        out = self.path("out")
        self.write("out/a.txt", b"old")
        r = lzhost("x", "--json", arc, "-o", out)
        self.assertExit(r, 1)
        self.assertEqual(r.stderr, b"lzhost: a.txt: exists; use -y to overwrite or -n to keep\n")
        doc = json.loads(r.stdout)
        self.assertEqual([(e["name"], e["directory"], e["result"]) for e in doc["entries"]],
                         [("a.txt", False, "exists"), ("d", True, "ok"), ("d/b.txt", False, "ok"),
                          ("../up.txt", False, "ok")])
        shutil.rmtree(out)
        self.write("out/a.txt", b"old")
        r = lzhost("x", "--json", "-n", arc, "-o", out)
        self.assertExit(r, 0)
        doc = json.loads(r.stdout)
        paths = [e["path"] for e in doc["entries"]]
        self.assertEqual(paths, [None, out + "/d", out + "/d/b.txt", out + "/up.txt"])
        self.assertEqual(open(paths[2], "rb").read(), b"b")
        self.assertEqual(doc["summary"]["kept"], 1)

    def test_max_size_refuses_what_would_pass_it(self):
        arc = self.archive("sizes.lzh", [Entry(b"a.txt", b"a" * 600), Entry(b"b.txt", b"b" * 600),
                                         Entry(b"c.txt", b"c" * 300)])
        for command in ("t", "x"):
            with self.subTest(command=command):
                out = self.path("out-" + command)
                r = lzhost(command, arc, "-o", out, "--max-size", "1K") if command == "x" else \
                    lzhost(command, arc, "--max-size", "1K")
                self.assertExit(r, 1)
                self.assertEqual(result_lines(r.stdout), [("ok", "a.txt"), ("refused", "b.txt"), ("ok", "c.txt")])
                self.assertIn(b"lzhost: b.txt: not unpacked: 1200 bytes would pass --max-size 1024", r.stderr)
                if command == "x":
                    self.assertEqual(tree(out), ["a.txt", "c.txt"])
        r = lzhost("t", arc, "--max-size", "0")
        self.assertExit(r, 2)

    def test_full_disk_fails_the_entry_and_leaves_no_file(self):
        if not POSIX or WINDOWS or os.geteuid() != 0:
            self.skipTest("mounts a 1 MiB tmpfs (root on Linux)")
        out = self.path("full")
        os.mkdir(out)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", out], capture_output=True).returncode:
            self.skipTest("cannot mount a tmpfs here")
        try:
            big = bytes(range(256)) * 4097  # 1,048,832 bytes: more than the disk takes
            arc = self.archive("big.lzh", [Entry(b"big.bin", big), Entry(b"small.txt", b"small")])
            r = lzhost("x", arc, "-o", out)
            self.assertExit(r, 1)
            self.assertEqual(result_lines(r.stdout), [("FAILED", "big.bin"), ("ok", "small.txt")])
            self.assertEqual(r.stderr.count(b"write error"), 1, r.stderr)
            self.assertEqual(tree(out), ["small.txt"])
            # A disk that is full from the start: three small files, none left.
            fd = os.open(os.path.join(out, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
            try:
                while os.write(fd, b"f" * 4096) > 0:
                    pass
            except OSError:
                pass
            os.close(fd)
            arc = self.archive("small.lzh", [Entry(b"s%d.txt" % i, b"a few bytes") for i in range(3)])
            r = lzhost("x", arc, "-o", out)
            self.assertExit(r, 1)
            self.assertEqual([w for w, _ in result_lines(r.stdout)], ["FAILED"] * 3)
            self.assertEqual(tree(out), ["filler", "small.txt"])
        finally:
            subprocess.run(["umount", "-l", out], capture_output=True)

    def test_an_archive_that_changes_during_the_run_is_not_trusted(self):
        if not POSIX or WINDOWS or not sys.platform.startswith("linux"):
            self.skipTest("swaps and cuts the archive under a running lzhost (inotify, a pseudo-terminal)")
        # Swapped for another file once the listing is under way: the one
        # listed is the one tested, the other one's 1 MiB never unpacks.
        arc = self.write("many.lzh", b"".join(header_level0(Entry(b"f%06d" % i)) for i in range(200000)) + b"\0")
        bomb = self.archive("bomb.lzh", [Entry(b"bomb.bin", bytes(1 << 20))])
        with CloseWatch(arc) as closes:
            proc = subprocess.Popen(RUNNER + [LZHOST, "t", "--max-size", "64K", arc], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment("UTC"))
            closes.wait(3)  # the archive read for its start, twice, and listed once
            os.replace(bomb, arc)
            stdout, stderr = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 0, stderr)
        self.assertNotIn(b"bomb", stdout + stderr)
        self.assertIn(b"Tested 200000 entries: 200000 ok", stdout)
        # Cut in place to its first entry while lzhost asks about that one.
        entries = [Entry(b"%s.txt" % n, b"data of " + n) for n in (b"a", b"b", b"c", b"d", b"e")]
        arc = self.archive("five.lzh", entries)
        out = self.path("out")
        self.write("out/a.txt", b"old a")
        cut = []

        def on_output(output, proc, master):
            if PROMPT in output and not cut:
                cut.append(len(build_archive(entries[:1])) - 1)
                os.truncate(arc, cut[0])
                os.write(master, b"y\n")
        rc, output = run_on_terminal(["x", arc, "-o", out], on_output=on_output)
        self.assertEqual(rc, 1, output)
        self.assertIn(b"lzhost: " + arc.encode() + b": the archive changed while lzhost read it", output)

    def test_e_extracts_without_folders(self):
        arc = self.archive("flat.lzh", [Entry(b"a.txt", b"a"), Entry(b"d", level=2, directory=True, attribute=0x10),
                                        Entry(b"d\\b.txt", b"one"), Entry(b"e\\b.txt", b"two")])
        out = self.path("out")
        cases = [([], 1, [("ok", "a.txt"), ("ok", "d/b.txt"), ("FAILED", "e/b.txt")], b"one"),
                 (["-y"], 0, [("ok", "a.txt"), ("ok", "d/b.txt"), ("ok", "e/b.txt")], b"two"),
                 (["-n"], 0, [("ok", "a.txt"), ("ok", "d/b.txt"), ("kept", "e/b.txt")], b"one")]
        for flags, code, lines, b in cases:
            with self.subTest(flags=flags):
                shutil.rmtree(out, ignore_errors=True)
                r = lzhost("e", arc, "-o", out, *flags)
                self.assertExit(r, code)
                self.assertEqual(result_lines(r.stdout), lines)
                self.assertNotIn(b"->", r.stdout)
                self.assertEqual(tree(out), ["a.txt", "b.txt"])
                self.assertEqual(open(os.path.join(out, "b.txt"), "rb").read(), b)
        self.assertIn(b"e/b.txt: exists; use -y to overwrite or -n to keep", lzhost("e", arc, "-o", out).stderr)

    def test_patterns_select_what_is_extracted(self):
        arc = self.archive("select.lzh", [Entry(b"a.txt", b"a"), Entry(b"b.dat", b"b"),
                                          Entry(b"docs\\c.txt", b"c")])
        out = self.path("out")
        r = lzhost("x", arc, "-o", out, "docs", "b.*")
        self.assertExit(r, 0)
        self.assertEqual(tree(out), ["b.dat", "docs", "docs/c.txt"])

    def test_output_folder_is_made_and_defaults_to_the_current_one(self):
        arc = self.archive("one.lzh", [Entry(b"one.txt", b"1")])
        r = lzhost("x", arc, "-o", self.path("new", "deep", "out"))
        self.assertExit(r, 0)
        self.assertTrue(os.path.isfile(self.path("new", "deep", "out", "one.txt")))
        os.mkdir(self.path("here"))
        r = lzhost("x", os.path.relpath(arc, self.path("here")), cwd=self.path("here"))
        self.assertExit(r, 0)
        self.assertEqual(tree(self.path("here")), ["one.txt"])
        self.write("blocker", b"a file where the folder should be")
        r = lzhost("x", arc, "-o", self.path("blocker", "out"))
        self.assertExit(r, 2)
        self.assertRegex(r.stderr, rb"cannot create the output folder: \w")

    def test_a_tree_met_one_level_deeper_at_a_time_holds_few_descriptors(self):
        # Folder entries d, d/d, d/d/d, ... as LHa lists a tree: each walk
        # goes on from the last one's folder, whose descriptor used to stay
        # open for good, one per level, until opening failed.
        if WINDOWS or not POSIX:
            self.skipTest("sets RLIMIT_NOFILE")
        import resource
        depth = 200
        entries = [Entry(b"\\".join([b"d"] * n), level=2, directory=True, attribute=0x10) for n in range(1, depth + 1)]
        arc = self.archive("tree.lzh", entries + [Entry(b"\\".join([b"d"] * depth) + b"\\f.txt", b"bottom", level=2)])
        out = self.path("out")
        r = lzhost("x", arc, "-o", out, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64)))
        self.assertExit(r, 0)
        self.assertEqual(r.stderr, b"")
        with open(os.path.join(out, *["d"] * depth, "f.txt"), "rb") as f:
            self.assertEqual(f.read(), b"bottom")

    def test_system_reasons_of_failed_files(self):
        arc = self.archive("two.lzh", [Entry(b"a.txt", b"alpha"), Entry(b"big.txt", bytes(20000))])
        out = self.path("out")
        os.makedirs(os.path.join(out, "a.txt"))
        r = lzhost("x", arc, "-o", out, "-y", "a.txt")
        self.assertExit(r, 1)
        self.assertRegex(r.stderr, rb"lzhost: a\.txt: cannot create a\.txt: \w")
        if WINDOWS or not POSIX:
            return
        self.assertIn(b"cannot create a.txt: Is a directory", r.stderr)

        # ulimit -f: the file that reaches it fails (SIGXFSZ would end lzhost
        # on the spot and leave the file cut short).
        r = lzhost("x", arc, "-o", out, "-y", "big.txt", preexec_fn=small_files)
        self.assertExit(r, 1)
        self.assertIn(b"lzhost: big.txt: write error: File too large", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, "big.txt")))


class CloseWatch:
    """Counts the closes of a file opened for reading (Linux inotify)."""

    def __init__(self, path):
        import ctypes
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, os.fsencode(path), 0x10) < 0:  # IN_CLOSE_NOWRITE
            raise OSError(ctypes.get_errno(), "inotify")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        os.close(self.fd)

    def wait(self, count, timeout=60):
        seen, deadline = 0, time.monotonic() + timeout
        while seen < count and time.monotonic() < deadline:
            if select.select([self.fd], [], [], 0.1)[0]:
                data = os.read(self.fd, 4096)
                while data:  # struct inotify_event: wd, mask, cookie, len, name
                    seen += 1
                    data = data[16 + struct.unpack_from("<I", data, 12)[0]:]
        return seen


def small_files():
    """preexec_fn: ulimit -f 4 (KiB), SIGXFSZ as a shell leaves it."""
    import resource
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


# --- Names ------------------------------------------------------------------

class Names(Case):
    # CP437 bytes: 0x82 e-acute, 0x85 a-grave, 0x9C pound sign.
    NAMES = [(b"caf\x82.txt", "café.txt"), (b"d\x82j\x85\\r\x82sum\x82.txt", "déjà/résumé.txt"),
             (b"\x9c5.txt", "£5.txt")]

    def test_oem_names_are_shown_and_created_as_utf8(self):
        arc = self.archive("names.lzh", [Entry(raw, text.encode()) for raw, text in self.NAMES])
        r = lzhost("l", arc)
        self.assertExit(r, 0)
        self.assertEqual([line.split()[-1] for line in r.stdout.decode("utf-8").splitlines()[2:-2]],
                         [text for _, text in self.NAMES])
        r = lzhost("l", "--json", arc)
        self.assertEqual([e["name"] for e in json.loads(r.stdout)["entries"]], [text for _, text in self.NAMES])
        out = self.path("out")
        r = lzhost("x", arc, "-o", out)
        self.assertExit(r, 0)
        for _, text in self.NAMES:
            target = os.path.join(out.encode(), *[part.encode("utf-8") for part in text.split("/")])
            self.assertTrue(os.path.isfile(target), text)
            self.assertEqual(open(target, "rb").read(), text.encode())
        self.assertIn("  ok       déjà/résumé.txt".encode(), r.stdout)
        # The existing file is found under its UTF-8 name.
        r = lzhost("x", arc, "-o", out, "-n")
        self.assertExit(r, 0)
        self.assertEqual([w for w, _ in result_lines(r.stdout)], ["kept", "kept", "kept"])
        # Patterns are UTF-8 too.
        r = lzhost("t", arc, "caf?.txt", "r*sum*")
        self.assertExit(r, 0)
        self.assertEqual([n for _, n in result_lines(r.stdout)], ["café.txt", "déjà/résumé.txt"])

    def test_archive_names_beyond_ascii(self):
        arc = self.path("ärchiv-日本.lzh")
        shutil.copy(SAMPLE(), arc)
        r = lzhost("l", "--json", arc)
        self.assertExit(r, 0)
        self.assertEqual(json.loads(r.stdout)["archive"], arc)
        out = self.path("ausgabe-ü")
        r = lzhost("x", arc, "-o", out)
        self.assertExit(r, 0)
        self.assertEqual(tree(out), ["docs", "docs/guide.txt", "notes.txt", "readme.txt"])
        self.assertIn(f"into {out}: 4 ok".encode(), r.stdout)

    def test_code_pages_auto_and_chosen(self):
        if WINDOWS:
            self.skipTest("the Windows module uses the system's code pages")
        sj = lambda text: text.encode("cp932")  # noqa: E731
        # Shift-JIS names whose characters end in 0x5C (ソ 835C, 表 955C, 能 945C, 十 8F5C).
        japanese = [Entry(sj("ソフト.txt"), b"1", level=0), Entry(sj("表示\\能.txt"), b"2", level=1),
                    Entry(b"", level=2, directory=True, folder=sj("十") + b"\xff"),
                    Entry(sj("十.txt"), b"3", level=2, folder=sj("能") + b"\xff"),
                    Entry(sj("ソ\\"), level=0, directory=True), Entry(sj("表"), level=1, directory=True)]
        japanese_names = ["ソフト.txt", "表示/能.txt", "十", "能/十.txt", "ソ", "表"]
        japanese_tree = ["ソ", "ソフト.txt", "十", "表", "表示", "表示/能.txt", "能", "能/十.txt"]
        utf8 = [Entry("café.txt".encode(), b"1", level=2), Entry("日本\\語.txt".encode(), b"2", level=2)]
        cp850 = [Entry(b"\x9bre.txt", b"1"), Entry(b"caf\x82.txt", b"2", level=1)]  # 9B: ø in 850, ¢ in 437
        nowhere = [Entry(b"x\x81\xff.txt", b"1")]  # neither UTF-8 nor Shift-JIS
        cases = [  # archive, --codepage, code page used, names shown (and created)
            ("ja", japanese, "auto", "932", japanese_names, japanese_tree),
            ("ja", japanese, "932", "932", japanese_names, japanese_tree),
            ("u8", utf8, "auto", "utf-8", ["café.txt", "日本/語.txt"], ["café.txt", "日本", "日本/語.txt"]),
            ("u8", utf8, "utf-8", "utf-8", ["café.txt", "日本/語.txt"], ["café.txt", "日本", "日本/語.txt"]),
            ("we", cp850, "auto", "437", ["¢re.txt", "café.txt"], ["café.txt", "¢re.txt"]),
            ("we", cp850, "850", "850", ["øre.txt", "café.txt"], ["café.txt", "øre.txt"]),
            ("no", nowhere, "auto", "437", ["xü\xa0.txt"], ["xü\xa0.txt"]),
            ("no", nowhere, "utf-8", "utf-8", ["x%81%FF.txt"], ["x%81%FF.txt"]),
            ("no", nowhere, "932", "932", ["x%81%FF.txt"], ["x%81%FF.txt"]),
        ]
        for key, entries, choice, used, names, files in cases:
            with self.subTest(archive=key, codepage=choice):
                arc = self.archive(key + ".lzh", entries)
                r = lzhost("l", "--json", "--codepage", choice, arc)
                self.assertExit(r, 0)
                listing = json.loads(r.stdout)
                self.assertEqual(listing["codepage"], used)
                self.assertEqual([e["name"] for e in listing["entries"]], names)
                encoding = {"ja": "cp932", "u8": "utf-8"}.get(key)
                stored = ([n.replace("/", "\\").encode(encoding) for n in names] if encoding else
                          [e.name for e in entries])
                self.assertEqual([bytes.fromhex(e["name_hex"]) for e in listing["entries"]], stored)
                out = self.path("out-" + key + "-" + choice)
                r = lzhost("x", "--codepage", choice, arc, "-o", out)
                self.assertExit(r, 0)
                self.assertEqual(tree(out), sorted(files))
        r = lzhost("l", "--codepage", "1234", self.archive("x.lzh", utf8))
        self.assertExit(r, 2)
        self.assertIn(b"unknown code page '1234'", r.stderr)

    def test_code_page_names_euc_jp_and_the_environment(self):
        if WINDOWS:
            self.skipTest("the module on Windows uses the system's code pages")
        def listed(arc, *options, env=None):
            r = lzhost("l", "--json", *options, arc, env=env)
            self.assertExit(r, 0)
            doc = json.loads(r.stdout)
            return doc["codepage"], [e["name"] for e in doc["entries"]]

        sjis = self.archive("sjis.lzh", [Entry("ソフト.txt".encode("cp932"), b"s")])
        for alias in ("sjis", "Shift_JIS", "cp932", "windows-31j", "932"):
            with self.subTest(alias=alias):
                self.assertEqual(listed(sjis, "--codepage", alias), ("932", ["ソフト.txt"]))
        ansi = self.archive("ansi.lzh", [Entry("café.txt".encode("cp1252"), b"c")])
        for alias in ("windows-1252", "cp1252"):
            self.assertEqual(listed(ansi, "--codepage", alias), ("1252", ["café.txt"]))
        self.assertEqual(listed(ansi, "--codepage", "IBM437"), ("437", ["cafT.txt"]))  # 0xE9 in 437 is Θ, which 1252 gives as T
        # Valid EUC-JP, and valid Shift-JIS too (half-width katakana): the OS ID decides.
        name = "ア.txt".encode("euc_jp")
        self.assertEqual(name.decode("cp932"), "･｢.txt")
        unix = self.archive("unix.lzh", [Entry(name, b"u", level=2, os_id=b"U")])
        dos = self.archive("dos.lzh", [Entry(name, b"u", level=2)])
        self.assertEqual(listed(unix), ("euc-jp", ["ア.txt"]))
        self.assertEqual(listed(dos), ("932", ["･｢.txt"]))
        euc = self.archive("euc.lzh", [Entry("日本語\\表.txt".encode("euc_jp"), b"e", level=2)])
        self.assertEqual(listed(euc), ("euc-jp", ["日本語/表.txt"]))  # valid EUC-JP only
        out = self.path("out")
        self.assertExit(lzhost("x", euc, "-o", out), 0)
        self.assertEqual(tree(out), ["日本語", "日本語/表.txt"])
        for alias in ("euc-jp", "EUCJP", "ujis"):
            self.assertEqual(listed(dos, "--codepage", alias), ("euc-jp", ["ア.txt"]))
        # LZH_CODEPAGE chooses when --codepage does not.
        env = dict(environment("UTC"), LZH_CODEPAGE="932")
        self.assertEqual(listed(unix, env=env), ("932", ["･｢.txt"]))
        self.assertEqual(listed(unix, "--codepage", "euc-jp", env=env), ("euc-jp", ["ア.txt"]))
        r = lzhost("l", unix, env=dict(env, LZH_CODEPAGE="klingon"))
        self.assertExit(r, 2)
        self.assertIn(b"LZH_CODEPAGE=klingon: unknown code page", r.stderr)

    def test_control_characters_print_harmlessly(self):
        raw = [b"\x1b]2;owned\x07.txt", b"\x1b[31mred\x1b[0m\x08\x0d.txt", b"del\x7f.txt"]
        unconverted = b"c1-\x81\x8d\x9d.txt"  # kept as stored (OS ID "U"): C1 controls in 1252
        entries = [Entry(name, b"x") for name in raw] + [Entry(unconverted, b"y", unix_os=True)]
        arc = self.archive("evil.lzh", entries)
        out = self.path("out")
        runs = {"l": lzhost("l", arc), "l --json": lzhost("l", "--json", arc), "t": lzhost("t", arc),
                "x": lzhost("x", arc, "-o", out)}
        for what, r in runs.items():
            self.assertExit(r, 0)
            self.assertHarmless(r.stdout, what + " stdout")
            self.assertHarmless(r.stderr, what + " stderr")
        self.assertIn(b"\\x1b]2;owned\\x07.txt", runs["l"].stdout)
        self.assertIn(b"c1-\\x81\\x8d\\x9d.txt", runs["t"].stdout)
        # JSON keeps the exact name, escaped.
        names = [e["name"] for e in json.loads(runs["l --json"].stdout)["entries"]]
        self.assertEqual(names[:3], [n.decode("latin-1") for n in raw])
        self.assertEqual(names[3], "c1-\x81\x8d\x9d.txt")
        # Files are created with the controls replaced.
        created = tree(out)
        self.assertEqual(len(created), 4)
        for name in created:
            self.assertFalse(any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in name), name)

    def test_badterm_archive_leaves_the_terminal_alone(self):
        arc = self.corpus("regression/badterm.lzh")
        out = self.path("out")
        for args in (["l", arc], ["l", "--json", arc], ["t", arc], ["x", arc, "-o", out]):
            with self.subTest(command=args[:2]):
                r = lzhost(*args)
                self.assertExit(r, 0)
                self.assertHarmless(r.stdout, "stdout")
                self.assertHarmless(r.stderr, "stderr")
                self.assertNotIn(b"\x1b", r.stdout + r.stderr)
        self.assertTrue(all(out_path.startswith("tmp") for out_path in tree(out)), tree(out))
        rc, output = run_on_terminal(["x", "-y", arc, "-o", out]) if POSIX and not WINDOWS else (0, b"")
        self.assertEqual(rc, 0)
        self.assertNotIn(b"\x1b", output)


# --- Overwriting ------------------------------------------------------------------

class Metadata(Case):
    def setUp(self):
        super().setUp()
        if WINDOWS or not POSIX:
            self.skipTest("Unix permissions belong to the POSIX build")
        self.old_umask = os.umask(0o022)

    def tearDown(self):
        os.umask(self.old_umask)
        super().tearDown()

    def mode(self, *parts):
        return stat.S_IMODE(os.stat(self.path(*parts)).st_mode)

    def test_unix_modes_folder_times_and_existing_folders(self):
        files = [(0o100755, 0o755), (0o100600, 0o600), (0o100444, 0o444), (0o104755, 0o755)]
        entries = [Entry(b"f%o_%d" % (stored, level), b"x", level=level, mode=stored)
                   for stored, _ in files for level in (0, 1, 2)]
        entries += [Entry(b"ro\\", level=2, directory=True, mode=0o40555, time=1500000000),
                    Entry(b"ro\\in.txt", b"y", level=2),
                    Entry(b"dosro\\", level=2, directory=True, attribute=0x11),
                    Entry(b"dosro\\in.txt", b"z", level=2),
                    Entry(b"old\\", level=2, directory=True, attribute=0x11, mode=0o40777, time=1500000000)]
        arc = self.archive("modes.lzh", entries)
        out = self.path("out")
        os.makedirs(os.path.join(out, "old"))
        os.chmod(os.path.join(out, "old"), 0o700)
        os.utime(os.path.join(out, "old"), (1000000000, 1000000000))
        demote = None
        if os.geteuid() == 0:
            # Root may write into any folder: the run is a normal user's, so that a
            # folder made read-only before its files went in would show.
            os.chmod(self.tmp, 0o755)
            os.chown(out, 65534, 65534)
            demote = lambda: (os.setgroups([]), os.setgid(65534), os.setuid(65534))  # noqa: E731
        r = lzhost("x", arc, "-o", out, "-n", preexec_fn=demote)
        self.assertExit(r, 0)
        for stored, expected in files:
            for level in (0, 1, 2):
                self.assertEqual(self.mode("out", "f%o_%d" % (stored, level)), expected, (oct(stored), level))
        # The read-only folder got its mode and time after its file went in.
        self.assertEqual(self.mode("out", "ro"), 0o555)
        self.assertTrue(os.path.isfile(self.path("out", "ro", "in.txt")))
        self.assertEqual(os.stat(self.path("out", "ro")).st_mtime, 1500000000)
        # The read-only attribute leaves a folder writable.
        self.assertEqual(self.mode("out", "dosro"), 0o755)
        self.assertTrue(os.path.isfile(self.path("out", "dosro", "in.txt")))
        # -n keeps an existing folder as it was.
        self.assertIn(("kept", "old/"), result_lines(r.stdout))
        self.assertEqual(self.mode("out", "old"), 0o700)
        self.assertEqual(os.stat(self.path("out", "old")).st_mtime, 1000000000)
        r = lzhost("--help")
        self.assertIn(b"owner and group are never changed", r.stdout)


class ExtendedHeaders(Case):
    """What the extended headers beyond names and attributes carry: exact
    times, the header CRC, UTF-16 names, OS-9 permissions, links."""

    def test_exact_time_lists_and_extracts(self):
        # Level 1, MS-DOS field 2021-03-04 05:06:08 local, 0x54 an odd second in UTC.
        arc = self.archive("t.lzh", [Entry(b"t.txt", b"x", level=1, extra=[(0x54, struct.pack("<I", 1700000001))])])
        r = lzhost("l", "--json", arc, tz="Asia/Tokyo")
        self.assertExit(r, 0)
        self.assertEqual(json.loads(r.stdout)["entries"][0]["last_write"], "2023-11-14T22:13:21Z")
        r = lzhost("x", arc, "-o", self.path("out"), tz="Asia/Tokyo")
        self.assertExit(r, 0)
        self.assertEqual(os.stat(self.path("out", "t.txt")).st_mtime, 1700000001)

    def test_broken_header_crc_is_a_damaged_header(self):
        good = Entry(b"good.txt", b"g", level=2, header_crc=True)
        arc = self.archive("c.lzh", [good, Entry(b"bad.txt", b"b", level=2, header_crc=False), good])
        r = lzhost("t", arc)
        self.assertExit(r, 1)
        self.assertEqual(result_lines(r.stdout), [("ok", "good.txt")])
        self.assertIn(b"damaged header", r.stderr)

    def test_utf16_names_are_read_in_utf8(self):
        name = "\u00dc\u00d6\u00c4\u00fc\u00f6\u00e4.txt"
        arc = self.archive("u.lzh", [Entry(b"______.txt", b"u", level=2, extra=[(0x44, name.encode("utf-16-le"))])])
        r = lzhost("l", "--json", arc)
        self.assertExit(r, 0)
        listing = json.loads(r.stdout)
        self.assertEqual(listing["entries"][0]["name"], name)
        if not WINDOWS:
            self.assertEqual(listing["codepage"], "utf-8")
        r = lzhost("x", arc, "-o", self.path("out"))
        self.assertExit(r, 0)
        self.assertEqual(os.listdir(self.path("out")), [name])

    def test_os9_permissions_become_a_unix_mode(self):
        if WINDOWS or not POSIX:
            self.skipTest("Unix permissions belong to the POSIX build")
        arc = self.archive("k.lzh", [Entry(b"k.txt", b"k", level=2, os_id=b"K", mode=0x27)])
        old = os.umask(0o022)
        try:
            r = lzhost("x", arc, "-o", self.path("out"))
        finally:
            os.umask(old)
        self.assertExit(r, 0)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("out", "k.txt")).st_mode), 0o711)

    def test_64_bit_sizes_replace_the_32_bit_fields(self):
        # 0x42 gives the sizes of entries of 4 GiB and more (the module's tests
        # decode one); here the 32-bit fields beside it say 1 byte.
        data = b"sixty-four bits"
        arc = bytearray(build_archive([Entry(b"s.txt", data, level=2,
                                             extra=[(0x42, struct.pack("<QQ", len(data), len(data)))])]))
        arc[7:15] = struct.pack("<II", 1, 1)
        self.write("s.lzh", bytes(arc))
        r = lzhost("l", "--json", self.path("s.lzh"))
        self.assertExit(r, 0)
        entry = json.loads(r.stdout)["entries"][0]
        self.assertEqual((entry["size"], entry["packed"]), (len(data), len(data)))
        r = lzhost("x", self.path("s.lzh"), "-o", self.path("out"))
        self.assertExit(r, 0)
        with open(self.path("out", "s.txt"), "rb") as f:
            self.assertEqual(f.read(), data)

    def test_links_are_shown_and_not_made(self):
        # As LHa for UNIX writes it: "link|target" in the file name header.
        arc = self.archive("l.lzh", [Entry(b"link|target.txt", level=2, directory=True, os_id=b"U", mode=0o120777,
                                           folder=b""),
                                     Entry(b"after.txt", b"a", level=2)])
        r = lzhost("l", arc)
        self.assertExit(r, 0)
        self.assertIn(b"link -> target.txt\n", r.stdout)
        r = lzhost("l", "--json", arc)
        entry = json.loads(r.stdout)["entries"][0]
        self.assertEqual((entry["name"], entry["link"], entry["directory"]), ("link", "target.txt", False))
        r = lzhost("x", arc, "-o", self.path("out"))
        self.assertExit(r, 0)
        self.assertIn(b"skipped  link (a symbolic link to target.txt; lzhost creates no links)", r.stdout)
        self.assertEqual(tree(self.path("out")), ["after.txt"])


PROMPT = b"? [y]es, [n]o, [a]ll, [s]kip all, [c]ancel, [?]: "


class Overwrite(Case):
    def setUp(self):
        super().setUp()
        self.arc = self.archive("new.lzh", [Entry(b"a.txt", b"new a"), Entry(b"b.txt", b"new b"),
                                            Entry(b"c.txt", b"new c")])
        self.out = self.path("out")
        self.write("out/a.txt", b"old a")
        self.write("out/b.txt", b"old b")

    def contents(self):
        return {name: open(os.path.join(self.out, name), "rb").read() for name in tree(self.out)}

    def test_flags_without_a_terminal(self):
        # Without -y or -n and nobody to ask, an existing file is not done, and the run fails.
        cases = [
            ([], {"a.txt": b"old a", "b.txt": b"old b", "c.txt": b"new c"}, ["FAILED", "FAILED", "ok"], 1),
            (["-n"], {"a.txt": b"old a", "b.txt": b"old b", "c.txt": b"new c"}, ["kept", "kept", "ok"], 0),
            (["-y"], {"a.txt": b"new a", "b.txt": b"new b", "c.txt": b"new c"}, ["ok", "ok", "ok"], 0),
        ]
        for flags, expected, words, code in cases:
            with self.subTest(flags=flags):
                shutil.rmtree(self.out)
                self.write("out/a.txt", b"old a")
                self.write("out/b.txt", b"old b")
                r = lzhost("x", self.arc, "-o", self.out, *flags)
                self.assertExit(r, code)
                self.assertEqual(self.contents(), expected)
                self.assertEqual([w for w, _ in result_lines(r.stdout)], words)
                self.assertEqual(r.stderr, b"" if flags else
                                 b"lzhost: a.txt: exists; use -y to overwrite or -n to keep\n"
                                 b"lzhost: b.txt: exists; use -y to overwrite or -n to keep\n")
                # An existing folder is used as it is, as after end of input at the question.
                os.mkdir(self.path("out", "d"))
                arc = self.archive("dir.lzh", [Entry(b"d", level=2, directory=True, attribute=0x10)])
                r = lzhost("x", arc, "-o", self.out, *flags)
                self.assertExit(r, 0)
                self.assertEqual(result_lines(r.stdout), [("kept" if flags == ["-n"] else "ok", "d/")])

    def test_end_of_input_at_the_question_and_no_terminal_agree(self):
        if not POSIX or WINDOWS:
            self.skipTest("needs a POSIX pseudo-terminal")
        arc = self.archive("mixed.lzh", [Entry(b"a.txt", b"new a"), Entry(b"d", level=2, directory=True,
                                                                          attribute=0x10), Entry(b"b.txt", b"new b")])
        os.mkdir(self.path("out", "d"))
        on_output, state = self.answer([b"\x04"])
        rc, output = run_on_terminal(["x", arc, "-o", self.out], on_output=on_output)
        self.assertEqual((rc, state["asked"]), (0, 1), output)
        self.assertRegex(output, rb"\n  ok       d/\r?\n  kept     b\.txt \(exists\)\r?\n")  # b.txt: not asked
        self.assertIn(b"1 ok, 2 kept", output)
        r = lzhost("x", arc, "-o", self.out)  # the folder alike; the files are errors here
        self.assertEqual(result_lines(r.stdout), [("FAILED", "a.txt"), ("ok", "d/"), ("FAILED", "b.txt")])

    def test_overwriting_a_read_only_file(self):
        r = lzhost("x", self.archive("ro.lzh", [Entry(b"a.txt", b"read only", level=2, attribute=0x01)]),
                   "-o", self.out, "-y")
        self.assertExit(r, 0)
        r = lzhost("x", self.arc, "-o", self.out, "-y", "a.txt")
        self.assertExit(r, 0)
        self.assertEqual(self.contents()["a.txt"], b"new a")

    def answer(self, replies):
        """An on_output that answers each overwrite question in turn."""
        state = {"asked": 0}

        def on_output(output, proc, master):
            asked = output.count(PROMPT)
            while state["asked"] < asked:
                os.write(master, replies[state["asked"]] + b"\n")
                state["asked"] += 1
        return on_output, state

    def test_questions_on_a_terminal(self):
        if not POSIX or WINDOWS:
            self.skipTest("needs a POSIX pseudo-terminal")
        cases = [
            ([b"y", b"n"], 0, {"a.txt": b"new a", "b.txt": b"old b", "c.txt": b"new c"}, 2),
            ([b"all"], 0, {"a.txt": b"new a", "b.txt": b"new b", "c.txt": b"new c"}, 1),
            ([b"maybe", b"N", b"Yes"], 0, {"a.txt": b"old a", "b.txt": b"new b", "c.txt": b"new c"}, 3),
            ([b"c"], 1, {"a.txt": b"old a", "b.txt": b"old b"}, 1),
            ([b"?", b"none"], 0, {"a.txt": b"old a", "b.txt": b"old b", "c.txt": b"new c"}, 2),
            ([b"S"], 0, {"a.txt": b"old a", "b.txt": b"old b", "c.txt": b"new c"}, 1),
            ([b"\x04"], 0, {"a.txt": b"old a", "b.txt": b"old b", "c.txt": b"new c"}, 1),  # end of input
        ]
        for replies, code, expected, questions in cases:
            with self.subTest(replies=replies):
                shutil.rmtree(self.out)
                self.write("out/a.txt", b"old a")
                self.write("out/b.txt", b"old b")
                on_output, state = self.answer(replies)
                rc, output = run_on_terminal(["x", self.arc, "-o", self.out], on_output=on_output)
                self.assertEqual(rc, code, output)
                self.assertEqual(state["asked"], questions, output)
                self.assertIn(b"lzhost: overwrite a.txt" + PROMPT, output)
                # Both sides: the file on disk (5 bytes, written now) and the entry.
                self.assertRegex(output, rb"lzhost: a\.txt exists\r?\n  on disk:     5 bytes, \d{4}-\d\d-\d\d "
                                         rb"\d\d:\d\d:\d\d\r?\n  in archive:  5 bytes, 2021-03-04 05:06:08")
                if replies[0] == b"?":
                    self.assertIn(b"s, none ", output)
                if replies[0] == b"\x04":
                    self.assertRegex(output, rb"\[\?\]: \r?\n  kept")
                self.assertEqual(self.contents(), expected)
                if code == 1:
                    self.assertIn(b"extraction cancelled", output)


# --- Standard output and input ----------------------------------------------------

class Streams(Case):
    def entries(self):
        return [Entry(b"a.txt", b"alpha\r\n" * 30), Entry(b"d", level=2, directory=True, attribute=0x10),
                Entry(b"d\\b.bin", bytes(range(256)) * 3, level=2), Entry(b"empty", b"")]

    def test_p_writes_the_data_and_nothing_else(self):
        arc = self.archive("p.lzh", self.entries())
        r = lzhost("p", arc)
        self.assertExit(r, 0)
        self.assertEqual(r.stdout, b"alpha\r\n" * 30 + bytes(range(256)) * 3)
        self.assertEqual(r.stderr, b"")
        if POSIX and not WINDOWS:  # an entry whose stored mode lets nobody read it, for a normal user
            os.chmod(self.tmp, 0o755)
            r = lzhost("p", self.archive("mode.lzh", [Entry(b"locked", b"secret", level=2, mode=0o100000)]),
                       preexec_fn=(lambda: (os.setgroups([]), os.setgid(65534), os.setuid(65534)))
                       if os.geteuid() == 0 else None)
            self.assertExit(r, 0)
            self.assertEqual(r.stdout, b"secret")
        r = lzhost("p", "-q", arc, "*.bin", "a.txt")
        self.assertEqual(r.stdout, b"alpha\r\n" * 30 + bytes(range(256)) * 3)  # archive order
        r = lzhost("p", "--codepage", "437", arc)  # a code page given: no listing to choose one
        self.assertEqual(r.stdout, b"alpha\r\n" * 30 + bytes(range(256)) * 3)
        # Compressed entries too: the same bytes as extraction gives.
        out = self.path("out")
        self.assertExit(lzhost("x", SAMPLE(), "-o", out), 0)
        r = lzhost("p", SAMPLE())
        self.assertExit(r, 0)
        expected = b"".join(open(os.path.join(out, n), "rb").read()
                            for n in ("readme.txt", "notes.txt", "docs/guide.txt"))
        self.assertEqual(r.stdout, expected)

    def test_p_fails_on_a_crc_error_after_the_bytes(self):
        data = bytearray(build_archive([Entry(b"a.txt", b"alpha"), Entry(b"b.txt", b"bravo" * 40)]))
        data[data.index(b"bravo") + 3] ^= 0x20
        r = lzhost("p", self.write("broken.lzh", bytes(data)))
        self.assertExit(r, 1)
        self.assertEqual(len(r.stdout), 205)
        self.assertTrue(r.stdout.startswith(b"alpha"))
        self.assertIn(b"lzhost: b.txt: CRC error", r.stderr)
        r = lzhost("p", self.write("broken.lzh", bytes(data)), "nothing")
        self.assertExit(r, 1)
        self.assertEqual(r.stdout, b"")
        self.assertIn(b"nothing: no entry matches", r.stderr)

    def test_failed_writes_to_standard_output_fail_the_run(self):
        if not POSIX or WINDOWS or not os.path.exists("/dev/full"):
            self.skipTest("writes to /dev/full and a file past ulimit -f")
        arc = self.archive("p.lzh", self.entries())
        out = self.path("out")
        cases = [(["p", arc], "/dev/full", None, b"No space left on device"),
                 (["p", SAMPLE()], "/dev/full", None, b"No space left on device"),  # compressed: streamed
                 (["l", arc], "/dev/full", None, b"No space left on device"),
                 (["l", "--json", arc], "/dev/full", None, b"No space left on device"),
                 (["t", "--json", arc], "/dev/full", None, b"No space left on device"),
                 (["x", "--json", "-y", arc, "-o", out], "/dev/full", None, b"No space left on device"),
                 # Each entry fits under the limit (p writes it to a file first), all three do not.
                 (["p", self.archive("three.lzh", [Entry(b"%d" % i, bytes([i]) * 3000) for i in range(3)])],
                  self.path("p.out"), small_files, b"File too large")]
        for args, target, preexec, reason in cases:
            with self.subTest(args=args[:2], target=target), open(target, "wb") as f:
                r = subprocess.run(RUNNER + [LZHOST, *args], stdin=subprocess.DEVNULL, stdout=f,
                                   stderr=subprocess.PIPE, env=environment("UTC"), preexec_fn=preexec, timeout=60)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr.count(b"lzhost: standard output: write error: " + reason), 1, r.stderr)

    def test_p_streams_compressed_entries_and_names_the_file_of_a_stored_one(self):
        if not POSIX or WINDOWS:
            self.skipTest("limits the size of the files lzhost may write (RLIMIT_FSIZE)")
        import resource

        def small_files():  # no file past 4 KiB; standard output is a pipe, which the limit does not bind
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        temp = self.path("tmp")
        os.mkdir(temp)
        env = dict(environment("UTC"), TMPDIR=temp)
        out = self.path("out")
        self.assertExit(lzhost("x", SAMPLE(), "-o", out), 0)
        r = lzhost("p", SAMPLE(), "readme.txt", env=env, preexec_fn=small_files)  # 14000 bytes
        self.assertExit(r, 0)
        self.assertEqual(r.stdout, open(os.path.join(out, "readme.txt"), "rb").read())
        # Stored and compressed entries in turn keep archive order and the patterns' rules.
        sample = open(SAMPLE(), "rb").read()
        self.assertEqual(sample[-1:], b"\0")
        first, last = Entry(b"first.txt", b"first\n"), Entry(b"last.txt", b"last\n")
        mixed = self.write("mixed.lzh", build_archive([first])[:-1] + sample[:-1] + build_archive([last]))
        data = {n: open(os.path.join(out, n), "rb").read() for n in ("readme.txt", "notes.txt", "docs/guide.txt")}
        for patterns, names in (([], ["first.txt", "readme.txt", "notes.txt", "docs/guide.txt", "last.txt"]),
                                (["last.txt", "notes.txt"], ["notes.txt", "last.txt"])):
            with self.subTest(patterns=patterns):
                r = lzhost("p", mixed, *patterns)
                self.assertExit(r, 0)
                self.assertEqual(r.stdout, b"".join({"first.txt": b"first\n", "last.txt": b"last\n"}.get(n) or data[n]
                                                    for n in names))
        r = lzhost("p", mixed, "nothing*")
        self.assertExit(r, 1)
        self.assertEqual(r.stderr, b"lzhost: nothing*: no entry matches\n")
        big = bytes(range(256)) * 32
        r = lzhost("p", self.archive("stored.lzh", [Entry(b"big.bin", big)]), env=env, preexec_fn=small_files)
        self.assertExit(r, 1)
        self.assertRegex(r.stderr.decode(), r"^lzhost: big\.bin: write error \(temporary file " + re.escape(temp) +
                         r"/[^ ]+/entry\): File too large\n")
        self.assertEqual(os.listdir(temp), [])

    def test_dash_reads_the_archive_from_standard_input(self):
        data = build_archive(self.entries())
        temp = self.path("tmp")
        os.mkdir(temp)
        env = environment("UTC")
        env.update(TMPDIR=temp, TMP=temp, TEMP=temp)
        r = lzhost("l", "--json", "-", stdin_data=data, env=env)
        self.assertExit(r, 0)
        doc = json.loads(r.stdout)
        self.assertEqual(doc["archive"], "(standard input)")
        self.assertEqual(len(doc["entries"]), 4)
        r = lzhost("t", "-", stdin_data=data, env=env)
        self.assertExit(r, 0)
        self.assertIn(b"Tested 4 entries: 4 ok", r.stdout)
        r = lzhost("p", "-", "a.txt", stdin_data=data, env=env)
        self.assertEqual(r.stdout, b"alpha\r\n" * 30)
        out = self.path("out")
        os.makedirs(out)
        self.write("out/a.txt", b"old")
        r = lzhost("x", "-", "-o", out, stdin_data=data, env=env)
        self.assertExit(r, 1)  # standard input holds the archive: nobody to ask
        self.assertIn(b"lzhost: a.txt: exists; use -y to overwrite or -n to keep", r.stderr)
        self.assertEqual(tree(out), ["a.txt", "d", "d/b.bin", "empty"])
        self.assertEqual(open(os.path.join(out, "a.txt"), "rb").read(), b"old")
        r = lzhost("t", "-", stdin_data=b"not an archive", env=env)
        self.assertExit(r, 2)
        self.assertIn(b"lzhost: (standard input): not an LZH archive", r.stderr)
        if POSIX and not WINDOWS:  # the first MiB decides: an endless stream is not read to its end
            with open("/dev/zero", "rb") as zeros:
                r = subprocess.run(RUNNER + [LZHOST, "t", "-"], stdin=zeros, capture_output=True, env=env, timeout=30)
            self.assertExit(r, 2)
            self.assertIn(b"lzhost: (standard input): not an LZH archive", r.stderr)
        if not WINDOWS:
            self.assertEqual(os.listdir(temp), [])  # the spooled copies are gone

    def test_temporary_files_go_when_the_reader_goes_away(self):
        if WINDOWS:
            self.skipTest("a closed pipe ends a POSIX program by SIGPIPE")
        data = bytes(range(256)) * 4096  # well past what a pipe holds
        arc = self.archive("big.lzh", [Entry(b"a.bin", data), Entry(b"b.bin", data)])
        os.mkdir(self.path("tmp"))
        env = environment("UTC")
        env["TMPDIR"] = "tmp"  # relative, while lzhost changes its folder
        for source in (arc, "-"):
            with self.subTest(archive=source), open(arc, "rb") as stdin:
                proc = subprocess.Popen(RUNNER + [LZHOST, "p", source], cwd=self.tmp, env=env, stdin=stdin,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                self.assertEqual(proc.stdout.read(10), data[:10])
                proc.stdout.close()  # as head -c 10 does
                self.assertEqual(proc.wait(timeout=60), -signal.SIGPIPE)
                self.assertEqual(os.listdir(self.path("tmp")), [])
                stdin.seek(0)
                r = subprocess.run(RUNNER + [LZHOST, "p", source], cwd=self.tmp, env=env, stdin=stdin,
                                   capture_output=True, timeout=60)
                self.assertExit(r, 0)
                self.assertEqual(r.stdout, data * 2)
                self.assertEqual(os.listdir(self.path("tmp")), [])


# --- The installed tree ----------------------------------------------------------------

class Installed(Case):
    """Run against an installed lzhost (bin/lzhost of an install prefix; on
    Windows lzhost.exe at the top of the ZIP's tree)."""

    def prefix(self):
        here = os.path.dirname(LZHOST)
        if WINDOWS:
            return here
        if os.path.basename(here) != "bin":
            self.skipTest("lzhost is not an installed one")
        return os.path.dirname(here)

    def test_layout(self):
        prefix = self.prefix()
        if WINDOWS:
            self.assertEqual(sorted(os.listdir(prefix)), ["lzh.dll", "lzhost.exe"])
            return
        found = sorted(os.path.relpath(os.path.join(d, f), prefix) for d, _, fs in os.walk(prefix) for f in fs)
        self.assertEqual(found, ["bin/lzhost", "lib/lzhost/lzh.so", "share/bash-completion/completions/lzhost",
                                 "share/doc/lzhost/copyright", "share/man/man1/lzhost.1.gz",
                                 "share/zsh/vendor-completions/_lzhost"])
        import gzip
        with gzip.open(os.path.join(prefix, "share/man/man1/lzhost.1.gz"), "rt") as f:
            page = f.read()
        version = lzhost("--version").stdout.decode().split()[1]
        self.assertIn(f'.TH LZHOST 1 "" "lzhost {version}"', page)
        for section in ("COMMANDS", "OPTIONS", "EXIT STATUS", "NAMES AND CODE PAGES", "EXAMPLES"):
            self.assertIn(f".SH {section}", page)
        groff = shutil.which("groff")
        if groff:  # as man shows it: an example can be copied as it stands
            shown = subprocess.run([groff, "-man", "-Tutf8", "-P-cbou", "-rLL=300n"], input=page.encode(),
                                   capture_output=True).stdout.decode()
            self.assertIn("""lzhost t --json old.lzh | jq '.entries[] | select(.result != "ok") | .name'""",
                          " ".join(shown.split()))
        # Every long option of --help, in the page and in both completions.
        options = re.findall(r"^ +(?:-\w, )?(--[a-z-]+)", lzhost("--help").stdout.decode(), re.M)
        self.assertIn("--codepage", options)
        completions = [open(os.path.join(prefix, p), encoding="utf-8").read() for p in (
            "share/bash-completion/completions/lzhost", "share/zsh/vendor-completions/_lzhost")]
        for text in [page.replace("\\-", "-")] + completions:
            self.assertEqual([o for o in options if o not in text], [])

    def test_runs_from_path_and_through_a_link(self):
        prefix = self.prefix()
        if WINDOWS or not POSIX:
            self.skipTest("links and PATH lookup are checked on POSIX")
        env = environment("UTC")
        env["PATH"] = os.path.join(prefix, "bin") + os.pathsep + env.get("PATH", "")
        r = subprocess.run(["lzhost", "t", SAMPLE()], env=env, capture_output=True, cwd=self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Tested 4 entries: 4 ok", r.stdout)
        os.symlink(LZHOST, self.path("lzh-tool"))
        r = subprocess.run([self.path("lzh-tool"), "l", SAMPLE()], env=env, capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"docs/guide.txt", r.stdout)

    def test_bash_completion(self):
        prefix = self.prefix()
        bash = shutil.which("bash")
        if WINDOWS or not bash:
            self.skipTest("needs bash")
        script = os.path.join(prefix, "share/bash-completion/completions/lzhost")
        # The two helpers of bash-completion it uses, reduced to what matters here.
        stubs = ('_init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; '
                 'words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; }; _filedir() { COMPREPLY=(FILES); }; ')

        def complete(*words, helpers=True):
            line = " ".join(shlex.quote(w) for w in words)
            command = (f"{stubs if helpers else ''} source {shlex.quote(script)}; COMP_WORDS=({line}); "
                       f"COMP_CWORD={len(words) - 1}; _lzhost; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
            r = subprocess.run([bash, "-c", command], capture_output=True, text=True, cwd=self.tmp,
                               env=dict(environment("UTC"), PATH=os.path.dirname(LZHOST) + os.pathsep +
                                        os.environ.get("PATH", "")))
            self.assertEqual(r.stderr, "")
            return sorted(w for w in r.stdout.split("\n") if w)

        self.assertEqual(complete("lzhost", "e"), ["e", "extract"])
        self.assertEqual(complete("lzhost", "x", "a.lzh", "--k"), ["--keep-broken"])
        self.assertEqual(complete("lzhost", "l", "a.lzh", "-o"), [])
        self.assertEqual(complete("lzhost", "--codepage", "9"), ["932", "936", "949", "950"])
        self.assertEqual(complete("lzhost", "x", ""), ["FILES"])
        self.assertEqual(complete("lzhost", "p", "a.lzh", "--m"), ["--max-size", "--module"])
        self.assertEqual(complete("lzhost", "--max-size", "1M", "x", ""), ["FILES"])  # 1M is no command
        self.assertEqual(complete("lzhost", "t", SAMPLE(), "do"), ["docs/", "docs/guide.txt"])
        # A name with spaces is one word, quoted; and all of it works without bash-completion's helpers.
        arc = self.archive("My Files.lzh", [Entry(b"Long Filename.txt", b"x"), Entry(b"docs\\a b", b"y")])
        os.mkdir(self.path("My Folder"))
        for helpers in (True, False):
            with self.subTest(helpers=helpers):
                self.assertEqual(complete("lzhost", "x", arc, "L", helpers=helpers), ["Long\\ Filename.txt"])
                self.assertEqual(complete("lzhost", "x", arc, "", helpers=helpers),
                                 ["Long\\ Filename.txt", "docs/a\\ b"])
        self.assertEqual(complete("lzhost", "x", "My", helpers=False), ["My\\ Files.lzh", "My\\ Folder"])
        self.assertEqual(complete("lzhost", "x", arc, "-o", "My", helpers=False), ["My\\ Folder"])


# --- Traversal ------------------------------------------------------------------

class Traversal(Case):
    def sandbox(self):
        """out/ for extraction beside outside/, which must stay as it is."""
        os.makedirs(self.path("sandbox", "out"), exist_ok=True)
        os.makedirs(self.path("sandbox", "outside"), exist_ok=True)
        self.write("sandbox/outside/victim.txt", b"victim")
        return self.path("sandbox", "out")

    def assertContained(self, out, before_outside):
        self.assertEqual(tree(self.path("sandbox")),
                         sorted(["out", "outside"] + ["out/" + p for p in tree(out)] +
                                ["outside/" + p for p in before_outside]))
        self.assertEqual(open(self.path("sandbox", "outside", "victim.txt"), "rb").read(), b"victim")
        real_out = os.path.realpath(out)
        for p in tree(out):
            full = os.path.join(out, p)
            self.assertFalse(os.path.islink(full) and not p.startswith("link"), f"{p} is a link")
            self.assertTrue(os.path.realpath(full).startswith(real_out + os.sep), p)

    def test_path_written_is_shown_when_it_differs(self):
        arc = self.archive("moved.lzh", [Entry(b"a:b.txt", b"1"), Entry(b"a\\b\\..\\..\\..\\f.txt", b"2"),
                                         Entry(b"\\root.txt", b"3"), Entry(b"same.txt", b"4")])
        out = self.sandbox()
        r = lzhost("x", arc, "-o", out)
        self.assertExit(r, 0)
        self.assertEqual(result_lines(r.stdout), [("ok", "a:b.txt -> b.txt"), ("ok", "a/b/../../../f.txt -> a/b/f.txt"),
                                                  ("ok", "/root.txt -> root.txt"), ("ok", "same.txt")])
        self.assertEqual(tree(out), ["a", "a/b", "a/b/f.txt", "b.txt", "root.txt", "same.txt"])
        r = lzhost("t", arc)
        self.assertExit(r, 0)
        self.assertNotIn(b"->", r.stdout)

    def test_corpus_traversal_archives_stay_inside(self):
        names = ["regression/abspath.lzh", "regression/dotdot.lzh", "regression/symlink1.lzh",
                 "regression/symlink2.lzh", "regression/symlink3.lzh", "regression/unixsep.lzh",
                 "regression/badterm.lzh", "spliced/lha_unix114i_h0_symlink.lzh",
                 "spliced/lha_unix114i_h1_symlink2.lzh", "spliced/lha_unix114i_h1_symlink3.lzh",
                 "spliced/lha_unix114i_h2_symlink3.lzh"]
        absolute = "/tmp/absolute_path.txt"
        absolute_before = os.stat(absolute).st_mtime_ns if os.path.exists(absolute) else None
        for name in names:
            with self.subTest(archive=name):
                arc = self.corpus(name)
                shutil.rmtree(self.path("sandbox"), ignore_errors=True)
                out = self.sandbox()
                r = lzhost("x", "-y", arc, "-o", out)
                self.assertIn(r.returncode, (0, 1), r.stderr)
                self.assertContained(out, ["victim.txt"])
                created = tree(out)
                if "symlink" in name:
                    # No links are made, and nothing is written through one.
                    self.assertFalse(any("bar.txt" in p for p in created), created)
                    self.assertFalse(any("|" in p for p in created), created)
                    if name.startswith("spliced"):
                        self.assertIn(b"lzhost creates no links", r.stdout)
                if name.endswith("abspath.lzh"):
                    self.assertEqual(created, ["tmp", "tmp/absolute_path.txt"])
                if name.endswith("dotdot.lzh"):
                    self.assertTrue(all(".." not in p for p in created))
        self.assertEqual(os.stat(absolute).st_mtime_ns if os.path.exists(absolute) else None, absolute_before)

    def test_crafted_names_stay_inside(self):
        names = [b"..\\..\\escape1.txt", b"/abs/escape2.txt", b"\\\\server\\share\\escape3.txt",
                 b"C:\\escape4.txt", b"C:escape5.txt", b"a\\..\\..\\escape6.txt", b"...\\escape7.txt",
                 b".. \\escape8.txt", b"dir/../../escape9.txt", b"\\", b"ok\\normal.txt"]
        for level in (0, 2):
            with self.subTest(level=level):
                shutil.rmtree(self.path("sandbox"), ignore_errors=True)
                out = self.sandbox()
                arc = self.archive(f"crafted{level}.lzh", [Entry(n, b"data " + n, level=level) for n in names])
                r = lzhost("x", arc, "-o", out)
                self.assertIn(r.returncode, (0, 1), r.stderr)
                self.assertContained(out, ["victim.txt"])
                self.assertTrue(os.path.isfile(os.path.join(out, "ok", "normal.txt")))
                self.assertEqual(open(os.path.join(out, "ok", "normal.txt"), "rb").read(), b"data ok\\normal.txt")

    def test_only_a_file_at_an_entry_path_is_replaced(self):
        # A FIFO planted under an entry's name used to block lzhost in open() for ever.
        if not POSIX or WINDOWS:
            self.skipTest("needs a POSIX FIFO")
        arc = self.archive("fifo.lzh", [Entry(b"fifo", b"data"), Entry(b"dir", b"data"), Entry(b"ok.txt", b"ok")])
        out = self.sandbox()
        os.mkfifo(os.path.join(out, "fifo"))
        os.mkdir(os.path.join(out, "dir"))
        r = lzhost("x", arc, "-o", out, "-y", timeout=60)
        self.assertExit(r, 1)
        self.assertEqual(result_lines(r.stdout), [("FAILED", "fifo"), ("FAILED", "dir"), ("ok", "ok.txt")])
        self.assertIn("fifo: cannot create fifo: a FIFO stands there (only a file is replaced)", r.stderr.decode())
        self.assertIn("dir: cannot create dir: Is a directory", r.stderr.decode())
        self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(out, "fifo")).st_mode))

    def test_existing_links_that_lead_outside_are_not_followed(self):
        if not POSIX or WINDOWS:
            self.skipTest("needs POSIX symbolic links (Wine shows them to Windows programs as plain folders)")
        entries = [Entry(b"etc\\passwd", b"root::0:0"), Entry(b"victim.txt", b"overwritten"),
                   Entry(b"dangling.txt", b"created outside?"), Entry(b"inner\\x.txt", b"inside"),
                   Entry(b"sneaky\\y.txt", b"sneaky")]
        arc = self.archive("links.lzh", entries)
        out = self.sandbox()
        outside = self.path("sandbox", "outside")
        os.mkdir(os.path.join(out, "real"))
        os.symlink(outside, os.path.join(out, "etc"))
        os.symlink(os.path.join(outside, "victim.txt"), os.path.join(out, "victim.txt"))
        os.symlink(os.path.join(outside, "new.txt"), os.path.join(out, "dangling.txt"))
        os.symlink("real", os.path.join(out, "inner"))
        os.symlink("real/../../outside", os.path.join(out, "sneaky"))
        r = lzhost("x", arc, "-o", out, "-y")
        self.assertExit(r, 1)
        self.assertEqual(sorted(os.listdir(outside)), ["victim.txt"])
        self.assertEqual(open(os.path.join(outside, "victim.txt"), "rb").read(), b"victim")
        # A link that leads back inside is not followed either: the module walks the
        # entry's folders from the output folder without following any link.
        self.assertEqual(os.listdir(os.path.join(out, "real")), [])
        self.assertEqual(result_lines(r.stdout), [("refused", "etc/passwd"), ("refused", "victim.txt"),
                                                  ("refused", "dangling.txt"), ("FAILED", "inner/x.txt"),
                                                  ("refused", "sneaky/y.txt")])
        self.assertIn("inner/x.txt: cannot create inner/x.txt: Too many levels of symbolic links", r.stderr.decode())
        self.assertEqual(r.stderr.decode().count("runs through a link that leads outside the output folder"), 4)
        # The corpus case: a link made by an earlier extraction with another tool.
        corpus = os.path.join(CORPUS, "regression", "symlink2.lzh")
        if os.path.isfile(corpus):
            r = lzhost("x", corpus, "-o", out, "-y")
            self.assertExit(r, 1)
            self.assertEqual(sorted(os.listdir(outside)), ["victim.txt"])


    def test_folder_swapped_for_a_link_after_its_check_gets_nothing_made_through_it(self):
        # a/ is found a plain folder for the first entry and not looked at again
        # for the second; swapped for a link to outside at the first entry's
        # question, the second entry's folders b/c used to be made out there.
        if not POSIX or WINDOWS:
            self.skipTest("needs POSIX symbolic links and a pseudo-terminal")
        arc = self.archive("swap.lzh", [Entry(b"a\\old.txt", b"new"), Entry(b"a\\b\\c\\f.txt", b"data")])
        out = self.sandbox()
        self.write("sandbox/out/a/old.txt", b"old")
        outside, moved = self.path("sandbox", "outside"), self.path("moved")

        def on_output(output, proc, master):
            if PROMPT in output and not os.path.islink(os.path.join(out, "a")):
                os.rename(os.path.join(out, "a"), moved)
                os.symlink(outside, os.path.join(out, "a"))
                os.write(master, b"n\n")

        rc, output = run_on_terminal(["x", arc, "-o", out], on_output=on_output)
        self.assertEqual(rc, 1, output)
        self.assertRegex(output, rb"kept +a/old\.txt \(exists\)\r?\n(.*\r?\n)?  FAILED +a/b/c/f\.txt\r?\n")
        self.assertIn(b"a/b/c/f.txt: cannot create a/b/c/f.txt: Too many levels of symbolic links", output)
        self.assertEqual(sorted(os.listdir(outside)), ["victim.txt"])
        self.assertEqual(tree(moved), ["old.txt"])


# --- Interruption and progress ------------------------------------------------------------

class Interrupt(Case):
    def setUp(self):
        super().setUp()
        if not POSIX or WINDOWS:
            self.skipTest("sends SIGINT and uses POSIX pipes and terminals")

    def test_sigint_while_extracting_leaves_only_whole_files(self):
        # Many stored entries, and a pipe for the output that is not read at
        # first: lzhost blocks writing its result lines somewhere in the
        # middle. SIGINT arrives there; once the pipe is drained the module
        # finishes the entry it is in, finds the stop and deletes that file.
        blocks = [bytes([i]) * 4096 for i in range(1, 5)]
        crcs = [crc16(b) for b in blocks]
        count = 6000
        names = [b"part\\entry-%05d-with-a-long-name-to-fill-the-pipe.bin" % i for i in range(count)]
        entries = [Entry(names[i], blocks[i % 4], crc_value=crcs[i % 4]) for i in range(count)]
        arc = self.archive("many.lzh", entries)
        self.assertGreater(os.path.getsize(arc), 20 << 20)
        out = self.path("out")
        part = os.path.join(out, "part")
        proc = subprocess.Popen(RUNNER + [LZHOST, "x", arc, "-o", out], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment("UTC"))
        try:
            # Blocked: the kernel says so (wchan), or no file has come for a while.
            last, since = -1, time.monotonic()
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                self.assertIsNone(proc.poll(), "lzhost finished before its output blocked")
                n = len(os.listdir(part)) if os.path.isdir(part) else 0
                if n != last:
                    last, since = n, time.monotonic()
                elif n > 0 and (time.monotonic() - since > 1.5 or self.waits_on_pipe(proc.pid)):
                    break
                time.sleep(0.05)
            proc.send_signal(signal.SIGINT)
            stdout, stderr = proc.communicate(timeout=120)
        finally:
            if proc.poll() is None:
                proc.kill()
        self.assertEqual(proc.returncode, 130, stderr)
        files = sorted(os.listdir(part))
        self.assertGreater(len(files), 0)
        self.assertLess(len(files), count)
        self.assertEqual(files, [n.decode().split("\\")[1] for n in names[:len(files)]])
        for i, name in enumerate(files):
            self.assertEqual(open(os.path.join(part, name), "rb").read(), blocks[i % 4], name)
        lines = result_lines(stdout)
        self.assertEqual(lines[-1], ("stopped", names[len(files)].decode().replace("\\", "/")))
        self.assertTrue(all(word == "ok" for word, _ in lines[:-1]))
        self.assertIn(b"interrupted", stderr)
        self.assertNotIn(b"CRC error", stderr)

    @staticmethod
    def waits_on_pipe(pid):
        # Blocked in the write, or (lzhost waits for its descriptor before it
        # writes) in the wait for a pipe that takes nothing.
        try:
            with open(f"/proc/{pid}/wchan") as f:
                return f.read().strip().endswith(("pipe_write", "do_sys_poll"))
        except OSError:
            return False

    def test_long_phases_stop_within_half_a_second(self):
        # Each phase used to run on after the signal: the read of a standard
        # input that does not end, p's copy to a reader that does not read,
        # the listing of many entries. The signal comes as soon as each is
        # under way, also between lzhost's check and its next wait.
        temp = self.path("tmp")
        os.mkdir(temp)
        env = environment("UTC")
        env["TMPDIR"] = temp
        big = self.archive("big.lzh", [Entry(b"a.bin", bytes(range(256)) * 16384)])
        many = self.write("many.lzh", b"".join(header_level0(Entry(b"f%07d" % i)) for i in range(400000)) + b"\0")
        endless = build_archive([Entry(b"a.bin", bytes(1 << 16))])[:-1]  # an archive whose end never comes
        spooled = lambda proc: any(os.path.getsize(os.path.join(d, f)) > 0  # noqa: E731
                                   for d, _, files in os.walk(temp) for f in files)
        cases = [("standard input", ["t", "-"], spooled, signal.SIGTERM, 143),
                 ("p's copy-out", ["p", big], lambda proc: self.waits_on_pipe(proc.pid), signal.SIGINT, 130),
                 ("listing", ["t", many], lambda proc: time.sleep(0.3) or True, signal.SIGHUP, 129)]
        for phase, args, ready, sig, code in cases:
            with self.subTest(phase=phase):
                proc = subprocess.Popen(RUNNER + [LZHOST, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
                try:
                    if args[1] == "-":
                        proc.stdin.write(endless)
                        proc.stdin.flush()
                    deadline = time.monotonic() + 30
                    while not ready(proc) and time.monotonic() < deadline:
                        self.assertIsNone(proc.poll(), "lzhost ended before the signal")
                        time.sleep(0.01)
                    sent = time.monotonic()
                    proc.send_signal(sig)
                    try:
                        proc.wait(timeout=0.5)
                    except subprocess.TimeoutExpired:
                        self.fail(f"still running {time.monotonic() - sent:.2f} s after {sig.name}")
                    self.assertEqual(proc.returncode, code)
                    self.assertIn(b"interrupted", proc.stderr.read())
                    self.assertEqual(os.listdir(temp), [])
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    for stream in (proc.stdin, proc.stdout, proc.stderr):
                        stream.close()
                    shutil.rmtree(temp)
                    os.mkdir(temp)

    def big_lh5_archive(self, name="big.txt"):
        jlha = shutil.which("jlha")
        if not jlha:
            self.skipTest("jlha (Debian jlha-utils) not found: it makes the big -lh5- archive")
        rng = random.Random(7)
        words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
                 for _ in range(3000)]
        chunk = " ".join(rng.choice(words) for _ in range(60000)).encode()
        data = b"".join(chunk[i * 977 % len(chunk):] + chunk[:i * 977 % len(chunk)] for i in range(64))
        src = self.path("src-" + os.path.dirname(name))
        os.makedirs(os.path.join(src, os.path.dirname(name)))
        with open(os.path.join(src, name), "wb") as f:
            f.write(data[: 24 << 20])
        subprocess.run([jlha, "a", "big.lzh", name], cwd=src, check=True, capture_output=True,
                       timeout=300)
        return os.path.join(src, "big.lzh")

    def test_signal_during_decoding_deletes_the_partial_file(self):
        # SIGTERM and SIGHUP used to end lzhost on the spot, leaving the
        # partial file behind.
        arc = self.big_lh5_archive()
        for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            with self.subTest(signal=sig.name):
                out = self.path("out-" + sig.name)
                target = os.path.join(out, "big.txt")
                seen = {}

                def on_output(output, proc, master):
                    if "signalled" not in seen and re.search(rb"\d+%", output):
                        # The data goes to a file of its own beside the entry's path until it checks out.
                        seen["partial"] = os.listdir(out) if os.path.isdir(out) else []
                        proc.send_signal(sig)
                        seen["signalled"] = True

                rc, output = run_on_terminal(["x", arc, "-o", out], on_output=on_output)
                self.assertEqual(rc, code, output)
                self.assertIn("signalled", seen, output)
                self.assertEqual(len(seen["partial"]), 1, "no file was being written while decoding")
                self.assertNotIn("big.txt", seen["partial"], "the entry's path was written in place")
                self.assertFalse(os.path.exists(target), "the partial file was left")
                self.assertFalse(os.path.exists(out), "the output folder lzhost made was left, empty")
                self.assertIn(b"stopped", output)
                self.assertIn(b"interrupted", output)
                self.assertNotIn(b"CRC error", output)

    def test_a_stop_leaves_no_folder_it_made_empty(self):
        # The folder made for the file's path goes with the partial file; the
        # output folder, which was there, stays.
        arc = self.big_lh5_archive("sub/deeper/big.txt")
        out = self.path("out")
        os.mkdir(out)

        def on_output(output, proc, master):
            if re.search(rb"\d+%", output) and proc.poll() is None:
                proc.send_signal(signal.SIGINT)

        rc, output = run_on_terminal(["x", arc, "-o", out], on_output=on_output)
        self.assertEqual(rc, 130, output)
        self.assertEqual(os.listdir(out), [])

    def test_progress_only_on_a_terminal(self):
        arc = os.path.join(FIXTURE_DIR(), "archives", "lh5_h1.lzh")
        rc, output = run_on_terminal(["x", arc, "-o", self.path("a")])
        self.assertEqual(rc, 0, output)
        # Overall percent, bytes in binary units, the entry.
        self.assertRegex(output, rb"\r  +\d+%  [\d.]+ (B|KiB) of 600\.0 KiB  (.*/s  \d+:\d\d left  )?text\.txt")
        self.assertRegex(output, rb"\r +\r  ok       text\.txt")  # the line is cleared first
        self.assertIn(b"  ok       text.txt", output)
        # A stored entry reports no progress of its own: the size of its file so far stands in.
        stored = self.archive("stored.lzh", [Entry(b"big.bin", bytes(range(256)) * 8192)])
        rc, output = run_on_terminal(["x", stored, "-o", self.path("s")])
        self.assertEqual(rc, 0, output)
        self.assertRegex(output, rb"\r  +\d+%  [\d.]+ (B|KiB|MiB) of 2\.0 MiB  big\.bin")
        rc, output = run_on_terminal(["x", "-q", arc, "-o", self.path("b")])
        self.assertEqual((rc, output), (0, b""))
        r = lzhost("x", arc, "-o", self.path("c"))
        self.assertExit(r, 0)
        self.assertNotIn(b"\r", r.stdout + r.stderr)
        self.assertNotIn(b"%", r.stdout + r.stderr)

    def test_progress_fits_one_row_of_a_narrow_terminal(self):
        # A long Japanese name, two columns a character: drawn past the
        # terminal's width, the line wraps and every redraw leaves a row behind.
        with open(os.path.join(FIXTURE_DIR(), "archives", "lh5_h1.lzh"), "rb") as f:
            data = f.read()
        size, length = data[0], data[21]
        name = "長い名前のファイル".encode("cp932") * 6 + b".txt"
        header = data[2:21] + bytes([len(name)]) + name + data[22 + length:2 + size]
        arc = self.write("long.lzh", fix_level1_header_crc(bytes([len(header), sum(header) & 0xFF]) + header +
                                                           data[2 + size:]))
        rc, output = run_on_terminal(["x", arc, "-o", self.path("out")], columns=60)
        self.assertEqual(rc, 0, output)
        text = output.decode("utf-8")
        self.assertIn("長い名前のファイル.txt", text)
        drawn = re.findall(r"(?<=\r)([^\r\n]*)\r(?!\n)", text)  # what \r returns over: the progress line
        self.assertTrue(any("%" in d for d in drawn), text)
        width = lambda s: sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in s)  # noqa: E731
        self.assertEqual([d for d in drawn if width(d) >= 60], [])


# --- Main ------------------------------------------------------------------

def main():
    global LZHOST, RUNNER, SOURCE, CORPUS, WINDOWS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lzhost", required=True)
    parser.add_argument("--runner", default="", help="command that runs lzhost (such as wine)")
    parser.add_argument("--source", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("group")
    args = parser.parse_args()
    LZHOST = os.path.abspath(args.lzhost)
    WINDOWS = LZHOST.lower().endswith(".exe")
    RUNNER = shlex.split(args.runner)
    SOURCE = os.path.abspath(args.source)
    CORPUS = os.path.abspath(args.corpus)
    group = globals().get(args.group)
    if not (isinstance(group, type) and issubclass(group, Case)):
        parser.error(f"no test group {args.group}")
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(group)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    return 77 if result.testsRun and len(result.skipped) == result.testsRun else 0


if __name__ == "__main__":
    sys.exit(main())
