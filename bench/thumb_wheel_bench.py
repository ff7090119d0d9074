#!/usr/bin/env python3
"""Wheel scrolling through folders of pictures while their thumbnails arrive, in the real
application under Xvfb, with real X wheel notches, beside a folder of 20 pictures and
the bare GTK + WebKitGTK window (wheel_bench.py measures the same way).

The vault holds a folder of 20 pictures and folders of 2,000, 10,000 and 20,000 files, one
in three of them a picture and among the others in the name order (PNG, 480 x 360, so that every thumbnail is a full 320 px one
of some 20 KB). Every picture's thumbnail file is made once, when the vault is filled:
what a user who comes back to the vault has. Every case starts the application afresh
and unlocks the vault, so that the page and the core hold no thumbnail yet; the folder is
entered, its view chosen, and the notches start once the top of the folder is shown,
with the thumbnails of the lines further down not yet fetched (the page's thumbnail
requests are counted: before the first notch and over the whole turn). The page's frames
(requestAnimationFrame gaps) and the screen's changes (X damage) are recorded.

Prints a table of the medians over the rounds (min-max), the 95th percentile of the
screen's gaps over all rounds beside the 20-file grid's and the bare window's, and the
goal per case: no page frame over 100 ms in any round, the screen's 95th percentile
within 1.5 x the 20-file grid's, and no movement after the last notch beyond the bare
window's own. The bare window of the case's kind is turned just before and just after
each round of each case, and the toolkit's own is what those turns show over the run:
no round of a case ends later than a frame after the latest of them, and the median of
the rounds of the cases of a kind is within a frame of theirs. A round in one of whose
turns the host of this virtual machine took more than STEAL % of its processors' time
(steal, which no load average shows) was not on a quiet machine and is taken again, at
most TAKES times; every take is kept in the record, and the table says how much the host
took. Checks no timing.

    xvfb-run -a -s "-screen 0 3000x1080x24" thumb_wheel_bench.py APP SOURCE_DIR OUT_DIR PROBE BARE
        [--cases grid:20,list:2000,grid:2000,list:20000,grid:20000] [--sizes 2000,10000,20000]
        [--rounds 3] [--notches 30] [--delay 30] [--keep DIR]
"""
import argparse
import json
import os
import random
import shutil
import statistics
import struct
import sys
import time
import zlib

SOURCE_DIR = sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "ui"))
from browser_e2e import hide_paths, scratch_in_memory  # noqa: E402
from page_e2e import App  # noqa: E402
from thumb_memory_bench import COUNT_CALLS  # noqa: E402
from wheel_bench import (COLUMNS as WHEEL_COLUMNS, PROBE, bare_ready, bare_turn, bare_windows, children, enter,  # noqa: E402
                         explorer_margins, host_quiet, measures, open_vault, p95, table, turn, unlocked)

PICTURE_W, PICTURE_H = 480, 360
# One file in this many of the large folders is a picture.
EVERY = 3
REFERENCE = 20
# One frame of the screen's 60 Hz, in ms.
FRAME = 17
# The most of the machine's processor time, in %, that the host of this virtual machine may
# take during a turn of a quiet round; a round is taken at most TAKES times.
STEAL = 5
TAKES = 5


def picture(n, width=PICTURE_W, height=PICTURE_H):
    """A PNG of its own for each n: a 16 px tile of fine noise over a colour of its own,
    repeated, so the file is small and its thumbnail as detailed as a photograph's."""
    rnd = random.Random(n)
    base = (60 + n * 37 % 150, 60 + n * 71 % 150, 60 + n * 13 % 150)
    tile = [b"".join(bytes(max(0, min(255, c + rnd.randrange(-20, 21))) for c in base) for _ in range(16))
            for _ in range(16)]
    rows = [b"\0" + tile[y % 16] * (width // 16) for y in range(height)]

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))


def fill(d, work, name, count, every, size=(PICTURE_W, PICTURE_H)):
    """A folder `name` at the top level with `count` files, one in `every` a picture of
    `size` pixels."""
    start = time.time()
    ok, folder = d.invoke("create_folder", {"name": name, "parent": None})
    if not ok:
        raise RuntimeError(f"no folder: {folder}")
    src = os.path.join(work, f"fill-{folder['id']}")
    os.makedirs(src)
    kinds = ["txt", "pdf", "docx", "csv", "md", "zip", "mp3"]
    paths = []
    for i in range(1, count + 1):
        is_picture = i % every == 0
        # One name with the number: in the name order the pictures lie among the other files.
        path = os.path.join(src, f"arquivo {i:05}.{'png' if is_picture else kinds[i % len(kinds)]}")
        with open(path, "wb") as f:
            f.write(picture(i % 97, *size) if is_picture else b"x" * (i % 3000))
        paths.append(path)
    failed = hide_paths(d, paths, folder["id"], 1000)
    shutil.rmtree(src, ignore_errors=True)
    if failed:
        raise RuntimeError(f"{len(failed)} files not hidden, first {failed[0]}")
    print(f"filled {name} with {count} files in {time.time() - start:.1f} s", flush=True)
    return folder


def make_thumbnail_files(d, ids):
    """Asks the core for the thumbnail of every picture once: each gets its thumbnail file.
    Gives the mean length of the answers' data URLs."""
    start = time.time()
    total = 0
    for at in range(0, len(ids), 500):
        total += d.async_script(
            "const [ids, done] = arguments; let next = 0, length = 0;"
            "const worker = async () => { while (next < ids.length) { const id = ids[next++];"
            " const url = await window.__BURROWLOCK__.invoke('thumbnail', {id}).catch(() => '');"
            " length += (url || '').length; } };"
            "Promise.all(Array.from({length: 4}, worker)).then(() => done(length));", ids[at:at + 500])
    print(f"{len(ids)} thumbnail files made in {time.time() - start:.1f} s, data URLs of "
          f"{total / max(1, len(ids)) / 1024:.1f} KB on average", flush=True)


def thumbnail_calls(d):
    return d.script("return (window.__calls && window.__calls.counts.thumbnail) || 0;")


def app_turn(d, probe, folder, view, origin, args, processes):
    """Into the folder and its view; once its top is shown, the notches at once, with the
    page's frames and its thumbnail requests recorded."""
    d.script(COUNT_CALLS)
    enter(d, folder, view)
    # The top is shown once a frame has been painted with it.
    d.async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));")
    r = d.script("const r = document.querySelector('.explorer').getBoundingClientRect();"
                 "return [r.left, r.top, r.width, r.height].map(Math.round);")
    rect = (origin[0] + r[0], origin[1] + r[1], r[2], r[3])
    d.script(PROBE)
    d.script("window.__wheel.start(); return 1;")
    before = thumbnail_calls(d)
    run = turn(probe, rect, args.notches, args.delay, processes, still=0)
    frames = d.script("return window.__wheel.stop();")
    run["thumbnails"] = (before, thumbnail_calls(d))
    return run, frames


COLUMNS = WHEEL_COLUMNS + ("thumbnails asked before", "thumbnails asked by the end")


def goals(rows, reference, bares):
    """The pooled 95th percentiles beside the 20-file grid's and the bare window's, and
    whether each case meets the goal in every round. Its movement after the last notch is
    held to the bare window's turns of its kind over the run: the toolkit's smooth scroll
    ends on one frame or the next from one turn to another, so no single turn of it bounds
    a round, and three rounds are too few for a median of their own. The latest of the
    toolkit's turns bounds each round, and the median of all the rounds of a kind is held
    to the median of those turns."""
    print()
    ref = p95([g for r in rows[reference] for g in r["gaps"]])
    after = lambda runs: [r["moving after last notch"] for r in runs]  # noqa: E731
    kind_of = lambda name: "grid" if "grid" in name else "list"  # noqa: E731
    cases = [n for n in rows if n not in bares.values() and n != reference]
    toolkit = {}
    for kind, bare in bares.items():
        ours = [a for n in cases if kind_of(n) == kind for a in after(rows[n])]
        if not ours:
            continue
        theirs = after(rows[bare])
        latest, middle = max(theirs), statistics.median(theirs)
        within = statistics.median(ours) <= middle + FRAME
        toolkit[kind] = latest, within
        print(f"{kind}s: moving after the last notch, median over the cases' rounds {statistics.median(ours):.0f} ms, "
              f"the bare window's {middle:.0f} over {len(theirs)} turns, its latest {latest:.0f}: "
              f"{'within a frame' if within else 'MORE THAN A FRAME LATER'}", flush=True)
    for name in [reference] + cases:
        runs = rows[name]
        kind = kind_of(name)
        ours = p95([g for r in runs for g in r["gaps"]])
        floor = p95([g for r in rows[bares[kind]] for g in r["gaps"]])
        frame = max(r["page frame max"] for r in runs)
        met = frame <= 100 and ours <= 1.5 * ref
        text = ""
        if name != reference:
            latest, within = toolkit[kind]
            worst = max(after(runs))
            met = met and worst <= latest + FRAME and within
            text = (f"; moving after the last notch at most {worst:.0f} ms, median {statistics.median(after(runs)):.0f}, "
                    f"the bare window's latest {latest:.0f}")
        print(f"{name}: worst page frame {frame:.0f} ms; screen gap p95 over all rounds {ours:.1f} ms, "
              f"{ours / ref:.2f} x the {REFERENCE}-file grid's ({ref:.1f}), {ours / floor:.2f} x the bare window's"
              f"{text}: {'goal met' if met else 'GOAL NOT MET'}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("source")
    parser.add_argument("out")
    parser.add_argument("probe")
    parser.add_argument("bare")
    parser.add_argument("--cases", default=f"grid:{REFERENCE},list:2000,grid:2000,list:20000,grid:20000")
    parser.add_argument("--sizes", default="2000,10000,20000", help="the large folders the vault holds")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--notches", type=int, default=30)
    parser.add_argument("--delay", type=int, default=30)
    parser.add_argument("--keep", help="a directory whose vault is filled once and used again by later runs")
    parser.add_argument("--one-start", action="store_true", help="one start of the application per round")
    args = parser.parse_args()
    cases = [(kind, int(size)) for kind, size in (c.split(":") for c in args.cases.split(","))]
    sizes = sorted({int(s) for s in args.sizes.split(",")} | {s for _, s in cases if s != REFERENCE})

    work, env = scratch_in_memory("bw-thumb-wheel-bench-")
    if args.keep:
        env["HOME"] = os.path.join(args.keep, "home")
        os.makedirs(env["HOME"], exist_ok=True)
    bares = []
    try:
        with App(env) as d:
            open_vault(d)
            ok, listing = d.invoke("list_files")
            known = {f["name"]: f for f in listing["folders"]} if ok else {}
            folders = {}
            made = False
            for size in [REFERENCE] + sizes:
                name = f"Fotos {size}" if size == REFERENCE else f"Pasta {size}"
                if name not in known:
                    known[name] = fill(d, work, name, size, 1 if size == REFERENCE else EVERY)
                    made = True
                folders[size] = known[name]
            ok, listing = d.invoke("list_files")
            pictures = [f["id"] for f in listing["files"] if f["name"].endswith(".png")]
            if made:
                make_thumbnail_files(d, pictures)
            print(f"the vault holds {len(listing['files'])} files, {len(pictures)} of them pictures, "
                  f"with their thumbnail files", flush=True)
            box = explorer_margins(d)

        places, bare_rects, kinds = bare_windows(args.bare, work, cases, box, bares)
        bare_names = {kind: f"bare window, {size} plain {'tiles' if kind == 'grid' else 'rows'}"
                      for kind, size in kinds.items()}

        names = {(kind, size): f"{size}-{'picture' if size == REFERENCE else 'file'} {kind}" for kind, size in cases}
        reference = names.get(("grid", REFERENCE))
        rows = {n: [] for n in list(bare_names.values()) + list(names.values())}
        raw = []

        def bare(group, r, when):
            taken = []
            for kind, size in group:
                *rect, pid = bare_rects[kind]
                run = bare_turn(args.probe, rect, args.notches, args.delay, pid, [b.pid for b in bares])
                taken.append((bare_names[kind], measures(run), {"what": bare_names[kind], "round": r, "screen": run,
                                                                 "beside": names[(kind, size)], "when": when}))
            return taken

        def take(group, r):
            """One round of the cases of `group`, between turns of the bare window of each
            one's kind just before and just after it."""
            taken = bare(group, r, "before")
            app = App(env)
            with app as d:
                origin = unlocked(d, places)
                for kind, size in group:
                    run, frames = app_turn(d, args.probe, folders[size], "2" if kind == "grid" else "1", origin,
                                           args, children(app.proc.pid))
                    got = measures(run, frames)
                    got["thumbnails asked before"], got["thumbnails asked by the end"] = run["thumbnails"]
                    taken.append((names[(kind, size)], got,
                                  {"what": names[(kind, size)], "round": r, "screen": run, "page": frames}))
            return taken + bare(group, r, "after")

        bare_ready(args.probe, bare_rects, args.notches, args.delay)
        for r in range(args.rounds):
            # A fresh start for every case: neither the page nor the core holds a thumbnail
            # yet, and the thumbnail files are there. With --one-start, one start per
            # round, the cases one after another.
            for group in [cases] if args.one_start else [[case] for case in cases]:
                # A round starts once the host of this virtual machine leaves its processors
                # alone. One during which the host took them away all the same, in the
                # bare window's turns beside it too, was not on a quiet machine: it is
                # taken again. Every take is kept in the record.
                which = ", ".join(names[c] for c in group)
                for attempt in range(1, TAKES + 1):
                    if not host_quiet(STEAL):
                        print("the host has not let the machine be for ten minutes", flush=True)
                    taken = take(group, r)
                    stolen = max(got["host's steal %"] for _, got, _ in taken)
                    quiet = stolen <= STEAL
                    raw.extend(dict(entry, disturbed=not quiet) for _, _, entry in taken)
                    if quiet or attempt == TAKES:
                        break
                    print(f"round {r + 1} of {which}: the host took {stolen:.0f}% of the "
                          f"processors' time in one of its turns; taken again", flush=True)
                if not quiet:
                    print(f"round {r + 1} of {which} kept although the host took "
                          f"{stolen:.0f}% of the processors' time in it: the machine was not quiet", flush=True)
                for name, got, _ in taken:
                    rows[name].append(got)
            print(f"round {r + 1} done", flush=True)
        table(rows, COLUMNS)
        if reference:
            goals(rows, reference, bare_names)
        os.makedirs(args.out, exist_ok=True)
        with open(os.path.join(args.out, "thumb_wheel_runs.json"), "w") as f:
            json.dump(raw, f)
    finally:
        for proc in bares:
            proc.terminate()
            proc.wait(timeout=20)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
