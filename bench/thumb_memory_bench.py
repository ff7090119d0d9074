#!/usr/bin/env python3
"""What the thumbnails of a large folder cost the web process, in the real application
under Xvfb, driven by WebKitWebDriver.

A folder ("Fotos PICTURES") is filled through the bridge with PICTURES distinct pictures
(each larger than a thumbnail, so every tile shows a full 320 px one); with --keep, in a
vault under DIR that later runs open again and fill only with the folders they lack.
The grid is opened and scrolled to its end a view at a time, each view waiting until its
tiles show their thumbnails; with --dwell, the page is then left alone until it has
asked for no thumbnail for a few seconds (at most that many seconds); then the top
folder is entered again. The thumbnail requests of each step are counted. The web process's Pss and anonymous
memory (from /proc/PID/smaps_rollup; the Pss of shared libraries moves as other processes
of the machine come and go) are read before the folder is entered, at the end of the grid
and back in the top folder. Then the folder is entered and left VISITS times more, each
time until the thumbnails in view are drawn, and the figures read back in the top folder.
With --breakdown, each is preceded by the Pss by kind of mapping (the C library's heap,
other anonymous memory by size of mapping, files). Prints the figures; checks none.

    xvfb-run -a -s "-screen 0 1920x1080x24" thumb_memory_bench.py APP SOURCE_DIR OUT_DIR [--pictures 2000]
        [--rounds 1] [--visits 0] [--breakdown] [--keep DIR] [--dwell SECONDS]
"""
import argparse
import os
import shutil
import struct
import sys
import time
import zlib

SOURCE_DIR = sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "ui"))
from app_e2e import descendants, wait_for  # noqa: E402
from browser_e2e import BACKSPACE, CTRL, hide_paths, keys, scratch_in_memory  # noqa: E402
from page_e2e import ENTER, App  # noqa: E402

KEY = "uma chave de medida"
WIDTH, HEIGHT = 480, 360

# The tiles wholly or partly in the explorer's view, and how many of them show their thumbnail
# drawn (an image loaded, or a canvas drawn).
IN_VIEW = """
const v = document.querySelector('.explorer').getBoundingClientRect();
const tiles = [...document.querySelectorAll('.ex-tile')].filter((t) => {
  const r = t.getBoundingClientRect(); return r.bottom > v.top && r.top < v.bottom; });
const drawn = (m) => !!m && (m.tagName === 'IMG' ? m.complete && m.naturalWidth > 0 : m.width > 0);
return [tiles.length, tiles.filter((t) => drawn(t.querySelector('.thumb-lg'))).length];
"""


def picture(n):
    """A PNG of its own for each n: the same gradient with n written into its first rows,
    so that no two thumbnails are alike."""
    row = b"".join(bytes((x * 255 // WIDTH, (x * 7) % 256, 160)) for x in range(WIDTH))
    mark = struct.pack(">I", n) * (WIDTH * 3 // 4)
    raw = b"".join(b"\0" + (mark if y < 8 else row) for y in range(HEIGHT))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


# Counts the page's calls by command, and notes when the last one was made: the page's
# side of the bridge posts each call through the message handler's postMessage.
COUNT_CALLS = """
const proto = Object.getPrototypeOf(window.webkit.messageHandlers.burrowlock);
if (!window.__calls) {
  window.__calls = { counts: {}, last: performance.now() };
  const post = proto.postMessage;
  proto.postMessage = function counted(message) {
    const c = window.__calls;
    c.counts[message[0]] = (c.counts[message[0]] || 0) + 1;
    c.last = performance.now();
    return post.call(this, message);
  };
}
return 1;
"""


class Requests:
    """The thumbnail requests the page made since the last reading."""

    def __init__(self, d):
        self.d = d
        d.script(COUNT_CALLS)
        self.seen = self.total()

    def total(self):
        return self.d.script("return window.__calls.counts.thumbnail || 0;")

    def since(self):
        now = self.total()
        n, self.seen = now - self.seen, now
        return n

    def quiet(self, limit, quiet=3.0):
        """Waits until no thumbnail was asked for `quiet` seconds, at most `limit` seconds."""
        end = time.time() + limit
        while time.time() < end:
            if self.d.script("return performance.now() - window.__calls.last;") > quiet * 1000:
                return True
            time.sleep(0.5)
        return False


def fill(d, work, folder, count):
    src = os.path.join(work, "pictures")
    os.makedirs(src)
    paths = []
    for i in range(1, count + 1):
        path = os.path.join(src, f"foto {i:05}.png")
        with open(path, "wb") as f:
            f.write(picture(i))
        paths.append(path)
    failed = hide_paths(d, paths, folder, 500)
    shutil.rmtree(src, ignore_errors=True)
    if failed:
        raise RuntimeError(f"{len(failed)} pictures not hidden, first {failed[0]}")


def web_process(root):
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    return pid
        except OSError:
            pass
    raise RuntimeError("no web process under the driver")


def pss_mib(pid, field="Pss:"):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) / 1024
    raise RuntimeError(f"no {field}")


def breakdown(pid):
    """The Pss in MiB by kind of mapping: the C library's heap, other anonymous mappings
    (WebKit's allocator, the script heap) by size, files."""
    kinds = {}
    kind = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if "-" in head[0] and not head[0].endswith(":"):
                start, end = (int(x, 16) for x in head[0].split("-"))
                name = head[5] if len(head) > 5 else ""
                size = end - start
                if name == "[heap]":
                    kind = "heap"
                elif name.startswith("/memfd:") or name.startswith("/dev/"):
                    kind = "shared"
                elif name.startswith("/"):
                    kind = "files"
                elif name:
                    kind = name
                else:
                    kind = "anon >1M" if size > 1 << 20 else "anon small"
            elif head[0] == "Pss:":
                kinds[kind] = kinds.get(kind, 0) + int(head[1]) / 1024
    return ", ".join(f"{k} {v:.0f}" for k, v in sorted(kinds.items(), key=lambda kv: -kv[1]) if v >= 1)


class Figure:
    """The Pss and the anonymous memory (what the process made itself, not shared with
    other processes of the machine: it does not move when they come and go)."""

    def __init__(self, pid):
        self.pss = pss_mib(pid)
        self.anon = pss_mib(pid, "Anonymous:")

    def over(self, base):
        return (f"{self.pss:.0f} MiB (+{self.pss - base.pss:.0f}), "
                f"anonymous {self.anon:.0f} MiB (+{self.anon - base.anon:.0f})")


def settle(d, pid, seconds=3.0):
    """The figures once the page has been idle a while (a collection may follow a scroll)."""
    time.sleep(seconds)
    if SHOW_BREAKDOWN:
        print(f"  ({breakdown(pid)})", flush=True)
    return Figure(pid)


SHOW_BREAKDOWN = False


def in_view_drawn(d, what):
    if not wait_for(lambda: (lambda n: n[0] > 0 and n[0] == n[1])(d.script(IN_VIEW)), 120):
        raise RuntimeError(f"the tiles in view show no thumbnails {what} ({d.script(IN_VIEW)})")


def grid_to_the_end(d):
    """The grid scrolled to its end a view at a time, each view waiting until its tiles show
    their thumbnails; gives the number of views."""
    views = 0
    while True:
        in_view_drawn(d, f"in view {views + 1}")
        views += 1
        at_end = d.script("const e = document.querySelector('.explorer');"
                          "if (e.scrollTop + e.clientHeight >= e.scrollHeight - 1) return true;"
                          "e.scrollTop += e.clientHeight; return false;")
        if at_end:
            return views
        time.sleep(0.05)


def enter(d, folder_row):
    d.click(folder_row)
    keys(d, ENTER)
    wait_for(lambda: d.has(".crumb.here") and d.text(".crumb.here").startswith("Fotos"), 30)
    keys(d, CTRL, "2")
    if not wait_for(lambda: d.has(".ex-grid .ex-tile"), 30):
        raise RuntimeError("no grid")


def leave(d, folder_row):
    keys(d, CTRL, "1")
    keys(d, BACKSPACE)
    if not wait_for(lambda: d.has(folder_row), 30):
        raise RuntimeError("not back in the top folder")


def grid_round(d, pid, folder_row, asked, dwell):
    """Into the folder, its grid scrolled to the end (and the page left alone until it asks
    for no more thumbnails, at most `dwell` seconds) and back to the top folder: the figures
    at the end of the grid and back."""
    enter(d, folder_row)
    start = time.time()
    views = grid_to_the_end(d)
    print(f"scrolled {views} views to the end of the grid in {time.time() - start:.1f} s, "
          f"{asked.since()} thumbnails asked", flush=True)
    if dwell:
        start = time.time()
        done = asked.quiet(dwell)
        print(f"{'quiet' if done else 'still asking'} after {time.time() - start:.0f} s more in the folder, "
              f"{asked.since()} thumbnails asked", flush=True)
    end = settle(d, pid)
    leave(d, folder_row)
    return end, settle(d, pid, 6.0)


def visit(d, pid, folder_row):
    """Into the folder, its first view drawn, and back: the figures back in the top folder."""
    enter(d, folder_row)
    in_view_drawn(d, "on entering")
    leave(d, folder_row)
    return settle(d, pid, 6.0)


def vault_of_pictures(d, work, count):
    """The vault, new or kept (then unlocked), whose folder "Fotos COUNT" holds `count`
    pictures; gives the folder's row."""
    if d.has("main form input[autocomplete=current-password]"):
        d.type("input[autocomplete=current-password]", KEY + ENTER)
        if not wait_for(lambda: d.has(".vault .ex-row, .vault .empty"), 60):
            raise RuntimeError("the kept vault did not open")
    elif d.invoke("create_vault", {"key": KEY}) != (True, None):
        raise RuntimeError("no vault")
    name = f"Fotos {count}"
    ok, listing = d.invoke("list_files")
    folder = next((f for f in listing["folders"] if f["name"] == name), None) if ok else None
    if folder is None:
        ok, folder = d.invoke("create_folder", {"name": name, "parent": None})
        if not ok:
            raise RuntimeError(f"no folder: {folder}")
        start = time.time()
        fill(d, work, folder["id"], count)
        print(f"hid {count} pictures in {time.time() - start:.1f} s", flush=True)
    d.session("POST", "/refresh", {})
    folder_row = f'.ex-row[data-key="d:{folder["id"]}"]'
    if not wait_for(lambda: d.has(folder_row), 60):
        raise RuntimeError("the folder is not listed")
    return folder_row


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("source")
    parser.add_argument("out")
    parser.add_argument("--pictures", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--visits", type=int, default=0)
    parser.add_argument("--breakdown", action="store_true")
    parser.add_argument("--keep", help="a directory whose vault is filled once and used again by later runs")
    parser.add_argument("--dwell", type=float, default=0,
                        help="at most this many seconds more at the end of the grid, until no thumbnail is asked")
    args = parser.parse_args()
    global SHOW_BREAKDOWN
    SHOW_BREAKDOWN = args.breakdown

    work, env = scratch_in_memory("bw-thumb-bench-")
    if args.keep:
        # Twenty thousand hides take long: a vault filled once serves later runs.
        env["HOME"] = os.path.join(os.path.abspath(args.keep), "home")
        os.makedirs(env["HOME"], exist_ok=True)
    app = App(env)
    try:
        with app as d:
            folder_row = vault_of_pictures(d, work, args.pictures)
            pid = web_process(app.proc.pid)
            with open(f"/proc/{pid}/environ", "rb") as f:
                system_malloc = b"Malloc=1" in f.read().split(b"\0")
            print(f"web process {pid}, allocator: {'the C library' if system_malloc else 'WebKit'}", flush=True)
            asked = Requests(d)
            before = settle(d, pid)

            print(f"web process before the folder: Pss {before.pss:.0f} MiB, anonymous {before.anon:.0f} MiB",
                  flush=True)
            for r in range(1, args.rounds + 1):
                end, back = grid_round(d, pid, folder_row, asked, args.dwell)
                print(f"round {r}, {args.pictures} pictures: end of the grid {end.over(before)}; "
                      f"back in the top folder {back.over(before)}", flush=True)
            for v in range(1, args.visits + 1):
                back = visit(d, pid, folder_row)
                print(f"visit {v}: back in the top folder {back.over(before)}; {asked.since()} thumbnails asked",
                      flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
