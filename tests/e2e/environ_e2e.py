#!/usr/bin/env python3
"""End to end: the application changes its environment only while it is the
process's one thread. glibc's setenv may move the table that a getenv in another
thread is reading. The real application runs with a shim preloaded that logs
each change and the threads beside it, through its start-up, a vault created,
a file hidden and opened (the launcher builds its child's environment) and lock.

    xvfb-run -a -s "-screen 0 1920x1080x24" environ_e2e.py APP SOURCE_DIR OUT_DIR SHIM
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import APP, Desktop, check, driven, exit_on_failures, wait_for  # noqa: E402
from memory_e2e import pids_of  # noqa: E402

SHIM = sys.argv[4]


def main():
    work = tempfile.mkdtemp(prefix="bw-environ-e2e-")
    home, tmp = os.path.join(work, "home"), os.path.join(work, "tmp")
    os.makedirs(home)
    os.makedirs(tmp)
    log = os.path.join(work, "environ.log")
    env = dict(os.environ, HOME=home, TMPDIR=tmp, LANG="C.UTF-8", BW_LAUNCHER_WAIT_MS="60000",
               BW_ENVIRON_LOG=log, LD_PRELOAD=SHIM)
    for name in ("XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        env.pop(name, None)
    desktop = Desktop(env, os.path.join(work, "desktop"))
    try:
        with driven(env) as d:
            app = pids_of(APP, home)
            check(len(app) == 1, f"one application process ({app})")
            note = os.path.join(work, "nota.txt")
            with open(note, "w") as f:
                f.write("guardado\n")
            check(d.invoke("create_vault", {"key": "uma chave bem comprida"}) == (True, None), "create_vault")
            ok, item = d.invoke("hide_file", {"path": note})
            check(ok, f"hide_file ({item})")
            check(d.invoke("open_file", {"id": item["id"] if ok else ""}) == (True, None), "open_file")
            check(wait_for(lambda: len(desktop.opened()) == 1, 30), f"the file was opened ({desktop.opened()})")
            locked = []
            d.follow_page(lambda: locked.append(d.invoke("lock")))
            check(locked == [(True, None)], "lock")
        changes = [line.split() for line in open(log).read().splitlines()] if os.path.exists(log) else []
        own = [c for c in changes if app and c[0] == str(app[0])]
        print(f"note the application's changes: {own}", flush=True)
        # The shim sees the application's own start-up changes: it works.
        check(own, "the shim saw the application change its environment")
        beside = [c for c in own if c[3] != "1"]
        check(not beside, f"no change beside another thread ({beside})")
    finally:
        desktop.stop()
        shutil.rmtree(work, ignore_errors=True)
    exit_on_failures()


if __name__ == "__main__":
    main()
