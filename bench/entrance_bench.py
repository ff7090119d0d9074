#!/usr/bin/env python3
"""How soon the thumbnails show after a switch between the list and the grid, in the
real application under Xvfb, driven by WebKitWebDriver with real key presses.

A folder is filled through the bridge with PICTURES distinct pictures, and the grid is
scrolled through once so that every thumbnail is in the page. Then, at the top of the
view and in its middle, Ctrl+2 and Ctrl+1 are pressed in turn; the page times, from
the key's time stamp to the end of a frame (its requestAnimationFrame callbacks, then
the task after the paint):
- drawn: the first frame in which every row or tile in view shows its thumbnail;
- still: the last frame that changes anything (the entrance, an element, a picture),
  once a second has passed without change.
Prints a table of medians (min-max); asserts no timing (it fails only when the
thumbnails never show).

    xvfb-run -a -s "-screen 0 1920x1080x24" entrance_bench.py APP SOURCE_DIR OUT_DIR [--pictures 2000] [--rounds 5]
"""
import argparse
import os
import shutil
import statistics
import sys
import time

SOURCE_DIR = sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "ui"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import wait_for  # noqa: E402
from browser_e2e import CTRL, keys, scratch_in_memory  # noqa: E402
from page_e2e import ENTER, App  # noqa: E402
from thumb_memory_bench import grid_to_the_end, pss_mib, settle, vault_of_pictures, web_process  # noqa: E402

TRACE = False

# The page side (its policy allows no eval, so the probe comes in as a driver script).
# Armed before a key press: the press starts it; every frame after it then notes whether
# the items in view all show their thumbnail, and whether anything changed since the
# frame before: an element or attribute in the explorer (a canvas is given its size
# when it is drawn), or an animation that ran in this frame or the one before (the
# frame after the last step paints the final state).
PROBE = r"""
window.__entrance = {
  arm(css) {
    const explorer = document.querySelector('.explorer');
    const p = { start: null, drawn: null, still: null, last: null, frames: 0, timeline: [] };
    let changed = false;
    let wasRunning = false;
    const observer = new MutationObserver(() => { changed = true; });
    const drawn = (t) => { const c = t.querySelector('canvas'); return !!c && c.width > 0; };
    // [in view, drawn of them, in the document, drawn of them]
    const counts = () => {
      const v = explorer.getBoundingClientRect();
      const all = [...explorer.querySelectorAll(css)];
      const seen = all.filter((t) => { const r = t.getBoundingClientRect(); return r.bottom > v.top && r.top < v.bottom; });
      return [seen.length, seen.filter(drawn).length, all.length, all.filter(drawn).length];
    };
    const afterPaint = (f) => { const ch = new MessageChannel(); ch.port1.onmessage = f; ch.port2.postMessage(0); };
    const frame = () => {
      p.frames += 1;
      const running = document.getAnimations().some((a) => a.playState === 'running');
      const animated = running || wasRunning;
      wasRunning = running;
      afterPaint(() => {
        const now = performance.now();
        if (changed || animated) p.last = now;
        changed = false;
        const n = counts();
        p.timeline.push([Math.round(now - p.start), ...n]);
        if (p.drawn === null && n[0] > 0 && n[0] === n[1]) p.drawn = now - p.start;
        if (p.drawn !== null && now - p.last > 1000) {
          p.still = p.last - p.start;
          observer.disconnect();
        } else if (p.frames < 5000) requestAnimationFrame(frame);
      });
    };
    const on = (e) => {
      if (p.start !== null) return;
      p.start = e.timeStamp;
      p.last = e.timeStamp;
      window.removeEventListener('keydown', on, true);
      observer.observe(explorer, { subtree: true, childList: true, attributes: true, characterData: true });
      requestAnimationFrame(frame);
    };
    window.addEventListener('keydown', on, true);
    this.probe = p;
  },
  result() { const p = this.probe; return p && p.still !== null ? [p.drawn, p.still, p.frames] : null; },
  timeline() { return this.probe.timeline; },
};
return 1;
"""

VIEWS = {"2": (".ex-grid .ex-tile", "grid"), "1": (".ex-list .ex-row", "list")}


def switch(d, key):
    """Presses Ctrl+key; gives the milliseconds to the frame with every thumbnail in view
    and to the last frame that changes."""
    css, name = VIEWS[key]
    d.script("window.__entrance.arm(arguments[0]); return 1;", css)
    keys(d, CTRL, key)
    if not wait_for(lambda: d.script("return window.__entrance.result();") is not None, 120):
        raise RuntimeError(f"to the {name}: the thumbnails in view never all showed")
    drawn, still, _frames = d.script("return window.__entrance.result();")
    if TRACE:
        # The frames up to the last change: time, in view, drawn of them, rendered, drawn of them.
        steps = [t for t in d.script("return window.__entrance.timeline();") if t[0] <= still + 20]
        print(f"to the {name}: " + " ".join("{}:{}/{},{}/{}".format(*t) for t in steps), flush=True)
    return drawn, still


def load_every_thumbnail(d):
    """The grid scrolled through, each view waiting for its thumbnails: the page then holds
    every thumbnail of the folder."""
    keys(d, CTRL, "2")
    if not wait_for(lambda: d.has(".ex-grid .ex-tile"), 30):
        raise RuntimeError("no grid")
    start = time.time()
    grid_to_the_end(d)
    print(f"every thumbnail loaded in {time.time() - start:.1f} s", flush=True)
    keys(d, CTRL, "1")


def cell(values):
    return f"{statistics.median(values):.0f} ({min(values):.0f}-{max(values):.0f})" if values else "-"


def table(rows):
    print()
    print("| switch | thumbnails in view drawn: median (min-max) ms | nothing changes any more: median (min-max) ms |")
    print("|---|---|---|")
    for name, (drawn, still) in rows.items():
        print(f"| {name} | {cell(drawn)} | {cell(still)} |", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("source")
    parser.add_argument("out")
    parser.add_argument("--pictures", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--trace", action="store_true", help="print every frame of each switch")
    args = parser.parse_args()
    global TRACE
    TRACE = args.trace

    work, env = scratch_in_memory("bw-entrance-bench-")
    app = App(env)
    try:
        with app as d:
            folder_row = vault_of_pictures(d, work, args.pictures)
            d.click(folder_row)
            keys(d, ENTER)
            wait_for(lambda: d.text(".crumb.here") == "Fotos", 30)
            load_every_thumbnail(d)
            d.script(PROBE)
            pid = web_process(app.proc.pid)
            print(f"web process Pss with every thumbnail in the page: {settle(d, pid).pss:.0f} MiB", flush=True)
            # Each switch starts at the top of the view or in its middle (the other view
            # opens at its top).
            steps = [("2", "list to grid", 0), ("1", "grid to list", 0), ("2", "list to grid", 1),
                     ("1", "grid to list", 1)]
            rows = {f"{what}, from {'the middle' if middle else 'the top'}": ([], []) for _, what, middle in steps}
            for r in range(args.rounds):
                for key, what, middle in steps:
                    d.script("const e = document.querySelector('.explorer');"
                             "e.scrollTop = arguments[0] ? e.scrollHeight / 2 : 0; return 1;", middle)
                    time.sleep(1.0)
                    drawn, still = switch(d, key)
                    row = rows[f"{what}, from {'the middle' if middle else 'the top'}"]
                    row[0].append(drawn)
                    row[1].append(still)
                print(f"round {r + 1} done", flush=True)
            print(f"web process Pss after the switches: {pss_mib(pid):.0f} MiB", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    table(rows)


if __name__ == "__main__":
    main()
