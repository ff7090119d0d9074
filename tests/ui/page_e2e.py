#!/usr/bin/env python3
"""End to end: the page's create and unlock screens and its settings, in the real
application under Xvfb, driven by WebKitWebDriver with real key presses and clicks.
Three runs of the application share one home directory, so what the first run
creates and the second chooses is found again by the next.

    xvfb-run -a -s "-screen 0 1920x1080x24" page_e2e.py APP SOURCE_DIR OUT_DIR
"""
import base64
import os
import shutil
import sys
import tempfile
import time

SOURCE_DIR = sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from app_e2e import (APP, OUT_DIR, Driver, app_output, check, exit_on_failures, lock_keys, png,  # noqa: E402
                     wait_for, webdriver, window_geometry, xdotool)
from launch_lock import one_start_at_a_time  # noqa: E402

ENTER, ESCAPE, F1, TAB, CTRL, SHIFT = "\ue007", "\ue00c", "\ue031", "\ue004", "\ue009", "\ue008"
LANGS = ["pt", "en", "es", "fr", "de", "it"]
LANGUAGE_VARIABLES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class PageDriver(Driver):
    def find(self, css):
        return self.session("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def type(self, css, text):
        self.session("POST", f"/element/{self.find(css)}/value", {"text": text})

    def click(self, css):
        self.session("POST", f"/element/{self.find(css)}/click", {})

    def press(self, key):
        self.session("POST", "/actions", {"actions": [{"type": "key", "id": "keys", "actions": [
            {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})

    def text(self, css):
        return self.script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)

    def has(self, css):
        return self.script("return !!document.querySelector(arguments[0]);", css)

    def keys(self, *combo):
        """Presses the keys together, then lets them go in the reverse order."""
        down = [{"type": "keyDown", "value": k} for k in combo]
        up = [{"type": "keyUp", "value": k} for k in reversed(combo)]
        self.session("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": down + up}]})

    def typed(self, text):
        """Types into whatever has the focus."""
        steps = []
        for ch in text:
            steps += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
        self.session("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": steps}]})

    def screenshot(self, name):
        with open(os.path.join(OUT_DIR, name), "wb") as f:
            f.write(base64.b64decode(self.session("GET", "/screenshot")))

    def reload(self, ready):
        self.session("POST", "/refresh", {})
        return wait_for(lambda: self.has(ready), 30)

    def still(self, seconds=30):
        """Waits until no animation or transition that ends is running (entrances,
        fades, colour changes): what is measured or pictured then is what stays."""
        return wait_for(lambda: self.script(STILL), seconds)


class App:
    """One run of the application, from its start to its exit."""

    def __init__(self, env):
        self.env = env
        self.proc = None

    def __enter__(self):
        self.proc, self.port = webdriver(env=self.env, stdout=app_output(self.env))
        self.d = PageDriver(self.port)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": APP, "args": []}}}}
        with one_start_at_a_time():
            self.d.sid = self.d.request("POST", "/session", caps)["sessionId"]
        self.d.session("POST", "/timeouts", {"script": 180000, "implicit": 0})
        # The first answer of status replaces the blank screen.
        wait_for(lambda: self.d.has("main form"), 30)
        return self.d

    def __exit__(self, *exc):
        if self.d.sid:
            try:
                self.d.session("DELETE")
            except Exception:
                pass
            self.d.sid = None
        self.proc.terminate()
        self.proc.wait(timeout=20)


def shows(d, css, text, seconds=30):
    return wait_for(lambda: d.text(css) == text, seconds)


def scratch_home(prefix):
    """A home and a temporary directory of the test's own, in Portuguese first: the page
    follows the system's languages until the user chooses."""
    os.makedirs(OUT_DIR, exist_ok=True)
    work = tempfile.mkdtemp(prefix=prefix)
    home, tmp = os.path.join(work, "home"), os.path.join(work, "tmp")
    os.makedirs(home)
    os.makedirs(tmp)
    env = dict(os.environ, HOME=home, TMPDIR=tmp, LANG="C.UTF-8", LANGUAGE="pt_BR")
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                 "WAYLAND_DISPLAY"):
        env.pop(name, None)
    return work, env


# What scrolls where it should not: any element that scrolls its content but the
# areas made to scroll, the document itself, and a dialog reaching past the window.
OVERFLOW = """
const made = ['settings-body', 'explorer', 'tree', 'fail-list'];
const over = [];
for (const el of document.querySelectorAll('body *')) {
  const s = getComputedStyle(el);
  if (['auto', 'scroll'].includes(s.overflowY) && el.scrollHeight > el.clientHeight + 1 &&
      !made.some(c => el.classList.contains(c)))
    over.push(`${el.tagName.toLowerCase()}.${el.className} ${el.scrollHeight} > ${el.clientHeight}`);
}
const doc = document.scrollingElement;
if (doc.scrollHeight > innerHeight) over.push(`document ${doc.scrollHeight} > ${innerHeight}`);
for (const m of document.querySelectorAll('.modal')) {
  const r = m.getBoundingClientRect();
  if (r.top < 0 || r.bottom > innerHeight) over.push(`dialog ${r.top}..${r.bottom}`);
}
return over;
"""

# The focused control and whether its focus shows: a ring that differs from what
# lies behind it, or, for a text input, the border in the text colour.
FOCUS = """
const e = document.activeElement;
if (!e || e === document.body) return null;
const rgb = c => (c.match(/[\\d.]+/g) || []).map(Number);
const far = (a, b) => { const x = rgb(a), y = rgb(b);
  return Math.abs(x[0] - y[0]) + Math.abs(x[1] - y[1]) + Math.abs(x[2] - y[2]) > 150; };
const behind = el => {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const b = getComputedStyle(p).backgroundColor;
    if (rgb(b).length === 3 || rgb(b)[3] > 0.9) return b;
  }
  return getComputedStyle(document.body).backgroundColor;
};
const drawn = e.type === 'checkbox' ? e.nextElementSibling : e;
const s = getComputedStyle(drawn);
let shown;
if (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2) shown = far(s.outlineColor, behind(drawn));
else shown = e.tagName === 'INPUT' && s.borderColor === getComputedStyle(drawn).color;
const name = (e.getAttribute('aria-label') || e.textContent || e.placeholder || e.type || '').trim().slice(0, 30);
const at = [...document.querySelectorAll('*')].indexOf(e);
return {id: `${e.tagName.toLowerCase()}.${e.className}|${name}|${at}`, shown, matches: e.matches(':focus-visible')};
"""


# Whether every animation and transition of the document that ends has ended (a spinner
# turns for ever).
STILL = """
return document.getAnimations().every(a => a.playState !== 'running' ||
  a.effect.getComputedTiming().endTime === Infinity);
"""


def fits(d, what):
    d.still()
    over = d.script(OVERFLOW)
    check(over == [], f"{what} fits 720 x 540 ({over})")


def language_checks():
    """The page follows the system's ordered list of languages."""
    rows = [
        ({"LANGUAGE": "zh_CN:fr_CA", "LANG": "zh_CN.UTF-8"}, "fr-FR"),
        ({"LANGUAGE": "it:en", "LANG": "de_DE.UTF-8"}, "it-IT"),
        ({"LC_MESSAGES": "it_IT.UTF-8", "LANG": "de_DE.UTF-8"}, "it-IT"),
        ({"LC_ALL": "de_DE.UTF-8", "LANG": "it_IT.UTF-8"}, "de-DE"),
        ({}, "pt-BR"),
    ]
    for variables, locale in rows:
        work, env = scratch_home("bw-page-lang-")
        for name in LANGUAGE_VARIABLES:
            env.pop(name, None)
        env.update(variables)
        # The run's output, read here and then handed on to whoever reads it after us.
        output = os.path.join(work, "output")
        env["BW_APP_OUTPUT"] = output
        try:
            with App(env) as d:
                got = d.script("return document.documentElement.lang;")
                check(got == locale, f"with {variables or 'no language variable'} the page opens in {locale} ({got})")
            with open(output, "rb") as f:
                said = f.read()
            # A decimal comma in the locale must not reach the window's style.
            check(b"Theme parsing error" not in said,
                  f"with {variables or 'no language variable'} the window's style is read whole")
            if os.environ.get("BW_APP_OUTPUT"):
                with open(os.environ["BW_APP_OUTPUT"], "ab") as f:
                    f.write(said)
        finally:
            shutil.rmtree(work, ignore_errors=True)


def focus_tour(d, screen):
    """Tabs through every control of what is shown, in both themes, with a picture of each."""
    for theme in ("light", "dark"):
        d.script("document.documentElement.dataset.theme = arguments[0];", theme)
        d.still()
        seen = []
        for n in range(40):
            # The key's effect comes after the call returns: the focus moves, then its
            # border changes.
            d.script("window.__focused = document.activeElement; return 1;")
            d.press(TAB)
            wait_for(lambda: d.script("return document.activeElement !== window.__focused;"), 30)
            d.still()
            f = d.script(FOCUS)
            if f is None or f["id"] in seen:
                break
            seen.append(f["id"])
            d.screenshot(f"focus-{screen}-{theme}-{n:02d}.png")
            check(f["shown"] and f["matches"], f"{screen}, {theme}: the focus on {f['id']} shows ({f})")
        check(len(seen) > 1, f"{screen}, {theme}: the keyboard reaches the controls ({seen})")
    d.script("document.documentElement.dataset.theme = 'light';")


def set_lang(d, lang, ready):
    d.script("localStorage.setItem('bw-lang', arguments[0]);", lang)
    return d.reload(ready)


def create_screen_states(d):
    """The create screen with its longest states: the meter and hint of a strong key and
    the longest check failure."""
    d.type("label.field:nth-of-type(1) input", "Zqxw-Plmn-4821")
    d.type("label.field:nth-of-type(2) input", "Zqxw-Plmn-4821" + ENTER)
    return wait_for(lambda: d.has("p.error.show") and d.has(".meter"), 30)


def window_origin():
    wins = [w for w in window_geometry() if w[0] == "Burrowlock" and int(w[1]) > 100]
    return (int(wins[0][3]), int(wins[0][4])) if wins else (0, 0)


def real_click(d, x, y, button):
    ox, oy = window_origin()
    xdotool("mousemove", ox + x, oy + y)
    time.sleep(0.1)
    xdotool("click", button)


def minimum_window_checks():
    """Every screen and dialog in six languages at the smallest window, the focus on
    every control in both themes, and the browser's menu and dialogs."""
    work, env = scratch_home("bw-page-small-")
    names = os.path.join(work, "files")
    os.makedirs(names)
    try:
        with App(env) as d:
            d.session("POST", "/window/rect", {"width": 720, "height": 540})
            check(wait_for(lambda: d.script("return [innerWidth, innerHeight];") == [720, 540], 30),
                  "the window is at its minimum")
            for lang in LANGS:
                set_lang(d, lang, "main form h1")
                check(create_screen_states(d), f"{lang}: the meter and an error show")
                fits(d, f"{lang}: the create screen with the meter and an error")
                hint = d.script("const h = document.querySelector('.meter-hint');"
                                "return [getComputedStyle(h).textAlign, h.getClientRects().length];")
                d.screenshot(f"fit-create-{lang}.png")
                d.click(".corner-btn")
                wait_for(lambda: d.has(".settings"), 30)
                fits(d, f"{lang}: the settings")
                d.press(F1)
                fits(d, f"{lang}: the settings' shortcuts")
                d.press(ESCAPE)
            check(hint[0] in ("left", "start"), f"a long hint wraps as a paragraph ({hint})")

            set_lang(d, "de", "main form h1")
            create_screen_states(d)
            focus_tour(d, "create")
            d.click(".corner-btn")
            wait_for(lambda: d.has(".settings"), 30)
            veil = d.script("const s = getComputedStyle(document.querySelector('.modal-backdrop'));"
                            "return s.backdropFilter || s.webkitBackdropFilter;")
            check(veil == "none", f"the dialog's veil blurs nothing, so the first dialog shows at once ({veil})")
            focus_tour(d, "settings")
            d.press(ESCAPE)

            # A vault with nested folders, long names and files enough to fill the list.
            key = "uma chave bem comprida"
            check(d.invoke("create_vault", {"key": key}) == (True, None), "a vault is created")
            long_name = "Relatórios trimestrais de uma pasta com um nome muito comprido mesmo 2024"
            ok, top = d.invoke("create_folder", {"name": long_name, "parent": None})
            ok2, _ = d.invoke("create_folder", {"name": "Férias 日本 ✈", "parent": top["id"] if ok else None})
            check(ok and ok2, "nested folders with long and non-ASCII names")
            for i in range(14):
                p = os.path.join(names, f"Documento número {i:02d} com um nome bastante comprido.png")
                with open(p, "wb") as f:
                    f.write(png(40, 30))
                d.invoke("hide_file", {"path": p, "folder": None})
            for lang in LANGS:
                set_lang(d, lang, ".vault .ex-row")
                fits(d, f"{lang}: the browser")
                d.screenshot(f"fit-browser-{lang}.png")
                d.keys(CTRL, SHIFT, "n")
                wait_for(lambda: d.has(".modal .text-input"), 30)
                d.typed(long_name + ENTER)
                wait_for(lambda: d.has(".field-error"), 30)
                fits(d, f"{lang}: the folder dialog with its error")
                d.click(".modal .btn.outline")
                d.click(".ex-row:last-child .nm")
                d.keys(CTRL, "m")
                wait_for(lambda: d.has(".modal .tree"), 30)
                fits(d, f"{lang}: the move dialog")
                d.click(".modal .btn.outline")

            set_lang(d, "de", ".vault .ex-row")
            focus_tour(d, "browser")
            d.keys(CTRL, SHIFT, "n")
            wait_for(lambda: d.has(".modal .text-input"), 30)
            d.typed(long_name + ENTER)
            check(wait_for(lambda: d.has(".field-error"), 30), "a taken name shows the folder dialog's error")
            style = d.script("const e = document.querySelector('.field-error'), m = e.closest('.modal');"
                             "return [getComputedStyle(e).fontSize, getComputedStyle(e).color === getComputedStyle(m).color];")
            check(style == ["13px", True], f"the folder dialog's error line is 13 px in the text colour ({style})")
            d.still()
            d.screenshot("browser-folder-error.png")
            focus_tour(d, "folder-dialog")
            d.click(".modal .btn.outline")
            d.click(".ex-row:last-child .nm")
            d.keys(CTRL, "m")
            wait_for(lambda: d.has(".modal .tree"), 30)
            tree = d.script("return [...document.querySelectorAll('.tree-row')].map(r => {"
                            " const i = r.querySelector('svg').getBoundingClientRect();"
                            " return [Math.round(i.width), r.scrollWidth <= r.clientWidth]; });")
            check(len(tree) == 3 and all(t == [16, True] for t in tree),
                  f"every tree row keeps its 16 px icon and its name within the row ({tree})")
            d.still()
            d.screenshot("browser-move-long-name.png")
            focus_tour(d, "move-dialog")
            d.click(".modal .btn.outline")

            # A right click near each corner keeps the menu 8 px inside the window.
            corners = {"bottom right": (694, 500), "top left": (2, 130), "top right": (694, 130),
                       "bottom left": (2, 500)}
            for where, (x, y) in corners.items():
                real_click(d, x, y, 3)
                opened = wait_for(lambda: d.has(".ctx-menu"), 30) and d.still()
                r = d.script("const m = document.querySelector('.ctx-menu'); if (!m) return null;"
                             "const r = m.getBoundingClientRect();"
                             "return [r.left, r.top, innerWidth - r.right, innerHeight - r.bottom];")
                check(opened and r and min(r) >= 8, f"a menu opened at the {where} keeps 8 px inside every edge ({r})")
                if where == "bottom right":
                    d.screenshot("browser-menu-corner.png")
                d.press(ESCAPE)
                wait_for(lambda: not d.has(".ctx-menu"), 30)

            d.follow_page(lock_keys)
            wait_for(lambda: d.has("input[autocomplete=current-password]"), 30)
            for lang in LANGS:
                set_lang(d, lang, "input[autocomplete=current-password]")
                d.type("input[autocomplete=current-password]", "uma chave errada" + ENTER)
                wait_for(lambda: d.has("p.error.show"), 30)
                fits(d, f"{lang}: the unlock screen with an error")
                d.screenshot(f"fit-unlock-{lang}.png")
            focus_tour(d, "unlock")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    work, env = scratch_home("bw-page-e2e-")
    vault_dir = os.path.join(env["HOME"], ".local/share/com.burrowwarden.app/vault")
    key = "curta demais"
    try:
        with App(env) as d:
            check(d.text("main form h1") == "Crie seu cofre.", f"first start shows the create screen ({d.text('h1')})")
            check(d.script("return document.documentElement.lang;") == "pt-BR", "the document is in pt-BR")
            assets = d.async_script(
                "const done = arguments[0];"
                "document.fonts.load('16px \"Inter Variable\"').then(faces => done({"
                " scripts: [...document.scripts].map(s => s.src.replace(location.origin, '')),"
                " sheets: [...document.styleSheets].map(s => s.href.replace(location.origin, '')),"
                " fonts: faces.map(f => f.status)}), e => done({error: String(e)}));")
            check(len(assets.get("scripts", [])) == 1 and assets["scripts"][0].startswith("/assets/index-") and
                  len(assets["sheets"]) == 1 and assets["sheets"][0].startswith("/assets/index-"),
                  f"one module script and one style sheet from /assets/ ({assets})")
            check(assets.get("fonts") == ["loaded"], f"the Inter font loads under the page's policy ({assets})")
            menu = d.script("const e = new MouseEvent('contextmenu', {bubbles: true, cancelable: true});"
                            "document.querySelector('form').dispatchEvent(e); return e.defaultPrevented;")
            check(menu, "a right-click on the create screen is cancelled")
            d.type("label.field:nth-of-type(1) input", "curta")
            d.type("label.field:nth-of-type(2) input", "curta")
            d.click(".check")
            d.click("button[type=submit]")
            check(shows(d, "p.error.show", "A chave precisa ter pelo menos 10 caracteres."), "a short key is refused")
            check(not os.path.exists(os.path.join(vault_dir, "vault.json")), "no vault for a short key")
            d.type("label.field:nth-of-type(1) input", " demais" + ENTER)
            check(shows(d, "p.error.show", "As chaves não coincidem."), "a mismatch is refused")
            d.type("label.field:nth-of-type(2) input", " demais" + ENTER)
            check(wait_for(lambda: d.has(".vault"), 60),
                  "creating the vault opens the vault browser")
            check(os.path.exists(os.path.join(vault_dir, "vault.json")), "the vault is on disk")

        with App(env) as d:
            check(d.text("p.lead") == "Seu cofre está bloqueado.", "a new start shows the unlock screen")
            d.type("input[autocomplete=current-password]", "uma chave errada" + ENTER)
            check(shows(d, "p.error.show", "Chave incorreta."), "a wrong key shows the core's sentence in Portuguese")
            d.click(".corner-btn")
            d.click(".lang-opt[lang=en-US]")
            check(wait_for(lambda: d.script("return document.documentElement.lang;") == "en-US", 30),
                  "English applies at once")
            check(wait_for(lambda: d.text("#settings-title") == "Preferences", 30),
                  "the open dialog re-renders in English")
            d.click(".theme-opt:nth-child(2)")
            check(wait_for(lambda: d.script("return document.documentElement.dataset.theme;") == "dark", 30),
                  "the dark theme applies at once")
            d.press(ESCAPE)
            check(wait_for(lambda: not d.has(".modal"), 30), "Escape closes the dialog")
            check(d.text("p.error.show") == "Chave incorreta.", "the message shown stays as it was produced")
            d.type("input[autocomplete=current-password]", ENTER)
            check(shows(d, "p.error.show", "Incorrect key."), "a wrong key shows its sentence in English")
            shot = d.session("GET", "/screenshot")
            with open(os.path.join(OUT_DIR, "unlock-wrong-key.png"), "wb") as f:
                f.write(base64.b64decode(shot))

        with App(env) as d:
            check(d.text("p.lead") == "Your vault is locked.", "the language survives a restart")
            check(d.script("return document.documentElement.dataset.theme;") == "dark", "the theme survives a restart")
            d.type("input[autocomplete=current-password]", F1)
            check(wait_for(lambda: d.has(".modal"), 30), "F1 opens the settings")
            rows = d.script("return [...document.querySelectorAll('.sc-row dt')].map(e => e.textContent);")
            check(rows == ["Open preferences", "Show shortcuts"], f"outside the vault, two shortcuts ({rows})")
            d.click(".modal .icon-btn")
            d.type("input[autocomplete=current-password]", key + ENTER)
            check(wait_for(lambda: d.has(".vault"), 60),
                  "the right key opens the vault browser")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    language_checks()
    minimum_window_checks()
    exit_on_failures()


if __name__ == "__main__":
    main()
