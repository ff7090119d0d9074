#!/usr/bin/env python3
"""End to end: the vault browser in the real application under Xvfb, driven by
WebKitWebDriver with real key presses, clicks and drags. Files are hidden through
the bridge (native dialogs cannot be driven) and by a real drop from another
window; folders are made, renamed, moved into and deleted through the dialogs.
Saves screenshots of the list and the grid in light and dark.

    xvfb-run -a -s "-screen 0 1920x1080x24" browser_e2e.py APP SOURCE_DIR OUT_DIR
"""
import base64
import os
import shutil
import sys
import tempfile
import time

SOURCE_DIR = sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import (OUT_DIR, DragSource, check, exit_on_failures, lock_keys, over_at, page_drags, png,  # noqa: E402
                     wait_for, xdotool)
from page_e2e import ELEMENT, ENTER, ESCAPE, App, scratch_home  # noqa: E402

KEY = "uma chave bem comprida"
# Where the centred window's content starts on the 1920 x 1080 screen.
CONTENT = ((1920 - 980) // 2, (1080 - 660) // 2)
CTRL, BACKSPACE, DELETE, F2, F5 = "\ue009", "\ue003", "\ue017", "\ue032", "\ue035"


def keys(d, *combo):
    """Presses the keys together, then lets them go in the reverse order."""
    down = [{"type": "keyDown", "value": k} for k in combo]
    up = [{"type": "keyUp", "value": k} for k in reversed(combo)]
    d.session("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": down + up}]})


def typed(d, text):
    steps = []
    for ch in text:
        steps += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
    d.session("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": steps}]})


def pointer(d, *steps, held=False):
    """Runs the pointer steps; `held` keeps a pressed button down for the next call."""
    d.session("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                                "parameters": {"pointerType": "mouse"}, "actions": list(steps)}]})
    if not held:
        d.session("DELETE", "/actions")


def at(d, css, dx=0, dy=0):
    return {"type": "pointerMove", "duration": 0, "origin": {ELEMENT: d.find(css)}, "x": dx, "y": dy}


def press(button=0):
    return {"type": "pointerDown", "button": button}


def release(button=0):
    return {"type": "pointerUp", "button": button}


def right_click(d, css):
    """A real right click through the X server: the driver's own reports a primary release."""
    x, y = d.script("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                    "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", css)
    xdotool("mousemove", CONTENT[0] + x, CONTENT[1] + y)
    time.sleep(0.1)
    xdotool("click", 3)


def screenshot(d, name):
    with open(os.path.join(OUT_DIR, name), "wb") as f:
        f.write(base64.b64decode(d.session("GET", "/screenshot")))


def picture_drawn(d, css):
    """Whether the picture's canvas holds it: a size, and an opaque pixel at its middle."""
    return d.script("const c = document.querySelector(arguments[0]); if (!c || !c.width || !c.height) return false;"
                    "return c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data[3] === 255;", css)


def listing(d):
    ok, value = d.invoke("list_files")
    return value if ok else {"folders": [], "files": []}


def toast(d):
    return d.text(".toast.show")


def scratch_in_memory(prefix):
    """A scratch home (page_e2e.scratch_home) in memory where there is room: thousands of
    durable hides take long on a disk."""
    if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
        tempfile.tempdir = "/dev/shm"
    return scratch_home(prefix)


def hide_paths(d, paths, folder, part):
    """Hides the files into the folder through the bridge, the page keeping eight calls in
    flight so that the core never waits for the driver; `part` paths a script, each part
    well within the driver's time for one. Gives the [path, error] of each failure."""
    failed = []
    for at in range(0, len(paths), part):
        failed += d.async_script(
            "const [paths, folder, done] = arguments; let next = 0; const failed = [];"
            "const worker = async () => { while (next < paths.length) { const path = paths[next++];"
            " try { await window.__BURROWLOCK__.invoke('hide_file', {path, folder}); }"
            " catch (e) { failed.push([path, e]); } } };"
            "Promise.all(Array.from({length: 8}, worker)).then(() => done(failed));", paths[at:at + part], folder)
    return failed


def fill_folder(d, work, folder, count):
    """Hides `count` small files into the folder through the bridge, one picture in fifty.
    The page keeps a few calls in flight so that the core never waits for the driver."""
    src = os.path.join(work, f"fill-{folder}")
    os.makedirs(src)
    picture = png(8, 8)
    kinds = ["txt", "pdf", "docx", "csv", "md", "zip", "mp3"]
    paths = []
    for i in range(1, count + 1):
        name = f"foto {i:05}.png" if i % 50 == 0 else f"arquivo {i:05}.{kinds[i % len(kinds)]}"
        path = os.path.join(src, name)
        with open(path, "wb") as f:
            f.write(picture if i % 50 == 0 else b"x" * (i % 3000))
        paths.append(path)
    failed = hide_paths(d, paths, folder, 1000)
    if failed:
        raise RuntimeError(f"{len(failed)} files not hidden, first {failed[0]}")


def selected_count(d):
    spans = d.script("return [...document.querySelectorAll('.statusbar span')].map(s => s.textContent);")
    return spans[1] if len(spans) == 3 else None


def in_view(d, css):
    """Whether the element is in the document and wholly inside the explorer's visible area."""
    return d.script("const e = document.querySelector(arguments[0]); if (!e) return false;"
                    "const r = e.getBoundingClientRect(), v = document.querySelector('.explorer').getBoundingClientRect();"
                    "return r.top >= v.top - 1 && r.bottom <= v.bottom + 1;", css)


def where(d, index):
    """The explorer's scroll and the row's place, for a failure's message."""
    return d.script("const x = document.querySelector('.explorer');"
                    "const e = document.querySelector(`.ex-row[aria-rowindex=\"${arguments[0]}\"]`);"
                    "return [x.scrollTop, x.scrollHeight, x.clientHeight, e && e.getBoundingClientRect().bottom,"
                    " x.getBoundingClientRect().bottom];", index)


def scroll_to(d, where, shown):
    """Scrolls the explorer to its top or its bottom; gives whether the row `shown`
    (a selector) then comes into view, the rows about it laid out."""
    d.script("const e = document.querySelector('.explorer'); e.scrollTop = arguments[0] === 'top' ? 0 :"
             " e.scrollHeight; return 1;", where)
    return wait_for(lambda: in_view(d, shown), 30)


def large_folder_checks(d, work):
    """A folder of two thousand entries: selecting all, Shift movement and End across rows
    out of view, and a drag onto a folder that scrolls into view meanwhile."""
    ok, big = d.invoke("create_folder", {"name": "Grande", "parent": None})
    check(ok, f"a folder for the large listing ({big})")
    ok, dest = d.invoke("create_folder", {"name": "Destino", "parent": big["id"]})
    check(ok, f"a folder inside it ({dest})")
    fill_folder(d, work, big["id"], 1999)
    keys(d, CTRL, "1")
    keys(d, F5)
    big_row = f'.ex-row[data-key="d:{big["id"]}"]'
    check(wait_for(lambda: d.has(big_row), 30), "the large folder is listed")
    d.click(big_row)
    keys(d, ENTER)
    check(wait_for(lambda: d.text(".statusbar span") == "2000 itens", 30),
          f"entered, the status bar counts every entry ({d.text('.statusbar span')})")
    shown = d.script("return document.querySelectorAll('.ex-row').length;")
    check(0 < shown < 200, f"only the rows near the view are in the document ({shown})")
    check(d.script("return document.querySelector('.ex-list').getAttribute('aria-rowcount');") == "2001",
          "the list tells assistive technology of every row")

    keys(d, CTRL, "a")
    all_selected = "return [...document.querySelectorAll('.ex-row')].every(r => r.classList.contains('sel'));"
    check(wait_for(lambda: selected_count(d) == "2000 itens selecionados", 30) and d.script(all_selected),
          f"Ctrl+A selects all 2000 ({selected_count(d)})")
    last_row = '.ex-row[aria-rowindex="2001"]'
    check(scroll_to(d, "bottom", last_row), f"scrolled to the end, the last row shows ({where(d, 2001)})")
    last_name = "foto 01950.png"
    check(d.text(".ex-row:last-child .nm") == last_name and d.script(all_selected),
          "the rows scrolled to at the end are selected too")

    # Shift movement from the first file down past the bottom of the view, and back.
    first_file = '.ex-row[aria-rowindex="3"]'
    check(scroll_to(d, "top", first_file), "scrolled back to the top, the first file shows")
    d.click(first_file + " .nm")
    for _ in range(25):
        keys(d, "\ue008", "\ue015")
    check(wait_for(lambda: selected_count(d) == "26 itens selecionados", 30), f"Shift+Down 25 times ({selected_count(d)})")
    check(wait_for(lambda: in_view(d, '.ex-row[aria-rowindex="28"]') and not in_view(d, first_file), 30),
          "the view followed the anchor past the first rows")
    check(scroll_to(d, "top", first_file), "scrolled to the top again, the first file shows")
    check(d.script("return [...document.querySelectorAll('.ex-row')].slice(1, 26).every(r => r.classList.contains('sel'));"),
          "the rows that left the view are still selected when they come back")
    keys(d, "\ue008", "\ue010")
    check(wait_for(lambda: selected_count(d) == "27 itens selecionados" and
                   in_view(d, '.ex-row[aria-rowindex="2001"].sel'), 30),
          f"Shift+End adds the last entry and shows it ({selected_count(d)}, {where(d, 2001)})")
    keys(d, "\ue008", "\ue011")
    check(wait_for(lambda: in_view(d, '.ex-row[aria-rowindex="2"].sel'), 30) and in_view(d, first_file + ".sel") and
          selected_count(d) == "28 itens selecionados", "Shift+Home scrolls back to the top and adds the folder there")

    # End in the grid, then a step up by the number of columns laid out.
    keys(d, CTRL, "2")
    check(wait_for(lambda: d.has(".ex-grid .ex-tile"), 30), "the grid")
    keys(d, "\ue010")
    last_tile = '.ex-tile:last-child'
    check(wait_for(lambda: in_view(d, last_tile + ".sel"), 30) and d.text(last_tile + " .tile-name") == last_name and
          selected_count(d) == "1 item selecionado", "End in the grid selects the last tile and shows it")
    selected = "const e = document.querySelector('.ex-tile.sel'); return e && e.getBoundingClientRect().toJSON();"
    before = d.script(selected)
    keys(d, "\ue013")
    wait_for(lambda: (d.script(selected) or before) != before, 30)
    after = d.script(selected)
    check(before and after and abs(after["left"] - before["left"]) < 1 and after["top"] < before["top"] - 50,
          f"ArrowUp selects the tile straight above ({before} -> {after})")

    # A drag from the end of the list onto the folder at its top, scrolled to meanwhile.
    keys(d, CTRL, "1")
    keys(d, "\ue010")
    check(wait_for(lambda: in_view(d, last_row), 30), "End shows the last row")
    moved = d.script("return document.querySelector(arguments[0]).dataset.key;", last_row)
    pointer(d, at(d, last_row + " .nm"), press(), at(d, last_row + " .nm", 4, 0), at(d, last_row + " .nm", 12, -6),
            held=True)
    dest_row = f'.ex-row[data-key="d:{dest["id"]}"]'
    if scroll_to(d, "top", dest_row):
        pointer(d, at(d, dest_row + " .nm"), at(d, dest_row + " .nm", 2, 1), held=True)
        target = wait_for(lambda: d.text(".drag-ghost") == f"{last_name} → Destino" and d.has(dest_row + ".drop"), 30)
        ghost = d.text(".drag-ghost")
        pointer(d, at(d, dest_row + " .nm", 2, 1), release())
    else:
        ghost, target = None, False
        pointer(d, release())
    check(ghost == f"{last_name} → Destino" and target, f"the folder scrolled into view is the target ({ghost})")
    check(wait_for(lambda: [f["folder"] for f in listing(d)["files"] if f"f:{f['id']}" == moved] == [dest["id"]], 30),
          "the file dragged from the end is moved into it")
    check(wait_for(lambda: d.text(".statusbar span") == "1999 itens", 30), "and leaves the large folder")

    # A long toast has the window's width less its margins, not half of it.
    folder_path = os.path.join(work, "uma pasta")
    os.makedirs(folder_path)
    sentence = "Pastas não podem ser adicionadas, apenas arquivos. Escolha os arquivos de dentro da pasta."
    # Once more when the other window's drag did not reach ours (a busy machine).
    for _ in range(2):
        desktop_drop(d, [folder_path])
        if wait_for(lambda: toast(d) == sentence, 30):
            break
    check(toast(d) == sentence, f"a folder dropped from the desktop is refused ({toast(d)})")
    left, right, height, width = d.script("const r = document.querySelector('.toast').getBoundingClientRect();"
                                          "return [r.left, r.right, r.height, innerWidth];")
    check(right - left > width / 2 and left >= 24 and right <= width - 24 and abs(left - (width - right)) < 2 and
          height < 50, f"the long toast stands on one centred line ({left}, {right}, {height} in {width})")


# Onto the list, well inside the window's content.
ONTO_LIST = [(700, 450), (760, 500), (800, 520)]


def desktop_drop(d, paths, points=ONTO_LIST, page=True):
    """Drags the files from another program's window along the points and drops them
    (on the list unless told); gives the page's drop banner just before the drop. On
    the page the drop waits until the page has had the last point (`page`), elsewhere
    until a target would take the files."""
    page_drags(d)
    source = DragSource(paths)
    try:
        banner = []

        def arrived():
            if not over_at(d, *points[-1]):
                return False
            banner.append(d.text(".drop-banner"))
            return banner[-1] is not None

        source.drag(points, arrived if page else None)
        return banner[-1] if banner else d.text(".drop-banner")
    finally:
        source.close()


def main():
    work, env = scratch_in_memory("bw-browser-e2e-")
    picture = os.path.join(work, "foto.png")
    with open(picture, "wb") as f:
        f.write(png(96, 64))
    try:
        with App(env) as d:
            check(d.invoke("create_vault", {"key": KEY}) == (True, None), "a vault is created")
            d.session("POST", "/refresh", {})
            check(wait_for(lambda: d.has(".vault .empty"), 30), "the new vault shows the empty-vault block")
            check(d.text(".empty h2") == "Nada escondido ainda.", f"its heading ({d.text('.empty h2')})")

            ok, item = d.invoke("hide_file", {"path": picture, "folder": None})
            check(ok, f"a picture is hidden through the bridge ({item})")
            file_key = f"f:{item['id']}" if ok else "f:"
            keys(d, F5)
            row = f'.ex-row[data-key="{file_key}"]'
            check(wait_for(lambda: d.has(row), 30), "F5 reloads: the file is listed")
            check(wait_for(lambda: picture_drawn(d, row + " canvas.thumb-sm"), 30),
                  "the row shows the file's thumbnail")
            check(d.text(row + " .c-muted:nth-child(3)") == "Imagem PNG", "its type label")
            check(d.text(".statusbar span") == "1 item", f"the status bar counts it ({d.text('.statusbar span')})")

            # A folder through the dialog, named over the proposed name.
            d.click(".tool")
            check(wait_for(lambda: d.has(".modal .text-input"), 30), "the new-folder button opens the dialog")
            check(d.script("return document.querySelector('.text-input').value;") == "Nova pasta",
                  "the dialog proposes Nova pasta")
            typed(d, "Fotos" + ENTER)
            check(wait_for(lambda: [f["name"] for f in listing(d)["folders"]] == ["Fotos"], 30),
                  "the typed name replaced the proposal and the folder was created")
            check(wait_for(lambda: not d.has(".modal"), 30), "the dialog closed")
            folder = listing(d)["folders"][0] if listing(d)["folders"] else {"id": ""}
            folder_row = f'.ex-row[data-key="d:{folder["id"]}"]'
            check(wait_for(lambda: d.has(folder_row + ".sel"), 30), "the new folder is listed and selected")

            # Renamed with F2.
            keys(d, F2)
            check(wait_for(lambda: d.text(".modal h3") == "Renomear pasta", 30), "F2 opens the rename dialog")
            typed(d, "Viagem" + ENTER)
            check(wait_for(lambda: d.text(folder_row + " .nm") == "Viagem", 30), "the folder is renamed")

            # The file dragged onto the folder with the pointer.
            pointer(d, at(d, row + " .nm"), press(), at(d, row + " .nm", 3, 0), at(d, row + " .nm", 10, 4),
                    at(d, folder_row + " .nm"), at(d, folder_row + " .nm", 2, 1), held=True)
            target = wait_for(lambda: d.text(".drag-ghost") == "foto.png → Viagem" and d.has(folder_row + ".drop"), 30)
            ghost = d.text(".drag-ghost")
            pointer(d, at(d, folder_row + " .nm", 2, 1), release())
            check(ghost == "foto.png → Viagem" and target, f"the drag label names the file and its target ({ghost})")
            check(wait_for(lambda: [f["folder"] for f in listing(d)["files"]] == [folder["id"]], 30),
                  "dropping the file on the folder moved it there")
            check(wait_for(lambda: toast(d) == "Movido para Viagem.", 30), f"the toast reports it ({toast(d)})")
            check(wait_for(lambda: not d.has(row), 30), "the file left the top level")
            d.click(folder_row)
            keys(d, DELETE)
            check(wait_for(lambda: toast(d) == "A pasta não está vazia. Mova ou restaure o conteúdo antes de excluir.", 30),
                  f"a folder that holds a file is not deleted ({toast(d)})")
            check(len(listing(d)["folders"]) == 1, "the folder stays")

            # The context menu of the folder opens it.
            right_click(d, folder_row + " .nm")
            check(wait_for(lambda: d.has(".ctx-menu"), 30), "a right click opens the context menu")
            entries = d.script("return [...document.querySelectorAll('.ctx-menu button span')].map(e => e.textContent);")
            check(entries == ["Abrir", "Renomear", "Mover para...", "Excluir pasta"], f"the folder's entries ({entries})")
            screenshot(d, "browser-menu-light.png")
            d.click(".ctx-menu button")
            check(wait_for(lambda: d.text(".crumb.here") == "Viagem", 30), "its open entry enters the folder")
            check(wait_for(lambda: picture_drawn(d, row + " canvas.thumb-sm"), 30),
                  "the file is there with its thumbnail")

            # The grid, then the viewer.
            keys(d, CTRL, "2")
            tile = f'.ex-tile[data-key="{file_key}"]'
            check(wait_for(lambda: picture_drawn(d, tile + " canvas.thumb-lg"), 30),
                  "Ctrl+2 shows the grid, with the thumbnail in the tile")
            check(d.script("return localStorage.getItem('bw-view');") == "grid", "the view mode is stored")
            screenshot(d, "browser-grid-light.png")
            # Pictures are decoded by the page's worker, not on the thread that scrolls.
            d.script("window.__decodedHere = 0; const own = window.createImageBitmap;"
                     " window.createImageBitmap = (...a) => { window.__decodedHere += 1; return own(...a); };"
                     " return 1;")
            # A busy machine can part the two clicks by more than a double click's time:
            # then the tile is only selected, and the double click is made again.
            for _ in range(3):
                pointer(d, at(d, tile), press(), release(), press(), release())
                if wait_for(lambda: d.has(".viewer"), 10):
                    break
            check(wait_for(lambda: picture_drawn(d, ".viewer .viewer-stage canvas"), 30),
                  "a double click on the picture shows it in the viewer")
            here = d.script("return window.__decodedHere;")
            check(here == 0, f"the viewer's picture was decoded off the page's thread ({here} decoded on it)")
            screenshot(d, "browser-viewer.png")
            shown = d.script("const c = document.querySelector('.viewer-stage canvas'); if (!c) return null;"
                             " const r = c.getBoundingClientRect(); return [c.width, c.height, r.width, r.height];")
            check(shown == [96, 64, 96, 64], f"the viewer shows the picture at its size ({shown})")
            check(d.text(".viewer-name") == "foto.png", "the viewer names the file")
            keys(d, ESCAPE)
            check(wait_for(lambda: not d.has(".viewer"), 30), "Escape closes the viewer")

            # Back to the top level through the move dialog.
            d.click(tile)
            keys(d, CTRL, "m")
            check(wait_for(lambda: d.text(".modal h3") == "Mover para...", 30), "Ctrl+M opens the move dialog")
            rows = d.script("return [...document.querySelectorAll('.tree-row')].map(e => [e.textContent.trim(),"
                            " e.classList.contains('on')]);")
            check(rows == [["Início", False], ["Viagem", True]], f"its tree, on the current folder ({rows})")
            d.still()
            screenshot(d, "browser-move-light.png")
            d.click(".tree-row")
            d.click(".modal .btn.dark")
            check(wait_for(lambda: [f["folder"] for f in listing(d)["files"]] == [None], 30),
                  "the move dialog moved the file to the top level")
            keys(d, BACKSPACE)
            check(wait_for(lambda: d.text(".crumb.here") == "Início", 30), "Backspace goes up")

            # Deleted with Delete, once it is empty.
            keys(d, CTRL, "1")
            check(wait_for(lambda: d.has(folder_row), 30), "Ctrl+1 shows the list again")
            d.click(folder_row)
            keys(d, DELETE)
            check(wait_for(lambda: toast(d) == "Pasta excluída.", 30), f"Delete deletes the folder ({toast(d)})")
            check(listing(d)["folders"] == [], "the folder is gone")
            check(wait_for(lambda: d.script("return document.querySelectorAll('.statusbar span').length;") == 2, 30),
                  "and no longer counts as selected")
            d.click(row)
            screenshot(d, "browser-list-light.png")
            hidden = ("return [...document.querySelectorAll('.ex-row > *, .statusbar .hint')]"
                      ".map(e => getComputedStyle(e).display === 'none');")
            check(d.script(hidden) == [False] * 6, "at 980 wide the list has five columns and the status hint")
            d.session("POST", "/window/rect", {"width": 860, "height": 660})
            check(wait_for(lambda: d.script(hidden) == [False, False, True, False, True, True], 30),
                  "at 860 wide the type and action columns and the hint are hidden")
            d.session("POST", "/window/rect", {"width": 980, "height": 660})
            wait_for(lambda: d.script("return window.innerWidth;") == 980, 30)
            d.script("document.documentElement.dataset.theme = 'dark';")
            d.still()
            screenshot(d, "browser-list-dark.png")
            keys(d, CTRL, "2")
            wait_for(lambda: d.has(".ex-grid .ex-tile"), 30) and d.still()
            screenshot(d, "browser-grid-dark.png")
            d.script("document.documentElement.dataset.theme = 'light';")
            keys(d, CTRL, "1")

            # A real drop from the desktop, confirmed in the dialog.
            dropped = os.path.join(work, "nota.txt")
            with open(dropped, "w") as f:
                f.write("um segredo")
            banner = desktop_drop(d, [dropped])
            check(banner.strip() == "Solte para esconder em Início", f"the drop banner names the target ({banner})")
            check(wait_for(lambda: d.text(".modal h3") == "Esconder este arquivo?", 30),
                  f"the drop asks to hide the file ({d.text('.modal h3')})")
            d.still()
            screenshot(d, "browser-hide-light.png")
            d.click(".modal .btn.dark")
            check(wait_for(lambda: not os.path.exists(dropped), 30), "hiding removed the original")
            check(wait_for(lambda: not d.has(".modal"), 30), "the done dialog closes by itself")
            names = sorted(f["name"] for f in listing(d)["files"])
            check(names == ["foto.png", "nota.txt"], f"both files are in the vault ({names})")

            keys(d, CTRL, "2")
            d.follow_page(lock_keys)
            check(wait_for(lambda: d.has("input[autocomplete=current-password]"), 30), "Ctrl+L locks the vault")
            check(d.invoke("status") == (True, "locked"), "the core is locked")
            d.type("input[autocomplete=current-password]", KEY + ENTER)
            check(wait_for(lambda: len(d.script("return document.querySelectorAll('.ex-tile canvas.thumb-lg');")) == 1
                           and picture_drawn(d, ".ex-tile canvas.thumb-lg")
                           and d.has(".ex-tile .ext-ic.big"), 60),
                  "unlocked again, the grid comes back with the thumbnail asked anew")
            large_folder_checks(d, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    exit_on_failures()


if __name__ == "__main__":
    main()
