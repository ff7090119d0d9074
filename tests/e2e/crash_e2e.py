#!/usr/bin/env python3
"""End to end: the page's web process ending without the application asking.

The page's process is killed while the vault is unlocked: the window loads the page
again, on the vault browser with the vault as it was and one notice saying what
happened; the restart at lock that follows tells nothing. A page that keeps ending
at once is loaded again a few times only.

    xvfb-run -a -s "-screen 0 1920x1080x24" crash_e2e.py APP SOURCE_DIR OUT_DIR
"""
import os
import re
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import APP, SOURCE_DIR, Desktop, check, driven, exit_on_failures, wait_for  # noqa: E402
from memory_e2e import comm, family, pids_of  # noqa: E402

NOT_AGAIN = b"it is not loaded again"


def notice_text():
    text = open(os.path.join(SOURCE_DIR, "ui/src/dictionaries/pt.js"), encoding="utf-8").read()
    return re.search(r"pageReloaded: '([^']*)'", text).group(1)


def web_processes(pid):
    return [p for p in family(pid) if comm(p).startswith("WebKitWebProces")]


def kill_page(pid, before=()):
    """Kills the page's web process once there is one that is not among `before`; gives its pid."""
    found = []
    wait_for(lambda: found.extend(p for p in web_processes(pid) if p not in before) or found, 30)
    for p in found:
        os.kill(p, signal.SIGKILL)
    return found


def main():
    work = tempfile.mkdtemp(prefix="bw-crash-e2e-")
    home, tmp = os.path.join(work, "home"), os.path.join(work, "tmp")
    os.makedirs(home)
    os.makedirs(tmp)
    env = dict(os.environ, HOME=home, TMPDIR=tmp, LANG="C.UTF-8")
    for name in ("XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        env.pop(name, None)
    # The application's output is read for the end of the reloads; a sanitized run names the file.
    os.environ.setdefault("BW_APP_OUTPUT", os.path.join(work, "output"))
    output = os.environ["BW_APP_OUTPUT"]
    open(output, "ab").close()
    Desktop(env, os.path.join(work, "desktop"))
    picture = os.path.join(work, "photo.png")
    open(picture, "wb").write(b"not really a picture")
    notice = notice_text()

    def shown(d, css):
        return d.script("return !!document.querySelector(arguments[0]);", css)

    try:
        with driven(env) as d:
            check(d.invoke("create_vault", {"key": "correct horse battery"}) == (True, None), "a vault, unlocked")
            ok, item = d.invoke("hide_file", {"path": picture, "folder": None})
            check(ok, f"a file hidden ({item})")
            [pid] = pids_of(APP, home)
            check(not shown(d, ".page-notice"), "no notice on the first load")

            killed = []
            d.follow_page(lambda: killed.extend(kill_page(pid)))
            check(len(killed) == 1, f"one web process killed ({killed})")
            check(wait_for(lambda: shown(d, ".vault"), 60),
                  "the page is back on the vault browser")
            check(wait_for(lambda: "photo.png" in d.script("return document.body.textContent;"), 30),
                  "with the hidden file listed")
            notes = d.script("return [...document.querySelectorAll('.page-notice')].map(e => e.textContent);")
            check(notes == [notice], f"one notice of the reload ({notes})")
            check(d.script("return location.hash;") == "", "the page's address no longer carries the mark")

            # The restart at lock is the application's own: no notice after it.
            d.follow_page(lambda: d.invoke("lock"))
            check(wait_for(lambda: shown(d, "input[autocomplete=current-password]"), 30),
                  "after lock the page is back on the unlock screen")
            check(not shown(d, ".page-notice"), "without a notice")

        # A page that ends at once every time: after a few loads it is left.
        check(wait_for(lambda: not pids_of(APP, home), 30), "the application has quit")
        start = os.path.getsize(output)
        with driven(env) as d:
            [pid] = pids_of(APP, home)
            # Each end comes once the page is loaded: WebKit aborts the application when a web
            # process dies before it has reported itself (a launch, not a page, failing).
            ended = []
            for _ in range(3):
                d.follow_page(lambda: ended.extend(kill_page(pid, ended)))
            ended += kill_page(pid, ended)
            check(len(ended) == 4, f"the page was loaded again after each of its first three ends ({ended})")

            def told():
                with open(output, "rb") as f:
                    f.seek(start)
                    return NOT_AGAIN in f.read()

            check(wait_for(told, 60), "the fourth end within a minute is not followed by a load")
            check(not web_processes(pid), "and no web process runs for the page")
            check(os.path.exists(f"/proc/{pid}"), "while the application runs on")
            os.kill(pid, signal.SIGTERM)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    exit_on_failures()


if __name__ == "__main__":
    main()
