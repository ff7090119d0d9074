#!/usr/bin/env python3
"""How soon the tiles and rows of a folder of pictures show their pictures, in the real
application under Xvfb with real X wheel notches (thumb_wheel_bench.py's pictures and
wheel_bench.py's turns).

The vault holds a folder of 2,000 pictures and one of 24, all of 640 x 480, with their
thumbnail files made once. Each round starts the application afresh per view (grid, list)
and takes, in that view:
- fresh: the folder of 24 opened, from the first frame that shows its items until every
  one in view shows its picture;
- new: the folder of 2,000 entered, and once its top is shown, 40 notches down at once,
  into lines whose pictures were never asked for; from the last notch until the view is
  full;
- held away / held back: the stretch the next 100 notches cover is drawn once (scrolled
  through a view at a time, each left full), then 100 notches down over it and 100 up
  again: the share of the pairs of a frame and an item in view, while the view moves, in
  which the item shows its picture; and the time from the last notch until the view is
  full.
What each frame shows is read in the page at each requestAnimationFrame (after the scroll
events of the frame, before its painting): the items whose box meets the scrolled area
below its sticky heading, and which of them hold a drawn canvas. The page's `thumbnail`
calls are timed from its side (call to answer). Of the wait until the view is full, the
engine's share is the time inside those calls, and the page's own share is what is left
once that and the scroll's own movement after the last notch are taken out. Prints a
table of the medians over the rounds (min-max) and the goals; checks no timing.

    xvfb-run -a -s "-screen 0 1920x1080x24" thumb_fill_bench.py APP SOURCE_DIR OUT_DIR PROBE
        [--pictures 2000] [--views grid,list] [--rounds 3] [--delay 30] [--keep DIR]
"""
import argparse
import json
import os
import shutil
import statistics
import sys
import time

SOURCE_DIR = sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "ui"))
from app_e2e import wait_for  # noqa: E402
from browser_e2e import BACKSPACE, CTRL, keys, scratch_in_memory  # noqa: E402
from page_e2e import ENTER, App, window_origin  # noqa: E402
from thumb_wheel_bench import fill, make_thumbnail_files  # noqa: E402
from wheel_bench import KEY, OPEN, cell, open_vault, turn  # noqa: E402

SIZE = (640, 480)
FRESH = 24
NEW_NOTCHES = 40
HELD_NOTCHES = 100
# How long a view may take to fill before the case says it never did, in s.
FILL_LIMIT = 20

# The items in view and those showing their picture at every frame, and the page's
# `thumbnail` calls, on the wall clock that the probe uses.
RECORDER = r"""
const now = () => performance.timeOrigin + performance.now();
if (!window.__fill) {
  const calls = [];
  const proto = Object.getPrototypeOf(window.webkit.messageHandlers.burrowlock);
  const post = proto.postMessage;
  proto.postMessage = function timed(message) {
    const answer = post.call(this, message);
    if (message[0] === 'thumbnail') {
      const call = [now(), null];
      calls.push(call);
      const done = () => { call[1] = now(); };
      answer.then(done, done);
    }
    return answer;
  };
  // The items in view now, and how many of them show their picture.
  const look = () => {
    const el = document.querySelector('.explorer');
    const box = el.getBoundingClientRect();
    const head = el.querySelector('.ex-head');
    const top = head ? head.getBoundingClientRect().bottom : box.top;
    let seen = 0;
    let shown = 0;
    for (const item of el.querySelectorAll('[data-key^="f:"]')) {
      const r = item.getBoundingClientRect();
      if (r.bottom <= top || r.top >= box.bottom) continue;
      seen += 1;
      const canvas = item.querySelector('canvas');
      if (canvas && canvas.width > 0) shown += 1;
    }
    return [el.scrollTop, seen, shown];
  };
  window.__fill = {
    calls,
    start() {
      const frames = [];
      let on = true;
      const tick = (t) => {
        frames.push([performance.timeOrigin + t, ...look()]);
        if (on) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      this.stop = () => { on = false; return frames; };
    },
    full() {
      const [, seen, shown] = look();
      return seen > 0 && seen === shown;
    },
  };
}
return 1;
"""


def full_from(frames, since):
    """The time of the first frame at or after `since` from which every frame shows a
    full view, or None."""
    at = None
    for t, _, seen, shown in frames:
        if t < since:
            continue
        if seen > 0 and seen == shown:
            at = t if at is None else at
        else:
            at = None
    return at


def covered(spans, start, end):
    """How much of [start, end] the spans cover, overlaps counted once."""
    total, reach = 0.0, start
    for a, b in sorted((max(a, start), min(b, end)) for a, b in spans):
        if b <= max(a, reach):
            continue
        total += b - max(a, reach)
        reach = b
    return total


def shares(frames, calls, since, moving_until=None):
    """From `since` until the view is full: the whole wait, the engine's share (inside the
    `thumbnail` calls) and the page's own (neither inside a call nor while the scroll
    still moves, until `moving_until`)."""
    full = full_from(frames, since)
    if full is None:
        return {"until full": None}
    engine = covered([c for c in calls if c[1] is not None], since, full)
    moving = [(since, moving_until)] if moving_until else []
    busy = covered([c for c in calls if c[1] is not None] + moving, since, full)
    return {"until full": full - since, "engine's share": engine,
            "page's own share": full - since - busy, "calls": sum(1 for c in calls if since <= c[0] <= full)}


def moved_until(frames, since):
    """The last frame at or after `since` whose scroll position differs from the one before."""
    last = since
    for (t, top, _, _), (_, before, _, _) in zip(frames[1:], frames):
        if t >= since and top != before:
            last = t
    return last


def while_moving(frames, first, end):
    """The share, in %, of the pairs of a frame from `first` to `end` and an item in view
    in which the item showed its picture."""
    seen = sum(f[2] for f in frames if first <= f[0] <= end)
    shown = sum(f[3] for f in frames if first <= f[0] <= end)
    return 100.0 * shown / seen if seen else None


def wait_full(d, limit=FILL_LIMIT):
    if not wait_for(lambda: d.script("return window.__fill.full();"), limit):
        print(f"the view was not full after {limit} s", flush=True)


def settled(d):
    """Until no call has been made for a second: the loader is done with what it asks for
    now. Bounded: the loader may go on to the folder's far pictures."""
    wait_for(lambda: d.script("const c = window.__fill.calls; const last = c[c.length - 1];"
                              "return !last || (last[1] !== null && performance.timeOrigin + performance.now()"
                              " - last[1] > 1000);"), 10)


def rect_of(d, origin):
    r = d.script("const r = document.querySelector('.explorer').getBoundingClientRect();"
                 "return [r.left, r.top, r.width, r.height].map(Math.round);")
    return (origin[0] + r[0], origin[1] + r[1], r[2], r[3])


def into(d, folder, view):
    """Into the folder from the top level, in the view (1 the list, 2 the grid) chosen there;
    the recorder runs from just before."""
    keys(d, BACKSPACE)
    keys(d, CTRL, view)
    item = f'[data-key="d:{folder["id"]}"]'
    if not wait_for(lambda: d.has(item), 60):
        raise RuntimeError("the folder is not shown")
    d.click(item)
    d.script("window.__fill.start(); return 1;")
    keys(d, ENTER)
    if not wait_for(lambda: d.text(".crumb.here") == folder["name"], 60):
        raise RuntimeError("the folder was not entered")


def stop(d):
    return d.script("return window.__fill.stop();"), d.script("return window.__fill.calls;")


def notched(d, probe, rect, notches, delay, button):
    """A turn of `notches` down (5) or up (4) at once, recorded until the view is full."""
    d.script("window.__fill.start(); return 1;")
    run = turn(probe, rect, notches, delay, [], still=0, button=button)
    wait_full(d)
    frames, calls = stop(d)
    first, last = run["notches"][0], run["notches"][-1]
    end = moved_until(frames, last)
    got = shares(frames, calls, last, end)
    got["moving after last notch"] = end - last
    got["shown while moving %"] = while_moving(frames, first, end)
    got["distance"] = frames[-1][1] - frames[0][1]
    got["trace"] = {"notches": run["notches"], "frames": frames, "calls": calls}
    return got


def draw_stretch(d, distance):
    """Scrolls from here `distance` px down a view at a time, each left full, and back."""
    here = d.script("return document.querySelector('.explorer').scrollTop;")
    height = d.script("return document.querySelector('.explorer').clientHeight;")
    top = here
    while top < here + distance:
        top = min(here + distance, top + height * 0.8)
        d.script("document.querySelector('.explorer').scrollTop = arguments[0]; return 1;", top)
        time.sleep(0.05)
        wait_full(d)
    d.script("document.querySelector('.explorer').scrollTop = arguments[0]; return 1;", here)
    time.sleep(0.05)
    wait_full(d)
    settled(d)


def view_round(env, probe, folders, view, delay):
    """The cases of one view, on a fresh start of the application."""
    kind = "grid" if view == "2" else "list"
    got = {}
    with App(env) as d:
        d.type("input[autocomplete=current-password]", KEY + ENTER)
        if not wait_for(lambda: d.has(OPEN), 60):
            raise RuntimeError("the vault did not open")
        origin = window_origin()
        d.script(RECORDER)

        into(d, folders["fresh"], view)
        wait_full(d)
        frames, calls = stop(d)
        shown = next((t for t, _, seen, _ in frames if seen > 0), None)
        got[f"{kind}: fresh folder of {FRESH}"] = dict(shares(frames, calls, shown) if shown else {"until full": None},
                                                  trace={"frames": frames, "calls": calls})

        into(d, folders["large"], view)
        # Its top is shown once a frame has been painted with it; the notches start at once.
        d.async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));")
        stop(d)
        rect = rect_of(d, origin)
        got[f"{kind}: new, {NEW_NOTCHES} notches"] = new = notched(d, probe, rect, NEW_NOTCHES, delay, 5)
        settled(d)

        # The stretch the next turn covers, with room to spare, drawn once.
        draw_stretch(d, new["distance"] * HELD_NOTCHES / NEW_NOTCHES * 1.3)
        got[f"{kind}: held away, {HELD_NOTCHES} notches"] = notched(d, probe, rect, HELD_NOTCHES, delay, 5)
        settled(d)
        got[f"{kind}: held back, {HELD_NOTCHES} notches"] = notched(d, probe, rect, HELD_NOTCHES, delay, 4)
    for name, figures in got.items():
        print(f"{name}: " + ", ".join(f"{c} {figures[c]:.0f}" for c in COLUMNS if figures.get(c) is not None), flush=True)
    return got


COLUMNS = ("until full", "engine's share", "page's own share", "calls", "moving after last notch",
           "shown while moving %", "distance")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("source")
    parser.add_argument("out")
    parser.add_argument("probe")
    parser.add_argument("--pictures", type=int, default=2000, help="the large folder's pictures")
    parser.add_argument("--views", default="grid,list")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--delay", type=int, default=30)
    parser.add_argument("--keep", help="a directory whose vault is filled once and used again by later runs")
    args = parser.parse_args()

    work, env = scratch_in_memory("bw-thumb-fill-bench-")
    if args.keep:
        env["HOME"] = os.path.join(args.keep, "home")
        os.makedirs(env["HOME"], exist_ok=True)
    try:
        with App(env) as d:
            open_vault(d)
            ok, listing = d.invoke("list_files")
            known = {f["name"]: f for f in listing["folders"]} if ok else {}
            folders = {}
            made = []
            for what, count in {"large": args.pictures, "fresh": FRESH}.items():
                name = f"Fotos {SIZE[0]} {count}"
                if name not in known:
                    known[name] = fill(d, work, name, count, 1, SIZE)
                    made.append(known[name]["id"])
                folders[what] = known[name]
            if made:
                ok, listing = d.invoke("list_files")
                make_thumbnail_files(d, [f["id"] for f in listing["files"] if f["folder"] in made])

        rows = {}
        raw = []
        for r in range(args.rounds):
            for kind in args.views.split(","):
                got = view_round(env, args.probe, folders, "2" if kind == "grid" else "1", args.delay)
                for name, figures in got.items():
                    rows.setdefault(name, []).append(figures)
                raw.append({"round": r, "view": kind, "cases": got})
            print(f"round {r + 1} done", flush=True)

        print()
        print("| median (min-max), ms | " + " | ".join(COLUMNS) + " |")
        print("|---|" + "---|" * len(COLUMNS))
        for name, runs in rows.items():
            print(f"| {name} | " + " | ".join(cell([x[c] for x in runs if x.get(c) is not None]) for c in COLUMNS) +
                  " |", flush=True)
        print()
        for name, runs in rows.items():
            worst = lambda c: max((x.get(c) if x.get(c) is not None else float("inf")) for x in runs)  # noqa: E731
            if "held" in name:
                share = min(x.get("shown while moving %") or 0 for x in runs)
                met = share >= 95 and worst("until full") <= 100
                text = f"shown while moving at least {share:.0f} %, full at most {worst('until full'):.0f} ms after"
            else:
                bound = 50 if "fresh" in name else 100
                met = worst("page's own share") <= bound
                own, engine = worst("page's own share"), worst("engine's share")
                text = f"the page's own share at most {own:.0f} ms (bound {bound}), the engine's at most {engine:.0f}"
            print(f"{name}: {text}: {'goal met' if met else 'GOAL NOT MET'}", flush=True)
        os.makedirs(args.out, exist_ok=True)
        with open(os.path.join(args.out, "thumb_fill_runs.json"), "w") as f:
            json.dump(raw, f)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
