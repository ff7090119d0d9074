#!/usr/bin/env python3
"""Wheel scrolling in the vault browser beside a bare GTK + WebKitGTK window, in the
real application under Xvfb, with real X wheel notches.

The application's vault gets one folder per size, filled through the bridge (one file
in fifty a picture). Beside it run bare windows of the same size (bench_bare_window:
the web view's default settings, so the same smooth scrolling), each showing a static
page without script whose scrolling area lies where the explorer lies: as many plain
tiles in a CSS grid as the largest grid, and as many plain rows as the largest list.

Every round starts the application afresh and turns the wheel (bench_wheel_probe: XTest
notches, the screen's changes seen through XDamage) over each bare window and each
folder, one after the other; a folder is entered and its view shown as a user does, and
the notches start once its area has been still for a moment. From outside: the gaps
between changes of the screen while the content moves (from the first notch to the last
change that moved it), the time from the last notch to that change, and to the last
change of any kind (a row taking the pointer's hover once the scroll ends is a change,
not a movement). From inside the page: the gaps between its frames
(requestAnimationFrame) over the same time, the worst and how many exceed 33 and
100 ms, and when its scroll position last changed.
Prints a table of the medians over the rounds (min-max), and the 95th percentile of the
screen's gaps over all rounds beside the bare window's; checks no timing.

    xvfb-run -a -s "-screen 0 3000x1080x24" wheel_bench.py APP SOURCE_DIR OUT_DIR PROBE BARE
        [--cases grid:20000,list:2000,list:20000] [--rounds 5] [--notches 30] [--delay 25] [--keep DIR]
"""
import argparse
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "ui"))
from app_e2e import descendants, wait_for, window_geometry  # noqa: E402
from browser_e2e import BACKSPACE, CTRL, keys, scratch_in_memory  # noqa: E402
from page_e2e import ENTER, App, window_origin  # noqa: E402
from browser_bench import filled_folder  # noqa: E402

KEY = "uma chave de medida"
# The browser shown, in whichever view the last run left it.
OPEN = ".vault .empty, .vault .ex-row, .vault .ex-tile"
WIDTH, HEIGHT = 980, 660
# Seconds from the first notch over which the processor time is taken: the notches and
# the movement after them.
CPU_WINDOW = 1.5

# The page's frames and its scroll position at each, from start() to stop(), on the
# wall clock that the probe uses.
PROBE = r"""
window.__wheel = {
  start() {
    const el = document.querySelector('.explorer');
    const frames = [[performance.timeOrigin + performance.now(), el.scrollTop]];
    let on = true;
    const tick = (t) => { frames.push([performance.timeOrigin + t, el.scrollTop]); if (on) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    this.run = { frames, stop: () => { on = false; } };
  },
  stop() { this.run.stop(); return this.run.frames; },
};
return 1;
"""

TILE_CSS = """
.s { display: grid; grid-template-columns: repeat(auto-fill, minmax(150px, 1fr)); gap: 8px; margin-top: 10px; }
.t { display: flex; flex-direction: column; align-items: center; gap: 6px; padding: 10px 8px 12px; }
.m { width: 100%; aspect-ratio: 1; border-radius: 10px; background: #f6f6f6; }
.n { font-size: 13px; line-height: 1.35; min-height: calc(2 * 1.35em); text-align: center; }
.z { font-size: 11.5px; color: #a1a1a1; }
"""
ROW_CSS = """
.r { display: grid; grid-template-columns: minmax(220px, 3fr) 150px minmax(120px, 1.3fr) 110px 150px;
     column-gap: 16px; align-items: center; padding: 0 10px; height: 44px; font-size: 14px; }
.r i { width: 28px; height: 28px; display: inline-block; vertical-align: middle; margin-right: 12px; background: #f6f6f6; }
.r span { font-size: 13px; color: #6e6e6e; }
"""


def bare_page(path, kind, count, above, below):
    """A static page: a scrolling area `above` px from the top and `below` from the bottom,
    as the explorer lies, holding `count` tiles or rows."""
    if kind == "grid":
        items = "".join(f'<div class="t"><div class="m"></div><span class="n">arquivo {i:05}.txt</span>'
                        f'<span class="z">{i % 3000} B</span></div>' for i in range(1, count + 1))
        style, body = TILE_CSS, f'<div class="s">{items}</div>'
    else:
        items = "".join(f'<div class="r"><div><i></i>arquivo {i:05}.txt</div><span>15/12/2026 10:00</span>'
                        f'<span>Arquivo TXT</span><span>{i % 3000 // 1024 + 1} KB</span><div></div></div>'
                        for i in range(1, count + 1))
        style, body = ROW_CSS, items
    with open(path, "w") as f:
        f.write(f"""<!doctype html><html><head><meta charset="utf-8"><style>
html, body {{ height: 100%; margin: 0; overflow: hidden; font-family: sans-serif; }}
* {{ box-sizing: border-box; }}
body {{ display: flex; flex-direction: column; }}
.h {{ height: {above}px; flex: none; border-bottom: 1px solid #e8e8e8; }}
.f {{ height: {below}px; flex: none; border-top: 1px solid #e8e8e8; }}
.x {{ flex: 1; min-height: 0; overflow-y: auto; padding: 8px 18px 24px; }}
{style}</style></head><body><div class="h"></div><div class="x">{body}</div><div class="f"></div></body></html>""")


def bare_window(exe, page, title, x):
    output = tempfile.TemporaryFile()
    proc = subprocess.Popen([exe, page, title, str(x), "0", str(WIDTH), str(HEIGHT)],
                            stdout=subprocess.PIPE, stderr=output)
    # A busy machine can take a minute or more to show a first web view.
    shown = (select.select([proc.stdout], [], [], 180)[0] and proc.stdout.readline() == b"loaded\n" and
             wait_for(lambda: proc.poll() is not None or any(w[0] == title for w in window_geometry()), 180))
    if not shown or proc.poll() is not None:
        proc.kill()
        proc.wait()
        output.seek(0)
        raise RuntimeError(f"no window {title} (status {proc.returncode}): "
                           f"{output.read().decode(errors='replace')[-2000:]}")
    return proc


def cpu_ms(roots):
    """The processor time taken so far by the processes `roots` and all theirs."""
    total = 0
    for pid in roots + [p for root in roots for p in descendants(root)]:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total * 1000 / os.sysconf("SC_CLK_TCK")


def children(pid):
    """The processes that `pid` started."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def turn(probe, rect, notches, delay, processes, still=None, button=5):
    """The probe's notches over the rectangle (screen x, y, w, h) and the changes in it, with
    the processor time that `processes` (pids) take over the 1.5 s from the first notch and
    the share of the machine's processor time the host took meanwhile (steal, %).
    The notches start once the rectangle has been still for `still` ms (0: at once;
    None: the probe's own wait); `button` 5 turns down, 4 up."""
    extra = [] if still is None and button == 5 else [str(button), str(400 if still is None else still)]
    with subprocess.Popen([probe, *map(str, rect), str(notches), str(delay), *extra], stdout=subprocess.PIPE,
                          text=True) as proc:
        if proc.stdout.readline().strip() != "notching":
            raise RuntimeError("the probe did not start")
        start, machine = cpu_ms(processes), host_times()
        time.sleep(CPU_WINDOW)
        used = cpu_ms(processes) - start
        stolen = steal_since(machine)
        out = proc.stdout.read()
    if proc.returncode != 0:
        raise RuntimeError(f"the probe failed ({proc.returncode})")
    run = json.loads(out)
    run["cpu"] = used
    run["steal"] = stolen
    return run


def host_quiet(most, seconds=600, window=1.0):
    """Waits, at most `seconds`, until the host of this virtual machine takes no more than
    `most` % of its processors' time over `window` s while every processor has work: a
    host takes nothing from a processor that has none, so an idle machine looks quiet
    whatever the host does. Gives whether it did."""
    def quiet():
        spinners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count())]
        try:
            time.sleep(0.2)
            start = host_times()
            time.sleep(window)
            stolen = steal_since(start)
        finally:
            for proc in spinners:
                proc.kill()
                proc.wait()
        return stolen <= most
    return wait_for(quiet, seconds)


def host_times():
    """The machine's processor times so far: user, nice, system, idle, iowait, irq,
    softirq and steal, the time the host of this virtual machine ran something else
    while ours had work."""
    with open("/proc/stat") as f:
        return [int(v) for v in f.readline().split()[1:9]]


def steal_since(start):
    """The share of the machine's processor time, in %, that the host took since the
    times `start` of host_times()."""
    spent = [b - a for a, b in zip(start, host_times())]
    return 100 * spent[7] / max(1, sum(spent))


def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(0.95 * len(ordered)))]


def measures(run, frames=None):
    """The figures of one turn: the screen's gaps, the movement after the last notch, and
    the page's frame gaps over the same time. A change whose content did not shift (a row
    or tile taking the pointer's hover, a thumbnail drawn) is no movement."""
    notches, changes = run["notches"], run["changes"]
    first, last = notches[0], notches[-1]
    changed = [c[0] for c in changes if c[0] >= first]
    if not changed:
        raise RuntimeError("the wheel changed nothing on the screen")
    moved = [c[0] for c in changes if c[0] >= first and c[5] != 0]
    # While the content moves: from the first notch to the last change that moved it.
    end = moved[-1] if moved else changed[-1]
    marks = [first] + [c for c in changed if c <= end]
    gaps = sorted(b - a for a, b in zip(marks, marks[1:]))
    got = {
        "gaps": gaps,
        "screen gap p50": statistics.median(gaps),
        "screen gap p95": p95(gaps),
        "screen gap max": gaps[-1],
        "moving after last notch": max(0.0, moved[-1] - last) if moved else 0.0,
        "last change after last notch": max(0.0, changed[-1] - last),
        "cpu ms": run["cpu"],
        "host's steal %": run.get("steal", 0.0),
    }
    if frames is not None:
        times = [t for t, _ in frames if first <= t <= end]
        page = [b - a for a, b in zip(times, times[1:])]
        got["page frame max"] = max(page, default=0.0)
        got["frames > 33 ms"] = sum(g > 33 for g in page)
        got["frames > 100 ms"] = sum(g > 100 for g in page)
        scrolled = [t for (t, top), (_, before) in zip(frames[1:], frames) if top != before]
        got["page scroll after last notch"] = max(0.0, scrolled[-1] - last) if scrolled else 0.0
    return got


def enter(d, folder, view):
    """Into the folder from the top level, in the view (1 the list, 2 the grid)."""
    keys(d, BACKSPACE)
    keys(d, CTRL, "1")
    row = f'.ex-row[data-key="d:{folder["id"]}"]'
    if not wait_for(lambda: d.has(row), 60):
        raise RuntimeError("the folder is not listed")
    d.click(row)
    keys(d, ENTER)
    if not wait_for(lambda: d.text(".crumb.here") == folder["name"], 60):
        raise RuntimeError("the folder was not entered")
    keys(d, CTRL, view)
    css = ".ex-grid .ex-tile" if view == "2" else ".ex-list .ex-row"
    if not wait_for(lambda: d.has(css), 60):
        raise RuntimeError("the view does not show")


def app_turn(d, probe, folder, view, origin, args, processes):
    """Into the folder and its view; once the view is still, the notches, with the page's
    frames recorded."""
    enter(d, folder, view)
    r = d.script("const r = document.querySelector('.explorer').getBoundingClientRect();"
                 "return [r.left, r.top, r.width, r.height].map(Math.round);")
    rect = (origin[0] + r[0], origin[1] + r[1], r[2], r[3])
    d.script(PROBE)
    d.script("window.__wheel.start(); return 1;")
    run = turn(probe, rect, args.notches, args.delay, processes)
    return run, d.script("return window.__wheel.stop();")


def cell(values, unit=""):
    if not values:
        return "-"
    return f"{statistics.median(values):.0f} ({min(values):.0f}-{max(values):.0f}){unit}"


COLUMNS = ("screen gap p50", "screen gap p95", "screen gap max", "page frame max", "frames > 33 ms",
           "frames > 100 ms", "moving after last notch", "page scroll after last notch", "last change after last notch",
           "cpu ms", "host's steal %")


def pooled(rows, pairs):
    """The screen's gaps of all rounds taken together, beside the bare window's: one
    round's 95th percentile is its third or so longest gap, and moves with a single frame."""
    print()
    for bare, case in pairs:
        ours = p95([g for r in rows[case] for g in r["gaps"]])
        floor = p95([g for r in rows[bare] for g in r["gaps"]])
        print(f"{case}: screen gap p95 over all rounds {ours:.1f} ms, {bare} {floor:.1f} ms ({ours / floor:.2f} x)",
              flush=True)


def table(rows, columns=COLUMNS):
    print()
    print("| over the notches, median (min-max), ms | " + " | ".join(columns) + " |")
    print("|---|" + "---|" * len(columns))
    for name, runs in rows.items():
        print(f"| {name} | " + " | ".join(cell([r[c] for r in runs if c in r]) for c in columns) + " |", flush=True)


def open_vault(d):
    """Unlocks the vault of the home, or creates it when there is none."""
    if d.has("main form input[autocomplete=current-password]"):
        d.type("input[autocomplete=current-password]", KEY + ENTER)
    elif d.invoke("create_vault", {"key": KEY}) != (True, None):
        raise RuntimeError("no vault")
    else:
        d.session("POST", "/refresh", {})
    if not wait_for(lambda: d.has(OPEN), 60):
        raise RuntimeError("the vault did not open")


def explorer_margins(d):
    """The page shown afresh; the explorer's distance from the top and the bottom of the
    window, for the bare windows' pages."""
    d.session("POST", "/refresh", {})
    if not wait_for(lambda: d.has(OPEN), 60):
        raise RuntimeError("the vault did not open")
    return d.script("const r = document.querySelector('.explorer').getBoundingClientRect();"
                    "return [Math.round(r.top), Math.round(innerHeight - r.bottom)];")


def bare_windows(exe, work, cases, box, bares):
    """A bare window per kind of case, as many plain items as its largest case, left (the
    grid) and right (the list) of the application's, which is centred; each started
    is added to `bares`. Gives where they lie ({kind: x}) and, by kind, the scrolling
    area's rectangle on the screen with the window's pid, and the largest size."""
    screen = int(subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
                 .split("dimensions:")[1].split("x")[0])
    places = {"grid": 0, "list": screen - WIDTH}
    if (screen - WIDTH) // 2 < WIDTH:
        raise RuntimeError(f"the screen ({screen} wide) has no room for three windows side by side")
    kinds = {}
    for kind, size in cases:
        kinds[kind] = max(kinds.get(kind, 0), size)
    rects = {}
    for kind, size in kinds.items():
        page = os.path.join(work, f"bare-{kind}.html")
        bare_page(page, kind, size, box[0], box[1])
        bares.append(bare_window(exe, page, f"bare {kind}", places[kind]))
        rects[kind] = (places[kind] + 18, box[0], WIDTH - 36, HEIGHT - box[0] - box[1], bares[-1].pid)
    return places, rects, kinds


def moves(run):
    """Whether a turn's notches moved the content (not only a hover or a repaint)."""
    return any(c[5] != 0 for c in run["changes"] if c[0] >= run["notches"][0])


# Long enough for a few of the processor clock's ticks.
IDLE_WINDOW = 0.3


def idle(roots, seconds=60):
    """Waits, at most `seconds`, until the processes `roots` and theirs take no more than a
    tick of processor time over a third of a second: a window still painting beyond its
    view or collecting after its last turn slows the turn of the next. Gives whether they
    did."""
    def quiet():
        start = cpu_ms(roots)
        time.sleep(IDLE_WINDOW)
        return cpu_ms(roots) - start <= 1000 / os.sysconf("SC_CLK_TCK")
    return wait_for(quiet, seconds)


def bare_turn(probe, rect, notches, delay, pid, quiet=()):
    """A measured turn of a bare window, which its notches must move, once it and the
    processes `quiet` are idle."""
    if not idle([pid, *quiet]):
        print("the bare window's turn starts while its processes are still busy", flush=True)
    run = turn(probe, rect, notches, delay, [pid])
    if not moves(run):
        raise RuntimeError("the wheel did not move the bare window")
    return run


def bare_ready(probe, rects, notches, delay):
    """Turns each bare window until its content moves: notches before its page of
    thousands of items is laid out and drawn move nothing, and the first turn that
    moves one is slower than any later."""
    for *rect, pid in rects.values():
        if not wait_for(lambda: moves(turn(probe, rect, notches, delay, [pid])), 180):
            raise RuntimeError("the bare window never moved under the wheel")


def unlocked(d, places):
    """Unlocks a freshly started application; gives its window's origin, between the bare
    windows."""
    d.type("input[autocomplete=current-password]", KEY + ENTER)
    if not wait_for(lambda: d.has(OPEN), 60):
        raise RuntimeError("the vault did not open")
    origin = window_origin()
    if not places["grid"] + WIDTH <= origin[0] <= places["list"] - WIDTH:
        raise RuntimeError(f"the application's window overlaps a bare one ({origin})")
    return origin


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("source")
    parser.add_argument("out")
    parser.add_argument("probe")
    parser.add_argument("bare")
    parser.add_argument("--cases", default="grid:20000,list:2000,list:20000")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--notches", type=int, default=30)
    parser.add_argument("--delay", type=int, default=25)
    parser.add_argument("--keep", help="a directory whose vault is filled once and used again by later runs")
    args = parser.parse_args()
    cases = [(kind, int(size)) for kind, size in (c.split(":") for c in args.cases.split(","))]

    work, env = scratch_in_memory("bw-wheel-bench-")
    if args.keep:
        # A vault filled once serves later runs: twenty thousand hides take long.
        env["HOME"] = os.path.join(args.keep, "home")
        os.makedirs(env["HOME"], exist_ok=True)
    bares = []
    try:
        folders = {}
        with App(env) as d:
            open_vault(d)
            ok, listing = d.invoke("list_files")
            known = {f["name"]: f for f in listing["folders"]} if ok else {}
            for size in sorted({s for _, s in cases}):
                folders[size] = known.get(f"Pasta {size}") or filled_folder(d, work, size)
            box = explorer_margins(d)

        places, bare_rects, kinds = bare_windows(args.bare, work, cases, box, bares)
        bare_ready(args.probe, bare_rects, args.notches, args.delay)

        names = {}
        for kind, size in cases:
            names[("bare", kind)] = f"bare window, {kinds[kind]} plain {'tiles' if kind == 'grid' else 'rows'}"
            names[(kind, size)] = f"{size}-file {'grid' if kind == 'grid' else 'list'}"
        rows = {names[k]: [] for kind, size in cases for k in (("bare", kind), (kind, size))}
        raw = []
        for r in range(args.rounds):
            # A fresh start of the application every round: each folder is opened as the
            # user first opens it, its thumbnails not yet in the page.
            app = App(env)
            with app as d:
                origin = unlocked(d, places)
                # The application and its web processes, not the driver.
                ours = children(app.proc.pid)
                done = set()
                for kind, size in cases:
                    if kind not in done:
                        done.add(kind)
                        *rect, pid = bare_rects[kind]
                        run = bare_turn(args.probe, rect, args.notches, args.delay, pid,
                                        [b.pid for b in bares] + ours)
                        rows[names[("bare", kind)]].append(measures(run))
                        raw.append({"what": names[("bare", kind)], "round": r, "screen": run})
                    run, frames = app_turn(d, args.probe, folders[size], "2" if kind == "grid" else "1", origin,
                                           args, ours)
                    rows[names[(kind, size)]].append(measures(run, frames))
                    raw.append({"what": names[(kind, size)], "round": r, "screen": run, "page": frames})
            print(f"round {r + 1} done", flush=True)
        table(rows)
        pooled(rows, [(names[("bare", kind)], names[(kind, size)]) for kind, size in cases])
        os.makedirs(args.out, exist_ok=True)
        with open(os.path.join(args.out, "wheel_runs.json"), "w") as f:
            json.dump(raw, f)
    finally:
        for proc in bares:
            proc.terminate()
            proc.wait(timeout=20)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
