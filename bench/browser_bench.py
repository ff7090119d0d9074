#!/usr/bin/env python3
"""How quickly the vault browser answers in a large folder, in the real application
under Xvfb (software rendering), driven by WebKitWebDriver with real key presses,
clicks and wheel turns.

For every size a folder is filled through the bridge with that many small files
(one in fifty a picture), then each action is timed in the page itself: from the
event's time stamp to the end of the first frame that shows its result (the
frame's requestAnimationFrame callbacks, then the task that follows the paint).
Wheel scrolling gives the worst gap between two frames while the wheel turns.
Prints one table; asserts no timing (it fails only when an action never shows).

    xvfb-run -a -s "-screen 0 1920x1080x24" browser_bench.py APP SOURCE_DIR OUT_DIR [--sizes 2000,20000] [--rounds 3]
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
from app_e2e import wait_for, xdotool  # noqa: E402
from browser_e2e import BACKSPACE, CONTENT, CTRL, fill_folder, keys, pointer, scratch_in_memory, at, press, release  # noqa: E402
from page_e2e import ENTER, App  # noqa: E402

KEY = "uma chave de medida"

# The page side: one armed measurement at a time. The first event of the given type (a
# key press, or the click that a release completes) after arming starts it; each following frame checks the named result and, once it holds,
# the time after that frame's paint is the answer. (The page's policy allows no eval, so
# the results to wait for are named here.)
PROBE = r"""
const all = (css) => document.querySelectorAll(css);
const status = (text) => [...all('.statusbar span')].some((s) => s.textContent === text);
const shows = {
  entered: ([name, items]) => document.querySelector('.crumb.here')?.textContent === name &&
    !!document.querySelector('.ex-row') && status(items),
  allSelected: ([text]) => status(text) && !document.querySelector('.ex-row:not(.sel), .ex-tile:not(.sel)'),
  oneSelected: ([text]) => status(text) && all('.ex-row.sel, .ex-tile.sel').length === 1,
  grid: () => !!document.querySelector('.ex-grid .ex-tile'),
  list: () => !!document.querySelector('.ex-list .ex-row'),
};
window.__bench = {
  arm(name, args, type) {
    const probe = { start: null, result: null, frames: 0 };
    const afterPaint = (f) => { const ch = new MessageChannel(); ch.port1.onmessage = f; ch.port2.postMessage(0); };
    const frame = () => {
      probe.frames += 1;
      afterPaint(() => {
        if (shows[name](args)) probe.result = performance.now() - probe.start;
        else if (probe.frames < 5000) requestAnimationFrame(frame);
      });
    };
    const on = (e) => {
      if (probe.start !== null) return;
      probe.start = e.timeStamp;
      window.removeEventListener(type, on, true);
      requestAnimationFrame(frame);
    };
    window.addEventListener(type, on, true);
    this.probe = probe;
  },
  result() { return this.probe ? this.probe.result : null; },
  frames: null,
  watchFrames() {
    // From the start of the watch to its end: a wheel that draws no frame at all shows
    // as one long gap.
    const times = [performance.now()];
    let on = true;
    const tick = (t) => { times.push(t); if (on) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    this.frames = { times, stop: () => { on = false; } };
  },
  worstGap() {
    // Up to the explorer's last movement: the wheel's smooth scroll ends there.
    this.frames.stop();
    const end = document.querySelector('.explorer').__moved;
    const t = [...this.frames.times.filter((x) => x < end), end];
    let worst = 0;
    for (let i = 1; i < t.length; i += 1) worst = Math.max(worst, t[i] - t[i - 1]);
    return [worst, t.length];
  },
};
return 1;
"""


def timed(d, shows, act, what, event="keydown"):
    """Arms the probe, acts, and gives the milliseconds to the frame that shows the result."""
    d.script("window.__bench.arm(arguments[0], arguments[1], arguments[2]); return 1;", shows[0], list(shows[1:]),
             event)
    act()
    if not wait_for(lambda: d.script("return window.__bench.result();") is not None, 300):
        raise RuntimeError(f"{what}: the result never showed")
    return d.script("return window.__bench.result();")


# The explorer's scroll position and the milliseconds since it last moved; `arguments[0]`
# true puts it back at the top first.
SCROLLED = """
const x = document.querySelector('.explorer');
if (x.__moved === undefined) {
  x.__moved = performance.now();
  x.addEventListener('scroll', () => { x.__moved = performance.now(); }, {passive: true});
}
if (arguments[0] && x.scrollTop !== 0) x.scrollTop = 0;
return [x.scrollTop, performance.now() - x.__moved];
"""


def scroll_settled(d, where, seconds=60):
    """Waits until the explorer is scrolled (`where` "down") or back at the top ("top")
    and has been still for half a second: a smooth scroll runs on after the wheel."""
    def settled():
        top, still = d.script(SCROLLED, where == "top")
        return (top > 0 if where == "down" else top == 0) and still > 500
    return wait_for(settled, seconds)


def wheel(d, css, turns):
    """Real wheel turns through the X server over the element, while the page records frames."""
    x, y = d.script("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                    "return [Math.round(r.left + r.width / 2), Math.round(r.top + Math.min(r.height / 2, 200))];", css)
    if not scroll_settled(d, "top"):
        raise RuntimeError("the folder does not stay at its top")
    xdotool("mousemove", CONTENT[0] + x, CONTENT[1] + y)
    d.still()  # the row under the pointer takes its hover
    d.script("window.__bench.watchFrames(); return 1;")
    xdotool("click", "--repeat", turns, "--delay", 25, 5)
    if not scroll_settled(d, "down"):
        raise RuntimeError("the wheel did not scroll the folder")
    worst, frames = d.script("return window.__bench.worstGap();")
    if not scroll_settled(d, "top"):
        raise RuntimeError("the folder does not go back to its top")
    return worst


def one_round(d, folder, size, rows):
    name = folder["name"]
    folder_row = f'.ex-row[data-key="d:{folder["id"]}"]'
    keys(d, CTRL, "1")
    shows(d, folder_row)
    d.click(folder_row)
    rows["enter the folder"].append(timed(d, ("entered", name, f"{size} itens"), lambda: keys(d, ENTER),
                                          "entering the folder"))
    d.still()
    rows["Ctrl+A"].append(timed(d, ("allSelected", f"{size} itens selecionados"), lambda: keys(d, CTRL, "a"),
                                "Ctrl+A"))
    target = '.ex-row[data-key="%s"] .nm' % d.script("return document.querySelectorAll('.ex-row')[3].dataset.key;")
    rows["click selecting one row"].append(timed(d, ("oneSelected", "1 item selecionado"),
                                                 lambda: pointer(d, at(d, target), press(), release()),
                                                 "a click on a row", "click"))
    d.still()
    rows["switch to grid"].append(timed(
        d, ("grid",), lambda: keys(d, CTRL, "2"), "the grid"))
    d.still()
    rows["wheel scrolling the grid, worst gap"].append(wheel(d, ".ex-grid", 30))
    rows["switch back to list"].append(timed(
        d, ("list",), lambda: keys(d, CTRL, "1"), "the list"))
    d.still()
    rows["wheel scrolling the list, worst gap"].append(wheel(d, ".ex-list", 30))
    keys(d, BACKSPACE)
    shows(d, folder_row)


def shows(d, css, what=None):
    if not wait_for(lambda: d.has(css), 60):
        raise RuntimeError(f"{what or css} never showed")


def reference_round(d, folder, gaps):
    """The wheel over a list short enough to be in the document whole: what scrolling costs
    the web view itself here, with nothing of the page's own to do."""
    folder_row = f'.ex-row[data-key="d:{folder["id"]}"]'
    keys(d, CTRL, "1")
    shows(d, folder_row)
    d.click(folder_row)
    keys(d, ENTER)
    if not wait_for(lambda: d.text(".crumb.here") == folder["name"] and d.has(".ex-list .ex-row"), 60):
        raise RuntimeError("the short folder was not entered")
    d.still()
    gaps.append(wheel(d, ".ex-list", 30))
    keys(d, BACKSPACE)
    shows(d, folder_row)


def filled_folder(d, work, size):
    """A new folder at the top level, "Pasta SIZE", filled with that many files."""
    start = time.time()
    ok, folder = d.invoke("create_folder", {"name": f"Pasta {size}", "parent": None})
    if not ok:
        raise RuntimeError(f"no folder: {folder}")
    fill_folder(d, work, folder["id"], size)
    print(f"filled a folder with {size} files in {time.time() - start:.1f} s", flush=True)
    return folder


def table(sizes, rows, reference_gaps):
    print()
    print("| action | " + " | ".join(f"{s} entries: median (min-max) ms" for s in sizes) + " |")
    print("|---|" + "---|" * len(sizes))
    for name in rows[sizes[0]]:
        cells = []
        for size in sizes:
            v = rows[size][name]
            cells.append(f"{statistics.median(v):.0f} ({min(v):.0f}-{max(v):.0f})" if v else "-")
        print(f"| {name} | " + " | ".join(cells) + " |", flush=True)
    print(f"reference, wheel scrolling a list of 40 entries (all in the document), worst gap: "
          f"{statistics.median(reference_gaps):.0f} ({min(reference_gaps):.0f}-{max(reference_gaps):.0f}) ms", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("source")
    parser.add_argument("out")
    parser.add_argument("--sizes", default="2000,20000")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]

    work, env = scratch_in_memory("bw-browser-bench-")
    try:
        with App(env) as d:
            if d.invoke("create_vault", {"key": KEY}) != (True, None):
                raise RuntimeError("no vault")
            d.session("POST", "/refresh", {})
            shows(d, ".vault .empty", "the new vault")
            folders = {size: filled_folder(d, work, size) for size in sizes}
            ok, reference = d.invoke("create_folder", {"name": "Pasta curta", "parent": None})
            fill_folder(d, work, reference["id"], 40)
            d.session("POST", "/refresh", {})
            shows(d, ".vault .ex-row", "the filled vault")
            d.script(PROBE)
            rows = {size: {name: [] for name in ("enter the folder", "Ctrl+A", "click selecting one row",
                                                 "switch to grid", "switch back to list",
                                                 "wheel scrolling the list, worst gap",
                                                 "wheel scrolling the grid, worst gap")} for size in sizes}
            reference_gaps = []
            for r in range(args.rounds):
                reference_round(d, reference, reference_gaps)
                for size in sizes:
                    one_round(d, folders[size], size, rows[size])
                print(f"round {r + 1} done", flush=True)
                if r + 1 < args.rounds:
                    table(sizes, rows, reference_gaps)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    table(sizes, rows, reference_gaps)


if __name__ == "__main__":
    main()
