#!/usr/bin/env python3
"""Seed corpora for the fuzz targets, from the fixtures and the real-world corpus.

make_seeds.py OUT_DIR [FIXTURE_DIR] [CORPUS_DIR] [PMARC_DIR] writes OUT_DIR/module (whole
archives, the large ones cut to MAX_ARCHIVE bytes), OUT_DIR/header (each
archive from its first header on, cut to 4 KiB) and OUT_DIR/decoder (one
seed per entry: the 8-byte prefix fuzz_decoder.cpp expects, then the entry's
packed data, at most MAX_PACKED bytes). PMARC_DIR: the archives that
make_pmarc_fixtures writes (every form of -pm1- and -pm2-), when given.
"""
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures"))
from fixturegen import crc16_arc  # noqa: E402

MAX_ARCHIVE = 64 * 1024
MAX_PACKED = 64 * 1024
MAX_UNPACKED = 1 << 17
METHODS = {"-lh0-": 0, "-lh1-": 1, "-lh2-": 2, "-lh3-": 3, "-lh4-": 4, "-lh5-": 5, "-lh6-": 6,
           "-lh7-": 7, "-lzs-": 8, "-lz5-": 9, "-lz4-": 10, "-pm1-": 11, "-pm2-": 12, "-pm0-": 13,
           "-lhx-": 14}
LHARK_LH7 = 15  # -lh7- in a level-1 header with OS ID 0x20
# Two small streams of -pm1- and -pm2- with their output: (method, packed, unpacked). No archive of
# the corpus holds -pm2- data.
EXAMPLES = [("-pm1-", bytes.fromhex("06414243814010"), b"abcabcb"),
            ("-pm2-", bytes.fromhex("A9188C90021448F050E2"), b"abcabc  b")]


def level0_archive(method, packed, unpacked, name=b"EXAMPLE.TXT"):
    """One level-0 entry without OS ID, then the end mark."""
    body = method.encode() + len(packed).to_bytes(4, "little") + len(unpacked).to_bytes(4, "little") + \
        bytes(4) + b"\x20\x00" + bytes([len(name)]) + name + crc16_arc(unpacked).to_bytes(2, "little")
    return bytes([len(body), sum(body) & 0xFF]) + body + packed + b"\x00"


def put(folder, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def archives(fixture_dir, corpus_dir):
    """(path, archive_start, entries) for every archive with a known layout."""
    fixtures = os.path.join(fixture_dir, "fixtures.json")
    if os.path.exists(fixtures):
        for a in json.load(open(fixtures))["archives"]:
            yield os.path.join(fixture_dir, "archives", a["archive"]), 0, a["entries"]
    manifest = os.path.join(corpus_dir, "MANIFEST.json")
    if os.path.exists(manifest):
        for a in json.load(open(manifest)):
            yield os.path.join(corpus_dir, a["archive"]), a.get("archive_start") or 0, a.get("entries", [])


def level0_entries(path):
    """(method, packed, unpacked size) of every entry of an archive of level-0 headers (as the
    PMarc fixtures are), up to the end mark."""
    data = open(path, "rb").read()
    pos = 0
    while pos + 24 <= len(data) and data[pos] != 0:
        size = data[pos] + 2
        method = data[pos + 2:pos + 7].decode("latin-1")
        packed = int.from_bytes(data[pos + 7:pos + 11], "little")
        original = int.from_bytes(data[pos + 11:pos + 15], "little")
        yield method, data[pos + size:pos + size + packed], original
        pos += size + packed


def main():
    out = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    fixture_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "tests", "fixtures")
    corpus_dir = sys.argv[3] if len(sys.argv) > 3 else os.path.join(here, "..", "..", "shared", "corpus")
    regression_dir = os.path.join(here, "..", "tests", "regression")
    for path, start, entries in archives(fixture_dir, corpus_dir):
        if not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            head = f.read(MAX_ARCHIVE)
            put(os.path.join(out, "module"), head)
            put(os.path.join(out, "header"), head[start:start + 4096])
            for e in entries:
                method = METHODS.get(e.get("method"))
                if method == 7 and e.get("level") == 1 and e.get("os_id") == 0x20:
                    method = LHARK_LH7
                if method is None or "data_offset" not in e:
                    continue
                f.seek(e["data_offset"])
                packed = f.read(min(e.get("packed", 0), MAX_PACKED))
                unpacked = min(e.get("original", 0), MAX_UNPACKED)
                prefix = bytes([method]) + unpacked.to_bytes(3, "little") + \
                    ((e.get("packed", 0) - len(packed)) & 0xFFFFFFFF).to_bytes(4, "little")
                put(os.path.join(out, "decoder"), prefix + packed)
    for method, packed, unpacked in EXAMPLES:
        put(os.path.join(out, "module"), level0_archive(method, packed, unpacked))
        prefix = bytes([METHODS[method]]) + len(unpacked).to_bytes(3, "little") + bytes(4)
        put(os.path.join(out, "decoder"), prefix + packed)
    # Archives written by the test encoders (tests/tools/make_pmarc_fixtures: every form of -pm1-
    # and -pm2-), when a folder of them is given.
    extra_dir = sys.argv[4] if len(sys.argv) > 4 else None
    for name in sorted(os.listdir(extra_dir)) if extra_dir and os.path.isdir(extra_dir) else []:
        path = os.path.join(extra_dir, name)
        put(os.path.join(out, "module"), open(path, "rb").read()[:MAX_ARCHIVE])
        for method, packed, original in level0_entries(path):
            if method in METHODS:
                prefix = bytes([METHODS[method]]) + min(original, MAX_UNPACKED).to_bytes(3, "little") + \
                    ((len(packed) - min(len(packed), MAX_PACKED)) & 0xFFFFFFFF).to_bytes(4, "little")
                put(os.path.join(out, "decoder"), prefix + packed[:MAX_PACKED])
    if os.path.isdir(regression_dir):
        for name in sorted(os.listdir(regression_dir)):
            p = os.path.join(regression_dir, name)
            if os.path.isfile(p) and not name.endswith(".md"):
                put(os.path.join(out, "module"), open(p, "rb").read()[:MAX_ARCHIVE])


if __name__ == "__main__":
    main()
