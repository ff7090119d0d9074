#!/usr/bin/env python3
"""list_files of a large vault as the page receives it, against the engine's command.

Builds a vault of ENTRIES files with bench_engine, starts the real application
on it under WebKitWebDriver, unlocks it through the bridge and then, for each
round, times the engine's list_files command in its own process (bench_engine
--list) and the page's invoke('list_files') up to the parsed result. Prints
medians; the page's time is also split into the answer's arrival and its
decoding. Run it under Xvfb:

    xvfb-run -a bridge_bench.py APP BENCH_ENGINE [ENTRIES [ROUNDS]]   (default 100000, 5)
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from launch_lock import one_start_at_a_time  # noqa: E402

APP, BENCH_ENGINE = sys.argv[1:3]
ENTRIES = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
ROUNDS = int(sys.argv[4]) if len(sys.argv) > 4 else 5
KEY = "a vault key for the benchmark"  # bench_engine's

# Times one call from the page: the whole invoke, then the raw answer's arrival
# through the message handler and its decoding apart.
PAGE_ROUND = """
const done = arguments[0];
const t0 = performance.now();
window.__BURROWLOCK__.invoke('list_files').then(async (listing) => {
  const total = performance.now() - t0;
  const t1 = performance.now();
  const raw = await window.webkit.messageHandlers.burrowlock.postMessage(['list_files', '{}']);
  const t2 = performance.now();
  const text = typeof raw === 'string' ? raw.slice(1) : new TextDecoder().decode(raw);
  JSON.parse(text);
  done({total, arrival: t2 - t1, decode: performance.now() - t2, files: listing.files.length});
}, (e) => done({error: String(e)}));
"""


def request(base, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(base + path, data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=300) as r:
        return json.load(r)["value"]


def main():
    work = tempfile.mkdtemp(prefix="bw-bridge-bench-")
    home = os.path.join(work, "home")
    vault_dir = os.path.join(home, ".local/share/com.burrowwarden.app/vault")
    subprocess.run([BENCH_ENGINE, "--make-vault", vault_dir, str(ENTRIES)], check=True)
    env = dict(os.environ, HOME=home, TMPDIR=os.path.join(work, "tmp"), LANG="C.UTF-8")
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        env.pop(name, None)
    os.makedirs(env["TMPDIR"])
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base, sid = f"http://127.0.0.1:{port}", None
    try:
        for _ in range(200):
            if socket.socket().connect_ex(("127.0.0.1", port)) == 0:
                break
            time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": APP, "args": []}}}}
        with one_start_at_a_time():
            sid = request(base, "POST", "/session", caps)["sessionId"]
        session = f"/session/{sid}"
        request(base, "POST", session + "/timeouts", {"script": 300000})

        def run(script, *args):
            return request(base, "POST", session + "/execute/async", {"script": script, "args": list(args)})

        for _ in range(300):
            if request(base, "POST", session + "/execute/sync",
                       {"script": "return document.readyState === 'complete' && !!window.__BURROWLOCK__;",
                        "args": []}):
                break
            time.sleep(0.1)
        unlocked = run("const done = arguments[1]; window.__BURROWLOCK__.invoke('unlock', {key: arguments[0]})"
                       ".then(() => done(true), (e) => done(String(e)));", KEY)
        if unlocked is not True:
            sys.exit(f"unlock failed: {unlocked}")

        engine, page, arrival, decode = [], [], [], []
        for _ in range(ROUNDS):
            out = subprocess.run([BENCH_ENGINE, "--list", vault_dir], check=True, capture_output=True, text=True)
            engine.append(float(out.stdout))
            r = run(PAGE_ROUND)
            if "error" in r or r["files"] != ENTRIES:
                sys.exit(f"list_files from the page: {r}")
            page.append(r["total"])
            arrival.append(r["arrival"])
            decode.append(r["decode"])
        med = statistics.median
        print(f"list_files of {ENTRIES} entries, medians of {ROUNDS} interleaved rounds")
        print(f"page receives  {med(page):8.1f} ms   engine's command {med(engine):8.1f} ms   "
              f"ratio {med(page) / max(med(engine), 1e-3):.2f}   (goal <= 1.30)")
        print(f"  of which the answer's arrival {med(arrival):.1f} ms, its decoding {med(decode):.1f} ms")
    finally:
        if sid:
            try:
                request(base, "DELETE", f"/session/{sid}")
            except Exception:
                pass
        driver.terminate()
        driver.wait(timeout=20)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
