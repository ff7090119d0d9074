#!/usr/bin/env python3
"""The first unlock of a large vault, from the Enter key to the browser painted with
its items, in the real application under Xvfb driven by WebKitWebDriver.

Builds a vault of ENTRIES files with bench_engine (a fifth of them at the top level,
the rest in 200 folders), then for each round starts the application afresh, types
the key into the unlock screen and presses Enter. The page records, from the key's
time stamp: the unlock answer, the list_files call up to its answer, the answer's
decoding, and the end of the first frame that shows rows (the frame's
requestAnimationFrame callbacks, then the task that follows the paint); what lies
between the decoding and that frame is the page's own work (order and render).
Also how long the empty browser was on screen. Prints medians; asserts no timing.

    xvfb-run -a -s "-screen 0 1920x1080x24" open_bench.py APP SOURCE_DIR OUT_DIR BENCH_ENGINE [ENTRIES [ROUNDS]]
                                                                            (default 100000, 3)
"""
import os
import shutil
import statistics
import subprocess
import sys

SOURCE_DIR = sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "ui"))
from app_e2e import wait_for  # noqa: E402
from page_e2e import ENTER, App, scratch_home  # noqa: E402

BENCH_ENGINE = sys.argv[4]
ENTRIES = int(sys.argv[5]) if len(sys.argv) > 5 else 100000
ROUNDS = int(sys.argv[6]) if len(sys.argv) > 6 else 3
KEY = "a vault key for the benchmark"  # bench_engine's

# Armed on the unlock screen. The bridge keeps its own reference to the message
# handler object, so a method put on that object sees its calls; JSON.parse is
# looked up at each answer.
PROBE = r"""
const marks = { start: null, calls: [], parses: [], empty: null, painted: null };
const handler = window.webkit.messageHandlers.burrowlock;
const post = handler.postMessage.bind(handler);
handler.postMessage = (message) => {
  const call = { cmd: message[0], sent: performance.now(), answered: null };
  marks.calls.push(call);
  return post(message).then((answer) => { call.answered = performance.now(); return answer; });
};
const parse = JSON.parse;
JSON.parse = function (text, reviver) {
  const t0 = performance.now();
  const value = parse.call(JSON, text, reviver);
  marks.parses.push([t0, performance.now()]);
  return value;
};
const afterPaint = (f) => { const ch = new MessageChannel(); ch.port1.onmessage = f; ch.port2.postMessage(0); };
const frame = () => afterPaint(() => {
  const now = performance.now();
  if (marks.empty === null && document.querySelector('main.vault')) marks.empty = now;
  if (document.querySelector('main.vault .ex-row')) marks.painted = now;
  else requestAnimationFrame(frame);
});
window.addEventListener('keydown', (e) => {
  if (e.key !== 'Enter' || marks.start !== null) return;
  marks.start = e.timeStamp;
  requestAnimationFrame(frame);
}, true);
window.__openBench = marks;
return 1;
"""


def one_round(env):
    with App(env) as d:
        wait_for(lambda: d.has("main.auth input"), 30)
        d.type("main.auth input", KEY)
        d.script(PROBE)
        d.press(ENTER)
        if not wait_for(lambda: d.script("return window.__openBench.painted !== null;"), 120):
            raise RuntimeError("the browser never showed rows")
        m = d.script("return window.__openBench;")
        rows = d.script("return document.querySelector('.statusbar span').textContent;")
    start = m["start"]
    unlock = next(c for c in m["calls"] if c["cmd"] == "unlock")
    listing = next(c for c in m["calls"] if c["cmd"] == "list_files")
    parsed = next(p for p in m["parses"] if p[0] >= listing["answered"])
    return {
        "Enter to painted rows": m["painted"] - start,
        "  unlock (Enter to its answer)": unlock["answered"] - start,
        "  unlock answer to list_files sent": listing["sent"] - unlock["answered"],
        "  list_files through the bridge": listing["answered"] - listing["sent"],
        "  its decoding (JSON.parse)": parsed[1] - parsed[0],
        "  decoded to painted (order, render, paint)": m["painted"] - parsed[1],
        "empty browser on screen": m["painted"] - m["empty"],
    }, rows


def main():
    work, env = scratch_home("bw-open-bench-")
    try:
        vault_dir = os.path.join(env["HOME"], ".local/share/com.burrowwarden.app/vault")
        subprocess.run([BENCH_ENGINE, "--make-vault", vault_dir, str(ENTRIES)], check=True)
        figures = {}
        for r in range(ROUNDS):
            times, status = one_round(env)
            for name, ms in times.items():
                figures.setdefault(name, []).append(ms)
            print(f"round {r + 1}: {times['Enter to painted rows']:.0f} ms, the top level shows {status!r}",
                  flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"\nfirst unlock of a vault of {ENTRIES} files, medians (min-max) of {ROUNDS} runs of the application")
    for name, v in figures.items():
        print(f"{name:45s} {statistics.median(v):7.0f} ms ({min(v):.0f}-{max(v):.0f})")


if __name__ == "__main__":
    main()
