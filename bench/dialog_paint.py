#!/usr/bin/python3
"""How soon the settings dialog shows after a click, on the first opening of a run and
on later ones, as the X server sees the window (software rendering under Xvfb).

Each round starts the application once per variant, interleaved: as built, with the
dialog veil's blur (the reference) and with the veil plain. A click on the gear button is a real X click;
the time is taken until the window's pixels change, and a frame that is mostly
white while the dark page opens its dialog is counted as a blank frame.

    xvfb-run -a -s "-screen 0 1920x1080x24" bench/dialog_paint.py APP SOURCE_DIR [ROUNDS]

Needs a build with BW_TEST_AUTOMATION (the page is reached through WebKitWebDriver)
and python3-gi (GDK reads the screen).
"""
import os
import shutil
import statistics
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

APP, SOURCE_DIR = sys.argv[1:3]
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 3
sys.argv = [sys.argv[0], APP, SOURCE_DIR, "/tmp"]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "ui"))
from app_e2e import wait_for, xdotool  # noqa: E402
from page_e2e import App, scratch_home, window_origin  # noqa: E402

# Style put over the built sheet: the veil with its blur (the reference) and without.
VARIANTS = {
    "as built": "",
    "blur": ".modal-backdrop { backdrop-filter: blur(6px); -webkit-backdrop-filter: blur(6px); }",
    "no blur": ".modal-backdrop { backdrop-filter: none; -webkit-backdrop-filter: none; }",
    "still": ".modal-backdrop { backdrop-filter: none; -webkit-backdrop-filter: none; }"
             " .modal-backdrop, .modal { animation: none; }",
}
OPENINGS = 5


def frame(x, y, w, h):
    """Every 397th byte of the window's pixels: enough to see a change or a white frame."""
    pix = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h)
    return pix.get_pixels()[::397]


def open_once(d, origin):
    x, y = origin
    w, h = d.script("return [innerWidth, innerHeight];")
    before = frame(x, y, w, h)
    cx, cy = d.script("const r = document.querySelector('.corner-btn').getBoundingClientRect();"
                      "return [r.left + r.width / 2, r.top + r.height / 2];")
    xdotool("mousemove", x + cx, y + cy)
    time.sleep(0.3)
    start = time.perf_counter()
    xdotool("click", 1)
    blank = False
    shown = None
    while time.perf_counter() - start < 10:
        now = frame(x, y, w, h)
        if sum(v > 230 for v in now) > 0.6 * len(now):
            blank = True
        if shown is None and sum(a != b for a, b in zip(before, now)) > 0.02 * len(now):
            shown = time.perf_counter() - start
            break
    wait_for(lambda: d.has(".settings"), 5)
    time.sleep(0.8)
    xdotool("key", "Escape")
    wait_for(lambda: not d.has(".modal-backdrop"), 5)
    time.sleep(0.8)
    return shown, blank


def run(variant):
    work, env = scratch_home("bw-bench-dialog-")
    try:
        with App(env) as d:
            d.script("localStorage.setItem('bw-theme', 'dark');")
            d.session("POST", "/refresh", {})
            wait_for(lambda: d.has("main form"), 20)
            if VARIANTS[variant]:
                d.script("const s = document.createElement('style'); s.textContent = arguments[0];"
                         "document.head.appendChild(s);", VARIANTS[variant])
            time.sleep(1.5)
            return [open_once(d, window_origin()) for _ in range(OPENINGS)]
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    results = {variant: [] for variant in VARIANTS}
    for r in range(ROUNDS):
        for variant in results:
            results[variant].append(run(variant))
    print(f"settings dialog, first and later openings ({ROUNDS} runs each, {OPENINGS} openings a run)")
    for variant, runs in results.items():
        first = [run[0][0] for run in runs if run[0][0] is not None]
        later = [o[0] for run in runs for o in run[1:] if o[0] is not None]
        blanks = sum(o[1] for run in runs for o in run)
        fmt = lambda xs: f"median {statistics.median(xs) * 1000:7.0f} ms, max {max(xs) * 1000:7.0f} ms" if xs else "none"
        print(f"  {variant:9}  first: {fmt(first)}   later: {fmt(later)}   blank frames: {blanks}")


if __name__ == "__main__":
    main()
