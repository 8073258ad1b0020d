#!/usr/bin/env python3
"""Side-by-side speed of the LZH module and the LZH tools Debian ships.

Builds a deterministic corpus (a fixed-seed mix of text-like and binary-like
files, 48 MB; 3 MB with --quick), packs it with jLHA once per method (and
with gzip -9), then times every tool on every archive and prints one
markdown table: median wall time, MB/s of unpacked data, the ratio to the
reference host (lzhost), CPU time and peak RSS. The runs are interleaved
(round robin over all commands), so that a change in the machine's load hits
every tool alike.

--callgrind counts instructions instead (valgrind --tool=callgrind, inside
the module's Extract or UnpackEntry only) and prints instructions per
unpacked byte: stable on a noisy machine, the figure to compare changes by.

Nothing is installed: missing tools are listed and their rows left out.
Only the Python standard library is used. See bench/README.md.
"""

import argparse
import json
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
MAKE_ARCHIVES_JAVA = os.path.join(REPO, "tests", "fixtures", "MakeArchives.java")
JLHA_JAR = "/usr/share/java/jlha.jar"

# Bump when the generator changes: cached corpora and archives are remade.
CORPUS_VERSION = 3
FULL_FILE_SIZE = 4_000_000  # 12 files: 48 MB
QUICK_FILE_SIZE = 250_000   # 12 files: 3 MB
SEED = 20240506

# Methods in table order. -lh2-: jLHA writes a variant of the format, so it
# is packed by the test encoder when one exists (see Lh2Encoder). -pm1-,
# -pm2-: no tool here writes them; the test encoders pack them into level-0
# archives as PMarc writes them (bench/pmarc_pack.cpp).
METHODS = ["lh1", "lh2", "lh3", "lh4", "lh5", "lh6", "lh7", "lzs", "lz5", "pm1", "pm2"]
PMARC_METHODS = {"pm1", "pm2"}
JLHA_METHODS = {"lh1", "lh3", "lh4", "lh5", "lh6", "lh7", "lzs", "lz5"}

# Which peer tools can decode which method (others are not run on it).
SEVEN_ZIP = {"lh4", "lh5", "lh6", "lh7"}
LHASA = {"lh1", "lh4", "lh5", "lh6", "lh7", "lzs", "lz5", "pm1", "pm2"}  # no -lh2-, -lh3-
UNAR = {"lh1", "lh2", "lh4", "lh5", "lh6", "lh7", "lzs", "lz5"}   # crashes on -lh3-


# ---------------------------------------------------------------------------
# Corpus: six text-like and six binary-like generators, each writing exactly
# `size` bytes from its own seeded generator. No generator makes long runs of
# one byte value.

def _syllable_words(rng, count, syllables=("ka", "to", "ri", "en", "sa", "mo", "lin", "der", "qu", "th",
                                             "ar", "es", "on", "ve", "ul", "pra", "ght", "sch", "ey", "io",
                                             "ba", "ne", "ci", "dro", "fu", "wa", "zo", "pe", "ix", "or")):
    words = set()
    while len(words) < count:
        n = rng.choice((1, 2, 2, 2, 3, 3, 4))
        words.add("".join(rng.choice(syllables) for _ in range(n)))
    return sorted(words)


def _zipf_weights(n, s=1.07):
    cum, total = [], 0.0
    for rank in range(1, n + 1):
        total += 1.0 / rank ** s
        cum.append(total)
    return cum


def _fill_lines(size, make_chunk):
    out = bytearray()
    while len(out) < size:
        out += make_chunk()
    return bytes(out[:size])


def gen_prose(rng, size):
    words = _syllable_words(rng, 6000)
    rng.shuffle(words)
    cum = _zipf_weights(len(words))

    def chunk():
        para = []
        for _ in range(rng.randint(2, 8)):
            w = rng.choices(words, cum_weights=cum, k=rng.randint(5, 28))
            w[0] = w[0].capitalize()
            for i in range(1, len(w) - 1):
                if rng.random() < 0.07:
                    w[i] += ","
            para.append(" ".join(w) + rng.choice(".....?!;"))
        text = " ".join(para)
        lines, line = [], ""
        for word in text.split(" "):  # wrap at 72 columns
            if len(line) + len(word) + 1 > 72:
                lines.append(line)
                line = word
            else:
                line = word if not line else line + " " + word
        lines.append(line)
        return ("\n".join(lines) + "\n\n").encode()
    return _fill_lines(size, chunk)


def gen_source(rng, size):
    idents = _syllable_words(rng, 400)
    types = ["int", "uint32_t", "size_t", "char*", "double", "bool", "std::string", "Node*"]
    keywords = ["if", "while", "for", "return", "switch", "else"]

    def expr(depth=0):
        r = rng.random()
        if depth > 2 or r < 0.35:
            return rng.choice(idents) if rng.random() < 0.7 else str(rng.choice((0, 1, 2, 4, 8, 16, 255, rng.randint(0, 99999))))
        if r < 0.6:
            return "%s(%s)" % (rng.choice(idents), ", ".join(expr(depth + 1) for _ in range(rng.randint(0, 3))))
        return "%s %s %s" % (expr(depth + 1), rng.choice(("+", "-", "*", "<", "==", "&&", "||", "<<", "&", "!=")), expr(depth + 1))

    def chunk():
        name = rng.choice(idents)
        lines = ["/* %s: %s */" % (name, " ".join(rng.choice(idents) for _ in range(rng.randint(3, 12)))),
                 "static %s %s(%s)" % (rng.choice(types), name,
                                      ", ".join("%s %s" % (rng.choice(types), rng.choice(idents)) for _ in range(rng.randint(0, 4)))),
                 "{"]
        depth = 1
        for _ in range(rng.randint(4, 40)):
            ind = "    " * depth
            r = rng.random()
            if r < 0.15 and depth < 4:
                lines.append("%s%s (%s) {" % (ind, rng.choice(keywords[:3]), expr()))
                depth += 1
            elif r < 0.25 and depth > 1:
                depth -= 1
                lines.append("    " * depth + "}")
            elif r < 0.35:
                lines.append("%s// %s" % (ind, " ".join(rng.choice(idents) for _ in range(rng.randint(2, 9)))))
            elif r < 0.45:
                lines.append("%sreturn %s;" % (ind, expr()))
            else:
                lines.append("%s%s %s = %s;" % (ind, rng.choice(types), rng.choice(idents), expr()))
        while depth > 0:
            depth -= 1
            lines.append("    " * depth + "}")
        return ("\n".join(lines) + "\n\n").encode()
    return _fill_lines(size, chunk)


def gen_log(rng, size):
    hosts = ["web-%02d" % i for i in range(12)] + ["db-%d" % i for i in range(3)]
    services = ["nginx", "sshd", "cron", "kernel", "app", "postgres", "systemd"]
    levels = ["INFO"] * 12 + ["WARN"] * 3 + ["ERROR", "DEBUG", "DEBUG"]
    msgs = ["request completed", "connection accepted from", "session opened for user", "slow query",
            "cache miss for key", "retrying upstream", "job finished", "disk usage at", "GET /api/v2/items",
            "POST /login", "timeout waiting for lock", "worker started"]
    users = _syllable_words(rng, 60)
    t = [1714979290.0]

    def chunk():
        lines = []
        for _ in range(50):
            t[0] += rng.expovariate(20.0)
            tm = time.gmtime(int(t[0]))
            lines.append("%s.%03dZ %s %s[%d]: %s %s %s status=%d bytes=%d dur=%dms" % (
                time.strftime("%Y-%m-%dT%H:%M:%S", tm), int((t[0] % 1) * 1000), rng.choice(hosts),
                rng.choice(services), rng.randint(100, 32000), rng.choice(levels), rng.choice(msgs),
                rng.choice(("10.0.%d.%d" % (rng.randint(0, 9), rng.randint(1, 254)), rng.choice(users), "-")),
                rng.choice((200, 200, 200, 200, 304, 404, 500, 201)), rng.randint(0, 200000), int(rng.lognormvariate(3, 1.2))))
        return ("\n".join(lines) + "\n").encode()
    return _fill_lines(size, chunk)


def gen_csv(rng, size):
    cats = _syllable_words(rng, 40)
    row = [0]

    def chunk():
        lines = []
        for _ in range(100):
            row[0] += 1
            lines.append("%d,2024-%02d-%02d,%s,%.2f,%.4f,%d,%s" % (
                row[0], rng.randint(1, 12), rng.randint(1, 28), rng.choice(cats), rng.uniform(0, 5000),
                rng.gauss(0, 1), rng.randint(0, 1000), rng.choice(("yes", "no", "", "n/a"))))
        return ("\n".join(lines) + "\n").encode()
    header = b"id,date,category,amount,score,count,flag\n"
    return header + _fill_lines(size - len(header), chunk)


def gen_json(rng, size):
    keys = _syllable_words(rng, 80)
    n = [0]

    def value(depth):
        r = rng.random()
        if depth < 3 and r < 0.15:
            return "{" + ", ".join('"%s": %s' % (rng.choice(keys), value(depth + 1)) for _ in range(rng.randint(1, 5))) + "}"
        if depth < 3 and r < 0.25:
            return "[" + ", ".join(value(depth + 1) for _ in range(rng.randint(0, 6))) + "]"
        if r < 0.5:
            return str(rng.randint(-1000, 100000))
        if r < 0.6:
            return rng.choice(("true", "false", "null"))
        return '"%s"' % " ".join(rng.choice(keys) for _ in range(rng.randint(1, 4)))

    def chunk():
        n[0] += 1
        body = ",\n".join('    "%s": %s' % (k, value(1)) for k in rng.sample(keys, rng.randint(3, 10)))
        return ('  {\n    "id": %d,\n%s\n  },\n' % (n[0], body)).encode()
    return _fill_lines(size, chunk)


def gen_wordlist(rng, size):
    # A sorted word list, one per line, like a dictionary file.
    words = set()
    syl = ["a", "e", "i", "o", "u", "b", "c", "d", "f", "g", "l", "m", "n", "p", "r", "s", "t", "v", "st", "ch", "tr"]
    total = 0
    while total < size + 1000:
        w = "".join(rng.choice(syl) for _ in range(rng.randint(2, 9)))
        forms = [w] + ([w + rng.choice(("s", "ed", "ing", "'s", "ly", "ness"))] if rng.random() < 0.3 else [])
        for f in forms:
            if f not in words:
                words.add(f)
                total += len(f) + 1
    return ("\n".join(sorted(words)) + "\n").encode()[:size]


def gen_exec(rng, size):
    # Machine-code-like bytes: function prologues and epilogues, a few
    # hundred instruction templates with immediates and displacements,
    # interleaved with address tables and string tables.
    templates = []
    for _ in range(300):
        opcode = bytes(rng.randrange(256) for _ in range(rng.choice((1, 1, 2, 2, 3))))
        templates.append((opcode, rng.choice((0, 0, 1, 1, 4)), rng.random() < 0.3))
    weights = _zipf_weights(len(templates), 1.4)
    prologue = bytes.fromhex("554889e54883ec")
    epilogue = bytes.fromhex("c9c3")
    strings = _syllable_words(rng, 300)
    out = bytearray()
    addr = 0x401000
    while len(out) < size:
        r = rng.random()
        if r < 0.85:
            out += prologue + bytes((rng.randrange(8, 128, 8),))
            for opcode, imm, reg in rng.choices(templates, cum_weights=weights, k=rng.randint(10, 80)):
                out += opcode
                if reg:
                    out.append(rng.choice((0x45, 0x4d, 0x55, 0x5d, 0xc0, 0xc8, 0xd0)))
                if imm == 1:
                    out.append(rng.randrange(256))
                elif imm == 4:
                    out += struct.pack("<i", rng.choice((rng.randint(-128, 127), rng.randint(-70000, 70000), addr + rng.randrange(0, 1 << 20))))
            out += epilogue + bytes(rng.randrange(1, 8))  # short zero padding
        elif r < 0.93:
            for _ in range(rng.randint(8, 64)):
                addr += rng.randrange(16, 400)
                out += struct.pack("<Q", addr)
        else:
            for _ in range(rng.randint(5, 40)):
                out += rng.choice(strings).encode() + b"\0"
    return bytes(out[:size])


def gen_ints(rng, size):
    # Little-endian 32-bit tables: slow random walks around a large base,
    # sorted offsets, and small counts drawn from a skewed set, in chunks.
    out = bytearray()
    common = [rng.randint(1, 70000) for _ in range(64)]
    cum = _zipf_weights(len(common))
    while len(out) < size:
        kind = rng.randrange(3)
        n = rng.randint(500, 5000)
        if kind == 0:
            v = rng.randint(100000, 1 << 30)
            vals = []
            for _ in range(n):
                v += rng.randint(-24, 24)
                vals.append(v & 0x7FFFFFFF)
        elif kind == 1:
            v = rng.randint(0, 1 << 20)
            vals = []
            for _ in range(n):
                v += rng.choice((4, 8, 8, 16, 16, 16, 24, 32, 48, 64, rng.randint(1, 5000)))
                vals.append(v & 0x7FFFFFFF)
        else:
            vals = rng.choices(common, cum_weights=cum, k=n)
        out += struct.pack("<%di" % n, *vals)
    return bytes(out[:size])


def gen_floats(rng, size):
    # Sampled signals: sums of sines with noise, as float32 and float64;
    # about half of them quantised (as from an ADC), the rest full precision.
    import math
    out = bytearray()
    phase = 0.0
    while len(out) < size:
        n = rng.randint(1000, 8000)
        f1, f2, a2 = rng.uniform(0.001, 0.05), rng.uniform(0.05, 0.3), rng.uniform(0, 0.5)
        noise = rng.uniform(0.001, 0.05)
        step = rng.choice((0, 0, 1 / 64, 1 / 256, 1 / 1024))
        vals = [math.sin(phase + i * f1) + a2 * math.sin(i * f2) + rng.gauss(0, noise) for i in range(n)]
        if step:
            vals = [round(v / step) * step for v in vals]
        phase += n * f1
        out += struct.pack("<%d%s" % (n, "f" if rng.random() < 0.7 else "d"), *vals)
    return bytes(out[:size])


def gen_records(rng, size):
    # Fixed 48-byte records: id, type, flags, time stamp, name, values.
    names = [w.encode()[:10] for w in _syllable_words(rng, 200)]
    out = bytearray()
    rid, stamp = 1, 1714979290_000
    while len(out) < size:
        rid += 1
        stamp += rng.randint(1, 5000)
        name = rng.choice(names)
        out += struct.pack("<IHHQ", rid, rng.choice((1, 2, 3, 7, 12)), rng.choice((0x11, 0x13, 0x801, 0x4003)), stamp)
        out += name + b"\x20" * (12 - len(name))
        out += struct.pack("<IIfI", rng.randint(0, 1 << 31), rng.randint(0, 99), rng.uniform(-100, 100), rid * 7 + 3)
    return bytes(out[:size])


def gen_image(rng, size):
    # An 8-bit grayscale raster, 1024 wide: smooth gradients and blobs with
    # noise, then an interleaved RGB part.
    import math
    width = 1024
    out = bytearray()
    row = 0
    blobs = [(rng.uniform(0, width), rng.uniform(0, 4000), rng.uniform(20, 200), rng.uniform(-90, 90)) for _ in range(60)]
    while len(out) < size:
        line = bytearray(width)
        near = [b for b in blobs if abs(b[1] - row) < b[2]]
        for x in range(width):
            v = 60 + 0.08 * x + 30 * math.sin(row * 0.01)
            for bx, by, br, bv in near:
                d2 = (x - bx) ** 2 + (row - by) ** 2
                if d2 < br * br:
                    v += bv * (1 - d2 / (br * br))
            v += rng.gauss(0, 1.2)
            line[x] = min(255, max(0, int(v)))
        if row % 3 == 2:  # RGB-ish: the gray line spread over three channels
            rgb = bytearray()
            for x in range(0, width, 3):
                g = line[x]
                rgb += bytes((min(255, g + 20), g, max(0, g - 15)))
            line = rgb[:width]
        out += line
        row += 1
        if row % 4000 == 0:
            blobs = [(rng.uniform(0, width), rng.uniform(row, row + 4000), rng.uniform(20, 200), rng.uniform(-90, 90)) for _ in range(60)]
    return bytes(out[:size])


def gen_packed(rng, size):
    # Already-compressed data: deflate streams of generated text (with their
    # headers) and a share of random bytes. Barely compressible.
    out = bytearray()
    text_rng = random.Random(rng.random())
    while len(out) < size:
        if rng.random() < 0.75:
            out += zlib.compress(gen_log(text_rng, rng.randint(20000, 120000)), rng.choice((1, 6, 9)))
        else:
            out += rng.randbytes(rng.randint(5000, 60000))
    return bytes(out[:size])


GENERATORS = [
    ("prose.txt", gen_prose), ("source.c", gen_source), ("server.log", gen_log),
    ("table.csv", gen_csv), ("records.json", gen_json), ("words.txt", gen_wordlist),
    ("program.bin", gen_exec), ("ints.bin", gen_ints), ("signal.bin", gen_floats),
    ("records.dat", gen_records), ("image.raw", gen_image), ("packed.bin", gen_packed),
]


def real_files():
    """Real text files of this machine, where present (optional, labelled)."""
    found, seen = [], set()
    candidates = ["/usr/share/dict/words"]
    lic = "/usr/share/common-licenses"
    if os.path.isdir(lic):
        candidates += [os.path.join(lic, n) for n in sorted(os.listdir(lic))]
    for path in candidates:
        real = os.path.realpath(path)
        if os.path.isfile(real) and real not in seen and os.path.getsize(real) > 0:
            seen.add(real)
            found.append(real)
    return found


# ---------------------------------------------------------------------------
# Making the archives.

def log(msg):
    print(msg, file=sys.stderr, flush=True)


LEAD = b"A stored first entry, as in many archives; it lets a signature scan find -lzs-/-lz5- archives.\r\n"


def lead_file(setdir):
    path = os.path.join(setdir, "lead.txt")
    if not os.path.exists(path) or open(path, "rb").read() != LEAD:
        with open(path, "wb") as f:
            f.write(LEAD)
    return path


def make_corpus(setdir, file_size):
    cdir = os.path.join(setdir, "corpus")
    stamp = os.path.join(cdir, "stamp.json")
    want = {"version": CORPUS_VERSION, "file_size": file_size, "seed": SEED}
    files = [os.path.join(cdir, name) for name, _ in GENERATORS]
    if os.path.exists(stamp) and json.load(open(stamp)) == want and all(os.path.exists(f) for f in files):
        return files
    os.makedirs(cdir, exist_ok=True)
    for k, (name, gen) in enumerate(GENERATORS):
        t0 = time.time()
        data = gen(random.Random(SEED * 100 + k), file_size)
        assert len(data) == file_size, (name, len(data))
        with open(os.path.join(cdir, name), "wb") as f:
            f.write(data)
        log("  corpus %-13s %5.1f MB in %.1f s" % (name, file_size / 1e6, time.time() - t0))
    with open(stamp, "w") as f:
        json.dump(want, f)
    return files


def lh2_encoder(build_dir):
    """The -lh2- packer built from the test encoder (bench/lh2_pack.cpp), when there."""
    p = os.path.join(build_dir, "bench", "lzh_bench_lh2pack")
    return p if os.access(p, os.X_OK) else None


def pmarc_packer(build_dir):
    """The -pm1-/-pm2- archive writer built from the test encoders (bench/pmarc_pack.cpp), when there."""
    p = os.path.join(build_dir, "bench", "lzh_bench_pmpack")
    return p if os.access(p, os.X_OK) else None


def make_pmarc_archives(adir, files, methods, build_dir, stamp, stamp_path, want, lead, tag, archives, missing):
    """The -pm1- and -pm2- archives: level 0, lead.txt stored as -pm0-, every file packed by the
    test encoder."""
    for m in methods:
        if m not in PMARC_METHODS:
            continue
        out = os.path.join(adir, "%s%s.pma" % (m, tag))
        if pmarc_packer(build_dir) is None:
            missing[m] = ("no packer: %s/bench/lzh_bench_pmpack (from tests/support/pmarc_encoder.cpp) "
                          "is not built" % build_dir)
            continue
        archives[m] = out
        if stamp.get(m) == want and os.path.exists(out):
            continue
        t0 = time.time()
        subprocess.run([pmarc_packer(build_dir), "-%s-" % m, out, lead] + list(files), check=True)
        log("  packed -%s-%s in %.1f s (test encoder)" % (m, tag, time.time() - t0))
        stamp[m] = want
        with open(stamp_path, "w") as f:
            json.dump(stamp, f)


def make_archives(setdir, files, methods, build_dir, rebuild, tag=""):
    """One level-2 archive per method: a small stored lead.txt, then every file packed by the
    method. jLHA writes every archive; for -lh2- it is handed streams packed by the test
    encoder (its own -lh2- encoder writes a variant of the format)."""
    adir = os.path.join(setdir, "archives")
    os.makedirs(adir, exist_ok=True)
    archives, missing = {}, {}
    stamp_path = os.path.join(adir, "stamp%s.json" % tag)
    stamp = json.load(open(stamp_path)) if os.path.exists(stamp_path) else {}
    if rebuild:
        for m in methods:
            stamp.pop(m, None)
    want = {"version": CORPUS_VERSION, "files": [[os.path.basename(f), os.path.getsize(f)] for f in files]}
    lead = lead_file(setdir)
    make_pmarc_archives(adir, files, methods, build_dir, stamp, stamp_path, want, lead, tag, archives, missing)
    todo = []
    for m in methods:
        if m not in JLHA_METHODS and m != "lh2":
            continue
        out = os.path.join(adir, "%s%s.lzh" % (m, tag))
        if m == "lh2" and lh2_encoder(build_dir) is None:
            missing[m] = ("no packer: jLHA writes a variant of -lh2-, and %s/bench/lzh_bench_lh2pack "
                          "(from tests/support/lh2_encoder.cpp) is not built" % build_dir)
            continue
        archives[m] = out
        if stamp.get(m) != want or not os.path.exists(out):
            todo.append((m, out))
    if not todo:
        return archives, missing
    java, javac = shutil.which("java"), shutil.which("javac")
    if not (java and javac and os.path.exists(JLHA_JAR) and os.path.exists(MAKE_ARCHIVES_JAVA)):
        for m, _ in todo:
            missing[m] = "cannot pack: needs java, javac, %s (libjlha-java) and %s" % (JLHA_JAR, MAKE_ARCHIVES_JAVA)
            archives.pop(m, None)
        return archives, missing
    classes = os.path.join(setdir, "classes")
    os.makedirs(classes, exist_ok=True)
    subprocess.run([javac, "-nowarn", "-d", classes, "-cp", JLHA_JAR, MAKE_ARCHIVES_JAVA], check=True)
    for m, out in todo:
        t0 = time.time()
        plan = os.path.join(adir, "%s%s.plan" % (m, tag))
        with open(plan, "w") as f:
            f.write("archive %s 2\n" % out)
            f.write("file -lh0- lead.txt %s\n" % lead)
            for src in files:
                name = os.path.basename(src)
                if m == "lh2":
                    raw = os.path.join(adir, "lh2%s-%s.packed" % (tag, name))
                    r = subprocess.run([lh2_encoder(build_dir), src, raw])
                    if r.returncode != 0:
                        raise RuntimeError("lzh_bench_lh2pack failed on %s" % src)
                    f.write("packed -lh2- %s %s %s\n" % (name, src, raw))
                else:
                    f.write("file -%s- %s %s\n" % (m, name, src))
        subprocess.run([java, "-Xmx2g", "-Duser.timezone=UTC", "-cp", "%s:%s" % (JLHA_JAR, classes),
                        "MakeArchives", plan], check=True)
        for src in files:
            raw = os.path.join(adir, "lh2%s-%s.packed" % (tag, os.path.basename(src)))
            if os.path.exists(raw):
                os.unlink(raw)
        log("  packed -%s-%s in %.1f s%s" % (m, tag, time.time() - t0,
                                              " (test encoder, jLHA headers)" if m == "lh2" else " with jLHA"))
        stamp[m] = want
        with open(stamp_path, "w") as f:
            json.dump(stamp, f)
    return archives, missing


def make_gzip(setdir, files, rebuild):
    gz = os.path.join(setdir, "archives", "corpus.gz")
    stamp = gz + ".stamp"
    want = json.dumps([[os.path.basename(f), os.path.getsize(f)] for f in files] + [CORPUS_VERSION])
    if not rebuild and os.path.exists(gz) and os.path.exists(stamp) and open(stamp).read() == want:
        return gz
    # One gzip -9 stream over the files one after another.
    with open(gz, "wb") as out:
        p = subprocess.Popen(["gzip", "-9", "-n", "-c"], stdin=subprocess.PIPE, stdout=out)
        for src in files:
            with open(src, "rb") as f:
                shutil.copyfileobj(f, p.stdin)
        p.stdin.close()
        if p.wait() != 0:
            raise RuntimeError("gzip failed")
    with open(stamp, "w") as f:
        f.write(want)
    return gz


# ---------------------------------------------------------------------------
# Tools.

class Tool:
    def __init__(self, name, mode, argv, methods=None, note=""):
        self.name, self.mode, self.argv, self.methods, self.note = name, mode, argv, methods, note

    def applies(self, method):
        return self.methods is None or method in self.methods


def find_tools(build_dir, missing_tools, include):
    lzhost = os.path.join(build_dir, "host", "lzhost")
    benchrun = os.path.join(build_dir, "bench", "lzh_bench_run")
    tools = []

    def have(path_or_name, why):
        p = path_or_name if os.path.isabs(path_or_name) else shutil.which(path_or_name)
        if p and os.path.isfile(p) and os.access(p, os.X_OK):
            return p
        missing_tools.append("%s (%s)" % (path_or_name, why))
        return None

    # {a}: archive, {d}: empty destination folder.
    if have(lzhost, "the reference host: build target lzhost"):
        tools.append(Tool("lzhost", "t", [lzhost, "-q", "t", "{a}"]))
        tools.append(Tool("lzhost", "x", [lzhost, "-q", "x", "-y", "-o", "{d}", "{a}"]))
    if have(benchrun, "build with cmake --preset bench"):
        tools.append(Tool("benchhost", "t", [benchrun, "--quiet", "t", "{a}"], note="quiet host, via exports"))
        tools.append(Tool("benchhost", "x", [benchrun, "--quiet", "x", "{a}", "{d}"], note="quiet host, via exports"))
        tools.append(Tool("engine", "t", [benchrun, "--quiet", "--engine", "t", "{a}"],
                          note="UnpackEntry only, no driver"))
    if have("7zz", "apt-get install 7zip"):
        tools.append(Tool("7zz", "t", ["7zz", "t", "{a}"], SEVEN_ZIP))
        tools.append(Tool("7zz", "x", ["7zz", "x", "-y", "-o{d}", "{a}"], SEVEN_ZIP))
    if have("lhasa", "apt-get install lhasa"):
        tools.append(Tool("lhasa", "t", ["lhasa", "tq", "{a}"], LHASA))
        tools.append(Tool("lhasa", "x", ["lhasa", "xqfw={d}", "{a}"], LHASA))
    if have("lsar", "apt-get install unar"):
        tools.append(Tool("lsar", "t", ["lsar", "-t", "{a}"], UNAR))
    if have("unar", "apt-get install unar"):
        tools.append(Tool("unar", "x", ["unar", "-q", "-f", "-D", "-o", "{d}", "{a}"], UNAR))
    if have("libdeflate-gunzip", "apt-get install libdeflate-tools"):
        tools.append(Tool("libdeflate-gunzip", "t", ["libdeflate-gunzip", "-c", "{a}"], {"gz"},
                          note="gzip -9 of the same files"))
    if include:
        tools = [t for t in tools if t.name in include]
    return tools


def run_once(argv, cwd):
    """Runs argv with stdout and stderr to /dev/null: (exit code, wall s, cpu s)."""
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cwd)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, wall, ru.ru_utime + ru.ru_stime


GNU_TIME = "/usr/bin/time"


def peak_rss(argv, cwd):
    """(exit code, peak RSS in kB) from GNU time's "Maximum resident set size". The
    rusage of a child of this Python process would not do: Linux counts the forked
    copy of the parent before exec in the child's maximum."""
    if not os.access(GNU_TIME, os.X_OK):
        return run_once(argv, cwd)[0], None
    fd, out = tempfile.mkstemp(prefix="rss-", dir=cwd)
    os.close(fd)
    try:
        r = subprocess.run([GNU_TIME, "-v", "-o", out] + argv, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cwd)
        rss = None
        for line in open(out, errors="replace"):
            if "Maximum resident set size" in line:
                rss = int(line.rsplit(":", 1)[1])
        return r.returncode, rss
    finally:
        os.unlink(out)


class Job:
    def __init__(self, label, method, tool, archive, unpacked):
        self.label, self.method, self.tool, self.archive, self.unpacked = label, method, tool, archive, unpacked
        self.walls, self.cpus, self.rss = [], [], None
        self.failed = None

    def argv(self, dest):
        return [s.replace("{a}", self.archive).replace("{d}", dest or "") for s in self.tool.argv]


def first_error(argv, cwd):
    """Runs argv again with its output kept: the exit code and the first line that
    speaks of a failure (else the last line)."""
    r = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=cwd)
    text = [l.strip() for l in r.stdout.decode(errors="replace").splitlines() if l.strip()]
    said = [l for l in text if any(w in l.lower() for w in ("fail", "error", "bad", "cannot", "couldn't"))]
    line = (said or text or [""])[0]
    if "Failed!" in line:  # unar: "... name  (size)... Failed! (reason)"
        line = line[line.rfind("  ", 0, line.find("Failed!")):].strip()
    return "exit %d: %s" % (r.returncode, line[:120])


def time_jobs(jobs, runs, xroot):
    """Warm-up run (checks the exit code), then `runs` rounds over all jobs."""
    def dest_for(job):
        if job.tool.mode != "x":
            return None
        d = os.path.join(xroot, "%s-%s" % (job.tool.name, job.method))
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        return d

    for job in jobs:
        d = dest_for(job)
        rc, job.rss = peak_rss(job.argv(d), xroot)
        if rc != 0:
            job.failed = first_error(job.argv(dest_for(job)), xroot).replace(job.archive, os.path.basename(job.archive))
    live = [j for j in jobs if not j.failed]
    for k in range(runs):
        log("  round %d of %d (%d commands)" % (k + 1, runs, len(live)))
        for job in live:
            d = dest_for(job)
            rc, wall, cpu = run_once(job.argv(d), xroot)
            if rc != 0:
                job.failed = "exit %d in round %d" % (rc, k + 1)
            job.walls.append(wall)
            job.cpus.append(cpu)
        live = [j for j in live if not j.failed]
    shutil.rmtree(xroot, ignore_errors=True)


# ---------------------------------------------------------------------------
# Report.

def fmt_ms(s):
    return "%.0f" % (s * 1000) if s >= 0.1 else "%.1f" % (s * 1000)


REFERENCES = ("lzhost", "benchhost", "engine")  # the first one measured is the reference of a row


def medians(jobs):
    return {(j.label, j.tool.mode, j.tool.name): statistics.median(j.walls)
            for j in jobs if j.walls and not j.failed}


def reference_of(med, label, mode):
    for r in REFERENCES:
        if (label, mode, r) in med:
            return r, med[(label, mode, r)]
    return None, None


def report(jobs, corpus_note, runs):
    med = medians(jobs)
    print()
    print(corpus_note)
    print()
    print("Median of %d runs (after one warm-up run), whole process, wall clock; MB = 10^6 bytes of "
          "unpacked data. \"x ref\": time / the reference's time on the same archive and mode (above 1: "
          "the reference is faster); the reference is lzhost, else the benchmark host, else the "
          "engine-only run (named in the cell). Peak RSS: GNU time. The machine is shared: wall times "
          "are noisy; compare changes by --callgrind counts." % runs)
    print()
    print("| method | mode | tool | median ms | MB/s | x ref | CPU ms | peak RSS MB | note |")
    print("|---|---|---|---:|---:|---:|---:|---:|---|")
    for j in jobs:
        if j.failed:
            print("| %s | %s | %s | | | | | | FAILED: %s |" % (j.label, j.tool.mode, j.tool.name, j.failed.replace("|", "/")))
            continue
        w = statistics.median(j.walls)
        ref, rt = reference_of(med, j.label, j.tool.mode)
        if j.method == "gz":
            ref, rt = reference_of(med, "lh5", "t")
        ratio = ""
        if rt:
            ratio = "%.2f" % (w / rt) + ("" if ref == "lzhost" else " vs %s" % ref)
            if j.method == "gz":
                ratio += " (-lh5-)"
        rss = "%.1f" % (j.rss / 1024.0) if j.rss else ""
        print("| %s | %s | %s | %s | %.1f | %s | %s | %s | %s |" % (
            j.label, j.tool.mode, j.tool.name, fmt_ms(w), j.unpacked / 1e6 / w, ratio,
            fmt_ms(statistics.median(j.cpus)), rss, j.tool.note))
    return med


def goals(jobs, med):
    """The targets of the engine issue, as far as this run measured them:
    the wall time of lzhost t as a share of a peer's on the same data, and
    peak RSS."""
    rss = {(j.label, j.tool.mode, j.tool.name): j.rss for j in jobs if j.rss and not j.failed}
    gz = med.get(("gzip -9", "t", "libdeflate-gunzip"))
    present = {j.label for j in jobs}
    lines = []

    def check(what, peer, m, want):
        ref, rt = reference_of(med, m, "t")
        if m not in present:
            return
        name = "-%s- t: %s / %s" % (m, ref or "lzhost", what)
        if peer is None or rt is None:
            lines.append("- %s: not measured" % name)
        else:
            r = rt / peer
            lines.append("- %s: %.2f (goal <= %.2f) %s" % (name, r, want, "met" if r <= want else "NOT met"))

    for m in ("lh5", "lh7"):
        check("7zz t", med.get((m, "t", "7zz")), m, 0.30)
    for m in ("lh5", "lh7"):
        check("libdeflate-gunzip -c on .gz", gz, m, 0.80)
    for m in ("lzs", "lz5"):
        check("lhasa t", med.get((m, "t", "lhasa")), m, 0.15)
    for m in ("pm1", "pm2"):
        check("lhasa t", med.get((m, "t", "lhasa")), m, 0.25)
    check("lhasa t", med.get(("lh1", "t", "lhasa")), "lh1", 0.45)
    for m in METHODS:
        ref = next((r for r in REFERENCES if (m, "t", r) in rss), None)
        b = rss.get((m, "t", "lhasa"))
        if ref and b:
            a = rss[(m, "t", ref)]
            lines.append("- -%s- t peak RSS: %s %.1f MB, lhasa %.1f MB: %s" % (
                m, ref, a / 1024, b / 1024, "met" if a <= b else "NOT met"))
    print()
    print("Goals (ratios from this run; lzhost is the one that counts):")
    print("\n".join(lines))


# ---------------------------------------------------------------------------
# Instruction counts.

def callgrind_total(outfile):
    with open(outfile) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    return None


def run_callgrind(archives, unpacked, build_dir, workdir, profile, peers, include):
    valgrind = shutil.which("valgrind")
    if not valgrind:
        print("valgrind is missing (apt-get install valgrind): no instruction counts")
        return
    lzhost = os.path.join(build_dir, "host", "lzhost")
    benchrun = os.path.join(build_dir, "bench", "lzh_bench_run")
    variants = []  # (name, argv with {a}, toggle function or None, methods)
    if os.access(lzhost, os.X_OK):
        variants.append(("lzhost t", [lzhost, "-q", "t", "{a}"], "Extract", None))
    if os.access(benchrun, os.X_OK):
        variants.append(("benchhost t", [benchrun, "--quiet", "t", "{a}"], "Extract", None))
        variants.append(("engine", [benchrun, "--quiet", "--engine", "t", "{a}"], "lzh::UnpackEntry*", None))
    if peers:
        variants.append(("7zz t (whole)", ["7zz", "t", "{a}"], None, SEVEN_ZIP))
        variants.append(("lhasa t (whole)", ["lhasa", "tq", "{a}"], None, LHASA))
    if include:
        variants = [v for v in variants if v[0].split()[0] in include]
    cgdir = os.path.join(workdir, "callgrind")
    os.makedirs(cgdir, exist_ok=True)
    print()
    print("Instructions per unpacked byte (valgrind --tool=callgrind; module runs count only inside "
          "the named function, peers count the whole process).")
    print()
    print("| method | unpacked MB | " + " | ".join("%s" % v[0] for v in variants) + " |")
    print("|---|---:|" + "---:|" * len(variants))
    annotate, failures = [], []
    for m, archive in archives.items():
        cells = []
        for name, argv, toggle, methods in variants:
            if methods is not None and m not in methods:
                cells.append("")
                continue
            out = os.path.join(cgdir, "%s.%s.out" % (m, name.split()[0]))
            cmd = [valgrind, "--tool=callgrind", "--callgrind-out-file=" + out]
            if toggle:
                cmd.append("--toggle-collect=" + toggle)
            cmd += [s.replace("{a}", archive) for s in argv]
            log("  callgrind %s %s" % (m, name))
            r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            total = callgrind_total(out) if os.path.exists(out) else None
            if r.returncode != 0 or not total:
                cells.append("failed (exit %d)" % r.returncode)
                failures.append("%s %s: %s" % (m, name, ([l for l in r.stderr.decode(errors="replace").splitlines() if l.strip() and not l.startswith("==")] or [""])[-1][:160]))
                continue
            cells.append("%.1f" % (total / unpacked[m]))
            if profile and toggle and not any(a[0] == m for a in annotate):  # the first module run
                annotate.append((m, name, out))
        print("| %s | %.1f | %s |" % (m, unpacked[m] / 1e6, " | ".join(cells)))
    for f in failures:
        print("- failed: " + f)
    if profile:
        ca = shutil.which("callgrind_annotate")
        for m, name, out in annotate:
            print()
            print("Profile of -%s- (%s), self cost, top %d functions:" % (m, name, profile))
            print()
            print("```")
            r = subprocess.run([ca, "--inclusive=no", "--auto=no", out], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            lines = r.stdout.decode(errors="replace").splitlines()
            start = next((i for i, l in enumerate(lines) if "file:function" in l), -1)
            body = []
            for l in lines[start + 1:]:
                if l.startswith("-" * 10) and body:
                    break
                if l.strip() and not l.startswith("-" * 10):
                    body.append(l.replace(REPO + "/", "").replace(build_dir + "/", ""))
            print("\n".join(body[:profile]))
            print("```")


# ---------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog="See bench/README.md.")
    ap.add_argument("--build-dir", default=os.path.join(REPO, "build", "bench"),
                    help="build folder with host/lzhost and bench/lzh_bench_run (default: %(default)s)")
    ap.add_argument("--work-dir", help="where the corpus and archives are kept (default: BUILD_DIR/bench-data)")
    ap.add_argument("--quick", action="store_true", help="small corpus (3 MB) and 3 runs, for trying things out")
    ap.add_argument("--runs", type=int, help="timed runs per command (default: 5, --quick: 3)")
    ap.add_argument("--methods", help="comma-separated, e.g. lh5,lh6 (default: all of %s)" % ",".join(METHODS))
    ap.add_argument("--tools", help="comma-separated tool names to time (default: all found)")
    ap.add_argument("--modes", default="t,x", help="t (test), x (extract to disk) or both (default: %(default)s)")
    ap.add_argument("--no-real", action="store_true", help="leave out the real files of this machine")
    ap.add_argument("--rebuild", action="store_true", help="remake the archives even when cached")
    ap.add_argument("--make-only", action="store_true", help="make corpus and archives, time nothing")
    ap.add_argument("--callgrind", action="store_true", help="instructions per byte instead of times")
    ap.add_argument("--profile", type=int, default=0, metavar="N",
                    help="with --callgrind: print the top N functions of each module run")
    ap.add_argument("--peers", action="store_true", help="with --callgrind: count 7zz and lhasa too (whole process)")
    ap.add_argument("--json", metavar="FILE", help="also write every timing to FILE")
    args = ap.parse_args()

    build_dir = os.path.abspath(args.build_dir)
    workdir = os.path.abspath(args.work_dir or os.path.join(build_dir, "bench-data"))
    methods = METHODS if not args.methods else [m.strip().strip("-") for m in args.methods.split(",")]
    for m in methods:
        if m not in METHODS:
            ap.error("unknown method %s (known: %s)" % (m, ",".join(METHODS)))
    runs = args.runs or (3 if args.quick else 5)
    modes = set(args.modes.split(","))
    include = set(args.tools.split(",")) if args.tools else None

    setname = "quick" if args.quick else "full"
    setdir = os.path.join(workdir, setname)
    file_size = QUICK_FILE_SIZE if args.quick else FULL_FILE_SIZE
    log("corpus and archives in %s" % setdir)
    files = make_corpus(setdir, file_size)
    archives, missing_methods = make_archives(setdir, files, methods, build_dir, args.rebuild)
    total = sum(os.path.getsize(f) for f in files)
    unpacked = {m: total for m in archives}
    real = [] if (args.no_real or args.quick) else real_files()
    real_archives = {}
    if real:
        real_archives, _ = make_archives(setdir, real, methods, build_dir, args.rebuild, tag="-real")
    real_total = sum(os.path.getsize(f) for f in real)
    gz = make_gzip(setdir, files, args.rebuild) if shutil.which("gzip") else None

    for m, why in missing_methods.items():
        print("missing -%s-: %s" % (m, why))
    if args.make_only:
        print("archives: " + ", ".join("%s %s" % (m, a) for m, a in archives.items()))
        return 0

    if args.callgrind:
        run_callgrind(archives, unpacked, build_dir, workdir, args.profile, args.peers, include)
        return 0

    missing_tools = []
    tools = [t for t in find_tools(build_dir, missing_tools, include) if t.mode in modes]
    if missing_tools:
        print("missing tools (their rows are left out): " + "; ".join(missing_tools))

    jobs = []
    for m in methods:
        if m not in archives:
            continue
        for mode in ("t", "x"):
            for tool in tools:
                if tool.mode == mode and tool.methods != {"gz"} and tool.applies(m):
                    jobs.append(Job(m, m, tool, archives[m], total))
    for m in methods:
        if m in real_archives:
            for tool in tools:
                if tool.mode == "t" and tool.methods != {"gz"} and tool.applies(m):
                    jobs.append(Job("%s (real)" % m, m, tool, real_archives[m], real_total))
    if gz:
        for tool in tools:
            if tool.methods == {"gz"}:
                jobs.append(Job("gzip -9", "gz", tool, gz, total))
    if not jobs:
        print("nothing to time")
        return 1

    xroot = tempfile.mkdtemp(prefix="x-", dir=workdir)
    log("timing %d commands, %d runs each" % (len(jobs), runs))
    time_jobs(jobs, runs, xroot)

    sizes = ", ".join("-%s- %.1f MB" % (m, os.path.getsize(a) / 1e6) for m, a in archives.items())
    note = ("Corpus: %d generated files (6 text-like, 6 binary-like), %.1f MB unpacked%s. Archives (jLHA, level 2; -pm1-, -pm2-: the test encoders, level 0): %s%s."
            % (len(files), total / 1e6, "; real: %d files from /usr/share, %.2f MB" % (len(real), real_total / 1e6) if real else "",
               sizes, "; gzip -9: %.1f MB" % (os.path.getsize(gz) / 1e6) if gz else ""))
    med = report(jobs, note, runs)
    goals(jobs, med)
    if args.json:
        with open(args.json, "w") as f:
            json.dump([{"label": j.label, "mode": j.tool.mode, "tool": j.tool.name, "unpacked": j.unpacked,
                        "wall": j.walls, "cpu": j.cpus, "rss_kb": j.rss, "failed": j.failed} for j in jobs], f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
