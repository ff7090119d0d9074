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
import socket
import subprocess
import sys
import tempfile

SOURCE_DIR = sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from app_e2e import APP, OUT_DIR, Driver, check, failures, free_port, wait_for  # noqa: E402

ENTER, ESCAPE, F1 = "\ue007", "\ue00c", "\ue031"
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


class App:
    """One run of the application, from its start to its exit."""

    def __init__(self, env):
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.d = PageDriver(self.port)

    def __enter__(self):
        wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", self.port)) == 0, 20)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": APP, "args": []}}}}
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


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    work = tempfile.mkdtemp(prefix="bw-page-e2e-")
    home, tmp = os.path.join(work, "home"), os.path.join(work, "tmp")
    os.makedirs(home)
    os.makedirs(tmp)
    vault_dir = os.path.join(home, ".local/share/com.burrowwarden.app/vault")
    # Portuguese first: the page follows the system's languages until the user chooses.
    env = dict(os.environ, HOME=home, TMPDIR=tmp, LANG="C.UTF-8", LANGUAGE="pt_BR")
    for name in ("XDG_DATA_HOME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "WAYLAND_DISPLAY"):
        env.pop(name, None)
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
            check(wait_for(lambda: d.has(".browser"), 60),
                  "creating the vault opens the vault browser")
            check(os.path.exists(os.path.join(vault_dir, "vault.json")), "the vault is on disk")

        with App(env) as d:
            check(d.text("p.lead") == "Seu cofre está bloqueado.", "a new start shows the unlock screen")
            d.type("input[autocomplete=current-password]", "uma chave errada" + ENTER)
            check(shows(d, "p.error.show", "Chave incorreta."), "a wrong key shows the core's sentence in Portuguese")
            d.click(".corner-btn")
            d.click(".lang-opt[lang=en-US]")
            check(d.script("return document.documentElement.lang;") == "en-US", "English applies at once")
            check(d.text("#settings-title") == "Preferences", "the open dialog re-renders in English")
            d.click(".theme-opt:nth-child(2)")
            check(d.script("return document.documentElement.dataset.theme;") == "dark", "the dark theme applies at once")
            d.press(ESCAPE)
            check(wait_for(lambda: not d.has(".modal"), 5), "Escape closes the dialog")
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
            check(wait_for(lambda: d.has(".modal"), 5), "F1 opens the settings")
            rows = d.script("return [...document.querySelectorAll('.sc-row dt')].map(e => e.textContent);")
            check(rows == ["Open preferences", "Show shortcuts"], f"outside the vault, two shortcuts ({rows})")
            d.click(".modal .icon-btn")
            d.type("input[autocomplete=current-password]", key + ENTER)
            check(wait_for(lambda: d.has(".browser"), 60),
                  "the right key opens the vault browser")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)


if __name__ == "__main__":
    main()
