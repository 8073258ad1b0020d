#!/usr/bin/env python3
"""Tests of what lzhost installs and ships.

    package_test.py install BUILD PREFIX      cmake --install into an empty PREFIX
    package_test.py deb BUILD OUT             cpack -G DEB; checks its files and Depends
    package_test.py deb-install OUT SAMPLE    dpkg -i the package, runs it from PATH, removes it
    package_test.py zip BUILD OUT             cpack -G ZIP (Windows); checks its files

Exit code 77 (skipped) for deb-install when not root, without dpkg, or when an
lzhost package is installed already.
"""

import glob
import re
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

SKIP = 77


def run(*args, **kw):
    print("+", " ".join(map(str, args)), flush=True)
    return subprocess.run(list(map(str, args)), check=True, **kw)


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def install(build, prefix):
    fresh(prefix)
    run("cmake", "--install", build, "--prefix", prefix)


def cpack(build, out, generator):
    fresh(out)
    run("cpack", "-G", generator, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out)
    found = glob.glob(os.path.join(out, "*.deb" if generator == "DEB" else "*.zip"))
    if len(found) != 1:
        sys.exit(f"cpack made {found}, not one package")
    return found[0]


def deb(build, out):
    package = cpack(build, out, "DEB")
    listing = run("dpkg-deb", "-c", package, capture_output=True, text=True).stdout
    print(listing)
    files = {line.split()[-1] for line in listing.splitlines()}
    for wanted in ("./usr/bin/lzhost", "./usr/lib/lzhost/lzh.so", "./usr/share/man/man1/lzhost.1.gz",
                   "./usr/share/bash-completion/completions/lzhost", "./usr/share/zsh/vendor-completions/_lzhost",
                   "./usr/share/doc/lzhost/copyright"):
        if wanted not in files:
            sys.exit(f"{wanted} is not in the package")
    if "./usr/bin/lzh.so" in files:
        sys.exit("the module is in bin/")
    # The long description says what the summary does not, methods included.
    description = run("dpkg-deb", "-f", package, "Description", capture_output=True, text=True).stdout
    summary, _, long = description.partition("\n")
    if summary.strip() in long or any(m not in long for m in ("-lhx-", "-lz4-", "-pm0-")):
        sys.exit(f"the description repeats its summary or leaves out methods: {description!r}")
    # No maintainer scripts (nor conffiles): dpkg -r then leaves nothing behind.
    control = run("dpkg-deb", "-I", package, capture_output=True, text=True).stdout
    for script in ("postinst", "postrm", "preinst", "prerm", "conffiles"):
        if re.search(rf"\b{script}\b", control):
            sys.exit(f"the package has a {script}: {control}")
    with tempfile.TemporaryDirectory() as tree:
        run("dpkg-deb", "-x", package, tree)
        with open(os.path.join(tree, "usr/share/doc/lzhost/copyright"), encoding="utf-8") as f:
            if not f.readline().startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"):
                sys.exit("the copyright file is not in the machine-readable format")
    depends = run("dpkg-deb", "-f", package, "Depends", capture_output=True, text=True).stdout.strip()
    print("Depends:", depends)
    if not depends.startswith("libc6"):
        sys.exit(f"Depends should come from dpkg-shlibdeps (libc6 first): {depends!r}")


def dpkg(*args):
    """dpkg, waiting while another one holds its lock."""
    deadline = time.monotonic() + 300
    while True:
        r = subprocess.run(["dpkg", *args], capture_output=True, text=True)
        if r.returncode == 0 or "lock" not in r.stderr or time.monotonic() > deadline:
            print(r.stdout + r.stderr, flush=True)
            return r
        time.sleep(2)


def deb_install(out, sample):
    if os.name != "posix" or os.geteuid() != 0 or shutil.which("dpkg") is None:
        print("skipped: installing a package needs root and dpkg (as in CI)")
        return SKIP
    if os.environ.get("LZH_SKIP_PACKAGE_INSTALL"):
        print("skipped: LZH_SKIP_PACKAGE_INSTALL is set")
        return SKIP
    if subprocess.run(["dpkg-query", "-W", "-f=${Status}", "lzhost"], capture_output=True,
                      text=True).stdout.startswith("install ok"):
        print("skipped: an lzhost package is installed already; it is left alone")
        return SKIP
    package = glob.glob(os.path.join(out, "*.deb"))[0]
    if dpkg("-i", package).returncode != 0:
        return 1
    try:
        env = dict(os.environ, PATH="/usr/bin:/bin")
        where = shutil.which("lzhost", path=env["PATH"])
        if where != "/usr/bin/lzhost":
            sys.exit(f"lzhost from PATH is {where}")
        version = run("lzhost", "--version", env=env, capture_output=True, text=True).stdout
        print(version)
        if not version.startswith("lzhost "):
            sys.exit("no version")
        result = run("lzhost", "t", sample, env=env, capture_output=True, text=True).stdout
        print(result)
        if "4 ok" not in result:
            sys.exit("the sample does not test clean")
    finally:
        # Removed, it is gone: no state "rc" (configuration files left) to purge.
        if dpkg("-r", "lzhost").returncode != 0:
            return 1
        state = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", "lzhost"], capture_output=True,
                               text=True).stdout.strip()
        if state:
            dpkg("--purge", "lzhost")
            sys.exit(f"dpkg -r left the package in state {state!r}")
    return 0


def zip_package(build, out):
    package = cpack(build, out, "ZIP")
    names = zipfile.ZipFile(package).namelist()
    print("\n".join(names))
    for wanted in ("lzhost.exe", "lzh.dll"):
        if not any(n == wanted or n.endswith("/" + wanted) for n in names):
            sys.exit(f"{wanted} is not in the package")


def main():
    what, *args = sys.argv[1:]
    if what == "install":
        install(*args)
    elif what == "deb":
        deb(*args)
    elif what == "deb-install":
        return deb_install(*args)
    elif what == "zip":
        zip_package(*args)
    else:
        sys.exit(f"unknown step {what}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
