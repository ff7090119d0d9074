#!/usr/bin/env python3
"""End to end: what the file dialogs pick, in the real application under Xvfb, with
the real GTK dialogs answered through the X server (keys typed, files dropped on
them from another window) and the page's own buttons.

- Nothing picked reaches the desktop's recent-files list: the list, holding another
  program's entry, is byte for byte the same after a pick, a restore and the exit.
- A name that is not UTF-8 is refused with the engine's sentence, picked, dropped or
  chosen as a restore destination, and never taken for the file whose name is the
  same text with U+FFFD in its place, which lies beside it.

    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- dialogs_e2e.py APP SOURCE_DIR OUT_DIR
"""
import os
import shutil
import sys
import time

SOURCE_DIR = sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "ui"))
from app_e2e import answer_dialog, check, exit_on_failures, sentences, typed_location, wait_for, window_geometry  # noqa: E402
from browser_e2e import desktop_drop  # noqa: E402
from page_e2e import App, scratch_home  # noqa: E402

KEY = "uma chave bem comprida"
PICK_TITLE = "Escolha arquivos para esconder"
SAVE_TITLE = "Restaurar arquivo"
# Another program's entry, as GLib writes it.
RECENT = """<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0"
      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info"
>
  <bookmark href="file:///home/outra/notas.txt" added="2026-11-02T09:15:00.123456Z" modified="2026-11-02T09:15:00.123457Z" visited="2026-11-02T09:15:00.123456Z">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="text/plain"/>
        <bookmark:applications>
          <bookmark:application name="Editor" exec="&apos;editor %u&apos;" modified="2026-11-02T09:15:00.123456Z" count="3"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
</xbel>
"""


def dialog_geometry(title):
    """The GTK dialog's place on the screen, once it is shown and has settled where the
    toolkit puts it (it is mapped, then placed over its parent); None when it is not."""
    places = []

    def settled():
        place = [w[1:] for w in window_geometry() if w[0] == title]
        places.append(place[0] if place else None)
        return len(places) > 5 and places[-1] is not None and len(set(places[-5:])) == 1

    if not wait_for(settled, 30):
        return None
    w, h, x, y = places[-1]
    return int(x), int(y), int(w), int(h)


def answer_by_drop(d, title, path):
    """Drops the file (or folder) on the dialog's file list, then accepts: the way to
    name a file that cannot be typed. Gives whether the dialog was shown."""
    place = dialog_geometry(title)
    if place is None:
        return False
    x, y, w, h = place
    desktop_drop(d, [path], [(x + w // 2, y + h // 2), (x + w // 2 + 20, y + h // 2 + 10)], page=False)
    return answer_dialog(title, "Return")


def click_button(d, text):
    """Clicks the page's first button that reads the text."""
    element = d.session("POST", "/element", {"using": "xpath", "value": f"//button[normalize-space()='{text}']"})
    d.session("POST", f"/element/{next(iter(element.values()))}/click", {})


def listing(d):
    ok, value = d.invoke("list_files")
    return value if ok else {"folders": [], "files": []}


def fail_lines(d):
    return d.script("return [...document.querySelectorAll('.fail-list li')].map(li => li.textContent);")


def close_hide_dialog(d):
    """Leaves the hiding dialog without hiding: its close or cancel button."""
    d.click(".modal .btn.outline" if d.has(".modal .btn.outline") else ".modal .btn.dark")
    wait_for(lambda: not d.has(".modal"), 30)


def main():
    err = sentences()
    work, env = scratch_home("bw-dialogs-e2e-")
    home = env["HOME"]
    # The desktop this test runs in is its own: its data, settings and cache, the
    # session bus it was started on, and GTK's own dialogs rather than a portal's.
    env.update(XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), GTK_USE_PORTAL="0")
    os.makedirs(env["XDG_DATA_HOME"])
    recent = os.path.join(env["XDG_DATA_HOME"], "recently-used.xbel")
    with open(recent, "w") as f:
        f.write(RECENT)
    docs = os.path.join(work, "docs")
    os.makedirs(docs)
    secret = os.path.join(docs, "segredo.txt")
    with open(secret, "w") as f:
        f.write("um segredo")
    restored = os.path.join(docs, "restaurado.txt")
    # A name that is not UTF-8 beside the one it would be rewritten to.
    latin = os.path.join(docs.encode(), b"caf\xe9.txt")
    lookalike = os.path.join(docs.encode(), "caf\ufffd.txt".encode())
    latin_dir = os.path.join(docs.encode(), b"pasta \xe9")
    lookalike_dir = os.path.join(docs.encode(), "pasta \ufffd".encode())
    for path, content in ((latin, b"latin-1"), (lookalike, b"utf-8")):
        with open(path, "wb") as f:
            f.write(content)
    os.makedirs(latin_dir)
    os.makedirs(lookalike_dir)
    bad_line = f"caf\ufffd.txt {err['badName']}"
    try:
        with App(env) as d:
            check(d.invoke("create_vault", {"key": KEY}) == (True, None), "a vault is created")
            d.session("POST", "/refresh", {})
            check(wait_for(lambda: d.has(".vault .empty"), 30), "the empty vault is shown")

            # A file picked in the open dialog and hidden.
            click_button(d, "Adicionar arquivos")
            shown = answer_dialog(PICK_TITLE, "ctrl+l", "type:" + secret, "Return", again=typed_location(secret))
            check(shown, "the add button shows the open dialog")
            check(wait_for(lambda: d.text(".modal h3") == "Esconder este arquivo?", 30),
                  f"the picked file is offered for hiding ({d.text('.modal h3')})")
            d.click(".modal .btn.dark")
            check(wait_for(lambda: not os.path.exists(secret), 30) and wait_for(lambda: not d.has(".modal"), 30),
                  "the picked file is hidden")

            # Restored to a place chosen in the save dialog.
            check(wait_for(lambda: d.has(".ex-row"), 30), "the hidden file is listed")
            click_button(d, "Restaurar")
            shown = answer_dialog(SAVE_TITLE, "ctrl+a", "type:" + restored, "Return")
            check(shown, "the restore button shows the save dialog")
            check(wait_for(lambda: d.text(".toast.show") == "Arquivo restaurado.", 30) and
                  os.path.exists(restored) and open(restored).read() == "um segredo",
                  f"the file is restored where the save dialog said ({d.text('.toast.show')})")
            time.sleep(1.5)  # well past the recent-files list's own delay for writing
            check(open(recent).read() == RECENT, "after the pick and the restore the recent-files list is untouched")

            # A name that is not UTF-8, picked: dropped on the open dialog, which cannot take it typed.
            click_button(d, "Adicionar arquivos")
            check(answer_by_drop(d, PICK_TITLE, os.fsdecode(latin)), "the open dialog is shown again")
            check(wait_for(lambda: d.text(".modal h3") == "Não foi possível proteger.", 30) and
                  fail_lines(d) == [bad_line],
                  f"the picked name is refused in the failure list ({d.text('.modal h3')}, {fail_lines(d)})")
            if d.has(".modal"):
                close_hide_dialog(d)

            # Dropped on the window.
            desktop_drop(d, [os.fsdecode(latin)])
            check(wait_for(lambda: d.text(".modal h3") == "Não foi possível proteger.", 30) and
                  fail_lines(d) == [bad_line],
                  f"the dropped name is refused in the failure list ({d.text('.modal h3')}, {fail_lines(d)})")
            if d.has(".modal"):
                close_hide_dialog(d)

            # Chosen as a restore destination: a folder whose name is not UTF-8.
            other = os.path.join(docs, "outro.txt")
            with open(other, "w") as f:
                f.write("outro")
            ok, item = d.invoke("hide_file", {"path": other, "folder": None})
            check(ok, f"another file is hidden ({item})")
            d.session("POST", "/refresh", {})
            check(wait_for(lambda: d.has(".ex-row"), 30), "and listed")
            click_button(d, "Restaurar")
            check(answer_by_drop(d, SAVE_TITLE, os.fsdecode(latin_dir)), "the save dialog is shown again")
            check(wait_for(lambda: d.text(".toast.show.error") == err["badDest"], 30),
                  f"the destination is refused ({d.text('.toast.show')})")
            check(os.listdir(latin_dir) == [] and os.listdir(lookalike_dir) == [],
                  "nothing is written in either folder")

            check(open(latin, "rb").read() == b"latin-1" and open(lookalike, "rb").read() == b"utf-8",
                  "both files are in their places with their contents")
            names = [f["name"] for f in listing(d)["files"]]
            check(names == ["outro.txt"], f"the vault holds only the file hidden on purpose ({names})")
        check(wait_for(lambda: not any(w[0] == "Burrowlock" for w in window_geometry()), 30), "the application quit")
        check(open(recent).read() == RECENT, "after the exit the recent-files list is untouched")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    exit_on_failures()


if __name__ == "__main__":
    main()
