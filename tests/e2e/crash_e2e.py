#!/usr/bin/env python3
"""End to end: the page's web process ending without the application asking.

The page's process is killed while the vault is unlocked: the window loads the page
again, on the vault browser with the vault as it was and one notice saying what
happened; the restart at lock that follows tells nothing. A page that keeps ending
at once is loaded again a few times only; then the vault is locked (its decrypted
copies deleted), a message over the window says why, and the application ends
when it is closed.

    xvfb-run -a -s "-screen 0 1920x1080x24" crash_e2e.py APP SOURCE_DIR OUT_DIR
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import APP, SOURCE_DIR, Desktop, check, driven, exit_on_failures, wait_for, xdotool  # noqa: E402
from memory_e2e import comm, family, pids_of  # noqa: E402

NOT_AGAIN = b"it is not loaded again"
LOCKED = b"The vault has been locked"
KEY = "correct horse battery"


def notice_text():
    text = open(os.path.join(SOURCE_DIR, "ui/src/dictionaries/pt.js"), encoding="utf-8").read()
    return re.search(r"pageReloaded: '([^']*)'", text).group(1)


def web_processes(pid):
    return [p for p in family(pid) if comm(p).startswith("WebKitWebProces")]


def message_windows():
    """The visible dialogs the application shows over its window."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Burrowlock$"],
                           capture_output=True, text=True).stdout.split()
    return [w for w in found if "_NET_WM_WINDOW_TYPE_DIALOG" in
            subprocess.run(["xprop", "-id", w, "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True).stdout]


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
    temp_dir = os.path.join(tmp, "Burrowlock")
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
            check(d.invoke("create_vault", {"key": KEY}) == (True, None), "a vault, unlocked")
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

        # A page that ends at once every time: after a few loads it is left. Nothing
        # on screen can lock the vault then: it is locked at once, the user is told
        # why the window stopped, and the application ends when the message is closed.
        check(wait_for(lambda: not pids_of(APP, home), 30), "the application has quit")
        start = os.path.getsize(output)
        with driven(env) as d:
            [pid] = pids_of(APP, home)
            check(d.invoke("unlock", {"key": KEY}) == (True, None), "the vault unlocked again")
            ok, listing = d.invoke("list_files")
            [item] = listing["files"] if ok else [{"id": ""}]
            check(d.invoke("open_file", {"id": item["id"]}) == (True, None), "its file opened")
            check(os.listdir(temp_dir) != [], "a decrypted copy lies in the temporary directory")
            # Each end comes once the page is loaded: WebKit aborts the application when a web
            # process dies before it has reported itself (a launch, not a page, failing).
            ended = []
            for _ in range(3):
                d.follow_page(lambda: ended.extend(kill_page(pid, ended)))
            ended += kill_page(pid, ended)
            check(len(ended) == 4, f"the page was loaded again after each of its first three ends ({ended})")

            def told(what):
                with open(output, "rb") as f:
                    f.seek(start)
                    return what in f.read()

            check(wait_for(lambda: told(NOT_AGAIN), 60), "the fourth end within a minute is not followed by a load")
            check(not web_processes(pid), "and no web process runs for the page")
            check(wait_for(lambda: not os.path.exists(temp_dir), 30),
                  "the vault is locked: the decrypted copies are deleted")
            check(told(LOCKED), "and says that it locked the vault")
            dialogs = []
            check(wait_for(lambda: dialogs.extend(message_windows()) or dialogs, 30),
                  "a message over the window tells the user")
            check(os.path.exists(f"/proc/{pid}"), "the application waits for the message to be read")
            for dialog in dialogs[:1]:
                xdotool("windowfocus", "--sync", dialog, "key", "Return")
            check(wait_for(lambda: not pids_of(APP, home), 30), "once it is closed the application ends")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    exit_on_failures()


if __name__ == "__main__":
    main()
