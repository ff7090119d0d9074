#!/usr/bin/env python3
"""Reads built ELF files with binutils and fails when one lacks a protection
the build gives every program of ours.

usage: check_elf.py [--fortify] [--cc CC] FILE...

A FILE is a program, a shared library or a static library; the objects of a
static library are checked for what a compiler puts into them.

--fortify  the build defines _FORTIFY_SOURCE: each program and shared library imports a *_chk function.
--cc CC    the build's C compiler: when a tiny program it links with
           -fcf-protection carries the CET property (IBT, SHSTK), each file
           must carry it too. Where the system's start files lack it, no
           program gets it, and the check falls back to the IBT landing pad
           at the entry of main.
"""
import os
import platform
import re
import subprocess
import sys
import tempfile


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def readelf(*args):
    return run("readelf", "-W", *args)


def cet_property(path):
    found = re.search(r"x86 feature: (.*)", readelf("-n", path))
    return {f.strip() for f in found.group(1).split(",")} >= {"IBT", "SHSTK"} if found else False


def toolchain_marks_cet(cc):
    with tempfile.TemporaryDirectory() as d:
        src, out = os.path.join(d, "t.c"), os.path.join(d, "t")
        with open(src, "w") as f:
            f.write("int main(void) { return 0; }\n")
        built = subprocess.run([cc, "-fcf-protection", src, "-o", out], capture_output=True)
        return built.returncode == 0 and cet_property(out)


def main_starts_with_endbr64(path):
    """None when the file has no main to look at."""
    lines = run("objdump", "-d", "--disassemble=main", path).splitlines()
    body = [l for l in lines if re.match(r"^\s+[0-9a-f]+:\t", l)]
    return "endbr64" in body[0] if body else None


def imported(path):
    """Names of the undefined dynamic symbols, without their versions."""
    names = set()
    for line in readelf("--dyn-syms", path).splitlines():
        cols = line.split()
        if len(cols) >= 8 and cols[6] == "UND":
            names.add(cols[7].split("@")[0])
    return names


def archive_missing(path):
    """What the objects of the static library `path` lack. _FORTIFY_SOURCE is
    looked for in the programs only: a library may have no call to check."""
    lacks = []
    names = set()
    for line in readelf("-s", path).splitlines():
        cols = line.split()
        if len(cols) >= 8 and cols[6] == "UND":
            names.add(cols[7])
    if "__stack_chk_fail" not in names:
        lacks.append("stack protector (no object calls __stack_chk_fail)")
    if platform.machine() == "x86_64":
        members = re.split(r"^File: ", readelf("-n", path), flags=re.M)[1:]
        unmarked = [m.split("\n", 1)[0] for m in members if not re.search(r"x86 feature: .*IBT.*SHSTK", m)]
        if unmarked or not members:
            more = f" and {len(unmarked) - 3} more" if len(unmarked) > 3 else ""
            lacks.append("CET property (IBT, SHSTK) in " + (", ".join(unmarked[:3]) + more or "any object"))
    return lacks


def missing(path, fortify, cet_note):
    """The protections `path` lacks, as short texts."""
    with open(path, "rb") as f:
        if f.read(8) == b"!<arch>\n":
            return archive_missing(path)
    header, segments, dynamic = readelf("-h", path), readelf("-l", path), readelf("-d", path)
    seg_names = [line.split()[0] for line in segments.splitlines() if line.split()]
    flags = re.search(r"\(FLAGS\)\s+(.*)", dynamic)
    flags = set(flags.group(1).split()) if flags else set()
    flags_1 = re.search(r"\(FLAGS_1\)\s+Flags: (.*)", dynamic)
    flags_1 = set(flags_1.group(1).split()) if flags_1 else set()
    executable = "INTERP" in seg_names
    lacks = []

    elf_type = re.search(r"Type:\s+(\w+)", header).group(1)
    if elf_type != "DYN":
        lacks.append(f"position-independent code (ELF type {elf_type})")
    elif executable and "PIE" not in flags_1:
        lacks.append("PIE flag")
    if "GNU_RELRO" not in seg_names:
        lacks.append("GNU_RELRO segment (-z relro)")
    if "BIND_NOW" not in flags and "NOW" not in flags_1:
        lacks.append("immediate binding (-z now)")
    stack = [line.split() for line in segments.splitlines() if line.split()[:1] == ["GNU_STACK"]]
    if not stack or "E" in stack[0][-2]:
        lacks.append("non-executable stack")

    names = imported(path)
    if "__stack_chk_fail" not in names:
        lacks.append("stack protector (__stack_chk_fail not imported)")
    if fortify and not any(n.startswith("__") and n.endswith("_chk") for n in names):
        lacks.append("_FORTIFY_SOURCE (no *_chk function imported)")

    if cet_note and not cet_property(path):
        lacks.append("CET property (IBT, SHSTK)")
    if platform.machine() == "x86_64" and main_starts_with_endbr64(path) is False:
        lacks.append("CET landing pads (main does not start with endbr64)")
    return lacks


def main(argv):
    argv = [a for a in argv if a]  # an option the build left out
    fortify = "--fortify" in argv
    argv = [a for a in argv if a != "--fortify"]
    cc = None
    if "--cc" in argv:
        i = argv.index("--cc")
        cc = argv[i + 1]
        del argv[i:i + 2]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    cet_note = platform.machine() == "x86_64" and cc is not None and toolchain_marks_cet(cc)
    if not cet_note:
        print("the toolchain marks no program with the CET property: that property is not checked")
    failed = False
    for path in argv:
        lacks = missing(path, fortify, cet_note)
        for what in lacks:
            print(f"{path}: lacks {what}")
        if not lacks:
            print(f"{path}: hardened")
        failed = failed or bool(lacks)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
