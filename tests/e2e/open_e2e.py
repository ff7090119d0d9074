#!/usr/bin/env python3
"""End to end: what opening answers when the desktop cannot open the file,
through the real application, the real xdg-open and a pinned desktop.

    xvfb-run -a -s "-screen 0 1920x1080x24" open_e2e.py APP SOURCE_DIR OUT_DIR
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import Desktop, check, driven, exit_on_failures, sentences  # noqa: E402


def files_below(top):
    return sorted(os.path.join(d, f) for d, _, fs in os.walk(top) for f in fs)


def main():
    err = sentences()
    work = tempfile.mkdtemp(prefix="bw-open-e2e-")
    home, tmp = os.path.join(work, "home"), os.path.join(work, "tmp")
    os.makedirs(home)
    os.makedirs(tmp)
    temp_dir = os.path.join(tmp, "Burrowlock")
    # A test build waits this long for the launcher, so that a loaded machine's
    # slow xdg-open still fails in time; the short wait is app_e2e's.
    env = dict(os.environ, HOME=home, TMPDIR=tmp, LANG="C.UTF-8", BW_LAUNCHER_WAIT_MS="60000")
    for name in ("XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        env.pop(name, None)
    desktop = Desktop(env, os.path.join(work, "desktop"))
    try:
        with driven(env) as d:
            note = os.path.join(work, "nota.txt")
            with open(note, "w") as f:
                f.write("guardado\n")
            check(d.invoke("create_vault", {"key": "uma chave bem comprida"}) == (True, None), "create_vault")
            ok, item = d.invoke("hide_file", {"path": note})
            check(ok, f"hide_file ({item})")
            file_id = item["id"] if ok else ""
            copies, runs = 0, 0
            for how, what in ((None, "no program for the type (xdg-open ends with status 3)"),
                              ("exit-3", "the program ends with status 3"),
                              ("signal", "the program is killed by a signal")):
                desktop.opener(how)
                check(d.invoke("open_file", {"id": file_id}) == (False, err["noProgram"]), f"open_file: {what}")
                copies += 1
                check(len(files_below(temp_dir)) == copies, f"open_file: {what}: the copy stays")
                check(d.invoke("open_support") == (False, err["browser"]), f"open_support: {what}")
                runs += 0 if how is None else 2
                check(len(desktop.opened()) == runs,
                      f"{what}: {'nothing' if how is None else 'the program'} was run ({desktop.opened()})")
            check(d.invoke("status") == (True, "unlocked"), "status after the failures")
            locked = []
            d.follow_page(lambda: locked.append(d.invoke("lock")))
            check(locked == [(True, None)] and not os.path.exists(temp_dir), "lock deletes the copies")
    finally:
        desktop.stop()
        shutil.rmtree(work, ignore_errors=True)
    exit_on_failures()


if __name__ == "__main__":
    main()
