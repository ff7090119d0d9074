#!/usr/bin/env python3
"""End to end: the real application under Xvfb, driven by WebKitWebDriver.

Checks the window, the page's security policy in force and every command
called through the real bridge from the page, then quits and checks that the
exit locked the vault. Saves a screenshot of the window in the output folder.

    xvfb-run -a -s "-screen 0 1920x1080x24" app_e2e.py APP SOURCE_DIR OUT_DIR
"""
import atexit
import base64
import contextlib
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import zlib

from launch_lock import one_start_at_a_time

APP, SOURCE_DIR, OUT_DIR = sys.argv[1:4]
POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:"
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def sentences():
    """The engine's sentences by their page key, read from the table in the source."""
    text = open(os.path.join(SOURCE_DIR, "src/vault/error.cpp"), encoding="utf-8").read()
    return dict(re.findall(r'\{"(\w+)",\s*"((?:[^"\\]|\\.)*)"\}', text))


def png(width, height):
    raw = b"".join(b"\0" + b"".join(bytes((x * 4 % 256, y * 5 % 256, 128)) for x in range(width))
                   for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def exit_on_failures():
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)


def app_output(env=None):
    """Where a started application's output goes: nowhere, or the file that
    BW_APP_OUTPUT names in its environment (the sanitized build's wrapper,
    sanitized.sh, names one and reads it for their reports)."""
    path = (os.environ if env is None else env).get("BW_APP_OUTPUT")
    return open(path, "ab") if path else subprocess.DEVNULL


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def webdriver(*args, env=None, stdout=subprocess.DEVNULL):
    """WebKitWebDriver on a free port, once it answers there; gives (process, port).
    The port is free when chosen, not when the driver binds it: another program can
    take it meanwhile, and then the driver is started again on another."""
    for _ in range(5):
        port = free_port()
        proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}", *args], env=env,
                                stdout=stdout, stderr=subprocess.STDOUT)
        if wait_for(lambda: proc.poll() is not None or answers(port), 30) and proc.poll() is None:
            return proc, port
        proc.kill()
        proc.wait()
    raise RuntimeError("WebKitWebDriver never answered on its port")


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.sid = None
        self.target = None  # the application's inspector address, once looked up
        self.attached = False  # a session opened on the running application

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=180) as r:
                return json.load(r)["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}") from None

    def session(self, method, path="", body=None):
        if method == "DELETE" and not path and self.attached:
            # A session opened on a running application leaves its window open when it
            # ends; the application quits when its window is closed.
            for end in ("/window", ""):
                try:
                    self.request("DELETE", f"/session/{self.sid}{end}")
                except RuntimeError:
                    pass
            return None
        return self.request(method, f"/session/{self.sid}{path}", body)

    def script(self, source, *args):
        return self.session("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self.session("POST", "/execute/async", {"script": source, "args": list(args)})

    def invoke(self, cmd, args=None):
        """Calls the page-side bridge; gives (True, result) or (False, rejection)."""
        r = self.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__BURROWLOCK__.invoke(arguments[0], arguments[1])"
            ".then(v => done({ok: true, value: v}), e => done({ok: false, value: e}));",
            cmd, {} if args is None else args)
        return r["ok"], r["value"]

    def follow_page(self, lock):
        """Runs `lock` and follows the page, which the application then loads afresh in
        a new web process. WebKit ends the WebDriver session along with the page's old
        process; a new session is opened on the same running application, through a
        driver of its own. A WebDriver command still under way when the process ends
        keeps the session but leaves its simulated keyboard dead: lock through the
        bridge or with real key presses (lock_keys)."""
        if self.target is None:
            self.target = inspector_address(int(self.base.rsplit(":", 1)[1]))
        self.script("window.__before_lock = true; return 1;")
        try:
            lock()
        except RuntimeError:
            pass  # cut short by the end of the page's process: judged below
        outcome = []

        def settled():
            try:
                if self.script("return !window.__before_lock && document.readyState === 'complete' &&"
                               " !!window.__BURROWLOCK__;"):
                    outcome.append("same session")
            except RuntimeError as e:
                if "invalid session id" in str(e):
                    outcome.append("session ended")
            return bool(outcome)

        if not wait_for(settled, 30):
            raise RuntimeError("the page was not loaded afresh after lock")
        if outcome[0] == "same session":
            raise RuntimeError("the WebDriver session outlived the page's web process")
        driver, port = webdriver(f"--target={self.target}")
        atexit.register(driver.kill)
        self.base = f"http://127.0.0.1:{port}"
        self.sid = self.request("POST", "/session", {"capabilities": {}})["sessionId"]
        self.attached = True
        self.session("POST", "/timeouts", {"script": 180000})
        if not wait_for(lambda: self.script("return document.readyState === 'complete' && !!window.__BURROWLOCK__;"), 30):
            raise RuntimeError("the page did not come back after lock")

def lock_keys():
    """Ctrl+L pressed on the window through the X server."""
    xdotool("search", "--sync", "--onlyvisible", "--name", "^Burrowlock$", "windowfocus", "--sync", "key", "ctrl+l")


def inspector_address(driver_port):
    """Where the application started by the driver on this port answers WebDriver."""
    procs = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            stat = open(f"/proc/{pid}/stat").read()
            procs[int(pid)] = (int(stat[stat.rindex(")") + 2:].split()[1]),
                               open(f"/proc/{pid}/cmdline", "rb").read().split(b"\0"))
        except (OSError, ValueError):
            pass
    drivers = [pid for pid, (_, cmd) in procs.items() if cmd[:2] == [b"WebKitWebDriver", f"--port={driver_port}".encode()]]
    for pid, (parent, _) in procs.items():
        if parent in drivers:
            for var in open(f"/proc/{pid}/environ", "rb").read().split(b"\0"):
                if var.startswith(b"WEBKIT_INSPECTOR_SERVER="):
                    return var.split(b"=", 1)[1].decode()
    raise RuntimeError(f"no application under the driver on port {driver_port}")


@contextlib.contextmanager
def driven(env, command=None):
    """The application, started by WebKitWebDriver in this environment, from its
    page's first readiness to the end of the block; `command` starts it another
    way (a program and its arguments, the application's path among them)."""
    proc, port = webdriver(env=env, stdout=app_output())
    d = Driver(port)
    try:
        binary, *args = command or [APP]
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        with one_start_at_a_time():
            d.sid = d.request("POST", "/session", caps)["sessionId"]
        d.session("POST", "/timeouts", {"script": 180000})
        if not wait_for(lambda: d.script("return document.readyState === 'complete' && !!window.__BURROWLOCK__;"), 60):
            raise RuntimeError("the page never became ready")
        yield d
    finally:
        if d.sid:
            try:
                d.session("DELETE")
            except Exception:
                pass
        proc.terminate()
        proc.wait(timeout=20)


# What the tests open: pictures, text and the support page's address.
OPENED_TYPES = ("image/png", "text/plain", "x-scheme-handler/https")
# Where a desktop's kind is read from; none may be seen.
DESKTOP_VARS = ("XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
                "KDE_FULL_SESSION", "KDE_SESSION_VERSION", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP",
                "TERMINAL", "WAYLAND_DISPLAY")


class Desktop:
    """The desktop xdg-open finds, pinned so that whatever the machine has
    installed (vim's desktop file claims text/plain, for one) only the test's
    opener can open anything: no desktop environment to detect, no session bus
    of the user's (a private one when `bus`, else none), no mailcap, a browser
    that always fails, and XDG config and data directories of the test's own,
    the system's data without its applications. The opener is the default
    application for the opened types, or there is none at all; it records its
    argument and then does what `opener` last said."""

    def __init__(self, env, root, bus=False):
        self.root = root
        home = env["HOME"]
        config, data, share, etc = (os.path.join(home, ".config"), os.path.join(home, ".local/share"),
                                    os.path.join(root, "share"), os.path.join(root, "xdg"))
        for d in (config, os.path.join(data, "applications"), share, etc):
            os.makedirs(d, exist_ok=True)
        for name in os.listdir("/usr/share"):
            if name not in ("applications", "applnk"):
                os.symlink(os.path.join("/usr/share", name), os.path.join(share, name))
        self.record, self.how, self.pid = (os.path.join(root, n) for n in ("opened", "how", "lingering"))
        script = os.path.join(root, "opener")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.record}"\ncase "$(cat "{self.how}")" in\n'
                    f'  exit-3) exit 3 ;;\n  signal) kill -KILL $$ ;;\n'
                    f'  linger) echo $$ > "{self.pid}.part"; mv "{self.pid}.part" "{self.pid}"; exec sleep 600 ;;\n'
                    f'esac\n')
        os.chmod(script, 0o755)
        with open(os.path.join(data, "applications", "bw-test-opener.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Test opener\nExec={script} %f\n")
        self.mimeapps = os.path.join(config, "mimeapps.list")
        mailcap = os.path.join(root, "mailcap")
        open(mailcap, "w").close()
        for name in DESKTOP_VARS:
            env.pop(name, None)
        env.update(XDG_CONFIG_HOME=config, XDG_DATA_HOME=data, XDG_CONFIG_DIRS=etc, XDG_DATA_DIRS=share,
                   MAILCAPS=mailcap, BROWSER="false")
        if not bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(root, "no-bus")
        self.opener("record")

    def opener(self, how):
        """'record', 'exit-3', 'signal' (killed by SIGKILL), 'linger' (runs 600 s),
        or None: no default application at all."""
        with open(self.mimeapps, "w") as f:
            f.write("[Default Applications]\n")
            if how is not None:
                f.write("".join(f"{t}=bw-test-opener.desktop\n" for t in OPENED_TYPES))
        with open(self.how, "w") as f:
            f.write(how or "")

    def opened(self):
        return open(self.record).read().splitlines() if os.path.exists(self.record) else []

    def lingering(self):
        """The pid of the opener that runs on, once it has started."""
        return int(open(self.pid).read()) if os.path.exists(self.pid) else None

    def stop(self):
        pid = self.lingering()
        if pid:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)


def window_geometry():
    """Title and geometry of the top-level windows, as the X server has them."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    return re.findall(r'0x[0-9a-f]+ "([^"]*)": \([^)]*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', out)


def descendants(root):
    """The pids of every process below `root`, its children and theirs."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(parent, []).append(int(name))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def wait_for(pred, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if pred():
            return True
        time.sleep(0.1)
    return pred()


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def run_for(seconds, *args):
    """Runs the command, at most `seconds`; gives whether it ended well."""
    try:
        return subprocess.run(args, timeout=seconds).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def answer_dialog(title, *keys, again=None):
    """Answers the toolkit's dialog of that title with the keyboard ("type:..." types
    the text) once it is on the screen with the focus; while it stays open, focuses it
    and sends `again` (or the same keys) anew: on a loaded machine keys that come before
    the dialog or its entry is ready are lost. Gives whether the dialog was shown."""
    def shown():
        return any(w[0] == title for w in window_geometry())

    if not wait_for(shown, 30):
        return False
    for attempt in range(3):
        if not run_for(30, "xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{title}$",
                       "windowfocus", "--sync"):
            break  # closed meanwhile
        for k in keys if attempt == 0 or again is None else again:
            if k.startswith("type:"):
                xdotool("type", "--delay", 20, k[5:])
            else:
                xdotool("key", k)
        if wait_for(lambda: not shown(), 15):
            break
    return True


class DragSource:
    """Another program's window at the top-left corner (drag_source.py), holding the
    files to drag from it with the real X pointer; it tells what its drag does."""

    def __init__(self, paths):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tests/e2e/drag_source.py"),
                                      *paths], stdout=subprocess.PIPE, text=True)
        self.heard = []
        threading.Thread(target=self._listen, daemon=True).start()
        if not wait_for(lambda: self.said("ready"), 30):
            self.close()
            raise RuntimeError("the drag source's window never showed")

    def _listen(self):
        for line in self.proc.stdout:
            self.heard.append(line.split())

    def said(self, word, since=0):
        return [h[1:] for h in self.heard[since:] if h and h[0] == word]

    def drag(self, points, arrived=None):
        """Presses on the window, drags along the points and lets go once `arrived()` holds
        (by default: a target would take the files); then waits until the drag is over.
        A toolkit drops only where the target has answered the last pointer position.
        Gives whether it arrived and ended."""
        since = len(self.heard)
        if arrived is None:
            arrived = lambda: (self.said("over", since) or [["0"]])[-1] != ["0"]  # noqa: E731
        xdotool("mousemove", 60, 40)
        xdotool("mousedown", 1)
        for x, y in [(90, 50), (130, 60)]:
            xdotool("mousemove", x, y)
        began = wait_for(lambda: self.said("begin", since), 30)
        for x, y in points:
            time.sleep(0.05)  # paces the motions, as a hand moves
            xdotool("mousemove", x, y)
        there = began and wait_for(arrived, 30)
        xdotool("mouseup", 1)
        ended = wait_for(lambda: self.said("end", since), 30)
        return bool(there and ended)

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def page_drags(d):
    """Records the drag events the bridge hands the page, in window.__drags, from here on."""
    d.async_script("const done = arguments[0]; window.__drags = [];"
                   "if (window.__drags_heard) { done(true); return; } window.__drags_heard = true;"
                   "Promise.all(['drag-enter', 'drag-over', 'drag-drop', 'drag-leave'].map(name =>"
                   " window.__BURROWLOCK__.listen(name, e => window.__drags.push([e.event, e.payload]))))"
                   ".then(() => done(true));")


def last_drag(d):
    """The last drag event the page has had: [name, payload], or None."""
    return d.script("const e = window.__drags || []; return e.length ? e[e.length - 1] : null;")


def over_at(d, x, y, content=((1920 - 980) // 2, (1080 - 660) // 2)):
    """Whether the page's last drag event is the pointer at the screen point x, y."""
    e = last_drag(d)
    return bool(e) and e[0] == "drag-over" and e[1].get("position") == {"x": x - content[0], "y": y - content[1]}


def typed_location(path):
    """The keys that name an absolute path in a file dialog wherever its focus is: the
    location entry emptied if it has the focus (else all files selected and a folder
    up), then a slash, which opens the entry if it was not open."""
    return ("ctrl+a", "BackSpace", "type:" + path, "Return")


def dialog_checks(d, work):
    picked = os.path.join(work, "picked.txt")
    open(picked, "w").write("x")

    def answer(cmd, args, title, *keys, again=None):
        d.script("window.__dialog = window.__BURROWLOCK__.invoke(arguments[0], arguments[1])"
                 ".then(v => ({ok: true, value: v}), e => ({ok: false, value: e})); return 1;", cmd, args)
        found = answer_dialog(title, *keys, again=again)
        r = d.async_script("const done = arguments[0]; window.__dialog.then(done);")
        return found, (r["ok"], r["value"])

    shown, r = answer("plugin:dialog|open", {"title": "Escolher", "multiple": True, "directory": False},
                      "Escolher", "ctrl+l", "type:" + picked, "Return", again=typed_location(picked))
    check(shown and r == (True, [picked]), f"the open dialog gives the chosen paths ({r})")
    shown, r = answer("plugin:dialog|open", {"title": "Escolher"}, "Escolher", "Escape")
    check(shown and r == (True, None), f"a cancelled open dialog gives null ({r})")
    target = os.path.join(work, "salvo.txt")
    shown, r = answer("plugin:dialog|save", {"title": "Salvar", "defaultPath": target}, "Salvar", "Return")
    check(shown and r == (True, target), f"the save dialog proposes the name and gives the path ({r})")
    shown, r = answer("plugin:dialog|message", {"message": "Olá", "title": "Aviso", "kind": "warning"},
                      "Aviso", "Return")
    check(shown and r == (True, None), f"the message dialog answers null once closed ({r})")


def drag_checks(d, work):
    """Drags files from another program's window onto ours, with the real X pointer."""
    dropped = [os.path.join(work, "drop one.txt"), os.path.join(work, "drop-two.txt")]
    for p in dropped:
        open(p, "w").write("x")
    page_drags(d)
    source = DragSource(dropped)
    try:
        def drag(points, arrived):
            d.script("window.__drags = []; return 1;")
            source.drag(points, arrived)
            d.invoke("status")  # what the bridge had to tell the page before this is there now
            return d.script("const e = window.__drags; window.__drags = []; return e;")

        # Into the window and dropped: the window's content starts at (470, 210).
        events = drag([(600, 300), (650, 350), (700, 400)], lambda: over_at(d, 700, 400))
        names = [e[0] for e in events]
        check(names[:1] == ["drag-enter"] and names[-1:] == ["drag-drop"] and "drag-leave" not in names,
              f"a drop reports enter, over and drop ({names})")
        if names[:1] == ["drag-enter"]:
            check(events[0][1]["paths"] == dropped, f"enter carries the paths ({events[0][1]})")
        if names[-1:] == ["drag-drop"]:
            drop = events[-1][1]
            check(drop["paths"] == dropped and drop["position"] == {"x": 230, "y": 190},
                  f"drop carries the paths and the position in the content ({drop})")
        over = [e[1] for e in events if e[0] == "drag-over"]
        check(bool(over) and all(set(p) == {"position"} for p in over), f"over carries positions ({over})")

        # In and out again: a leave, no drop.
        events = drag([(600, 300), (700, 400), (300, 300), (130, 60)],
                      lambda: (last_drag(d) or [None])[0] == "drag-leave")
        names = [e[0] for e in events]
        check(names[:1] == ["drag-enter"] and names[-1:] == ["drag-leave"] and "drag-drop" not in names,
              f"a drag that goes away reports leave ({names})")
        check(all(os.path.exists(p) for p in dropped), "dropping touches no file")
    finally:
        source.close()


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    err = sentences()
    work = tempfile.mkdtemp(prefix="bw-e2e-")
    home, tmp = os.path.join(work, "home"), os.path.join(work, "tmp")
    os.makedirs(home)
    os.makedirs(tmp)
    temp_dir = os.path.join(tmp, "Burrowlock")
    vault_dir = os.path.join(home, ".local/share/com.burrowwarden.app/vault")
    env = dict(os.environ, HOME=home, TMPDIR=tmp, LANG="C.UTF-8")
    # The web view's cache and the start-up locks below the private home too.
    for name in ("XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        env.pop(name, None)
    desktop = Desktop(env, os.path.join(work, "desktop"))
    try:
        with driven(env) as d:
            # The window.
            wins = [w for w in window_geometry() if w[0] == "Burrowlock" and int(w[1]) > 100]
            check(len(wins) == 1, f"one window titled Burrowlock ({wins})")
            if wins:
                _, w, h, x, y = wins[0]
                check((int(w), int(h)) == (980, 660), f"window opens at 980 x 660 ({w} x {h})")
                check((int(x), int(y)) == ((1920 - 980) // 2, (1080 - 660) // 2), f"window opens centred ({x}, {y})")
            out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
            ids = re.findall(r'(0x[0-9a-f]+) "Burrowlock": \([^)]*\)\s+980x660', out)
            icon = subprocess.run(["xprop", "-id", ids[0], "_NET_WM_ICON"], capture_output=True,
                                  text=True).stdout if ids else ""
            check(re.search(r"_NET_WM_ICON\(CARDINAL\) =\s*(32, 32,|Icon \(32 x 32\))", icon) is not None, "the 32 x 32 window icon")
            inner = d.script("return [window.innerWidth, window.innerHeight];")
            check(inner == [980, 660], f"page viewport 980 x 660 ({inner})")
            check(d.script("return document.title;") == "Burrowlock", "document title")
            check(d.script("return location.href;").startswith("burrowlock://localhost/"), "page origin")
            d.session("POST", "/window/rect", {"width": 400, "height": 300})
            check(wait_for(lambda: d.script("return [window.innerWidth, window.innerHeight];") == [720, 540], 30),
                  f"window no smaller than 720 x 540 ({d.script('return [window.innerWidth, window.innerHeight];')})")
            d.session("POST", "/window/rect", {"width": 980, "height": 660})

            # Neither navigation away nor a new window: once both were asked for, neither
            # comes about however long one looks.
            check(wait_for(lambda: d.script("return [window.innerWidth, window.innerHeight];") == [980, 660], 30),
                  "the window is back at 980 x 660")
            d.script("window.__away = false; setTimeout(() => { location.href = 'https://example.com/';"
                     " window.__away = true; }, 0); return 1;")
            opened = d.script("return window.open('burrowlock://localhost/index.html') === null;")
            asked = wait_for(lambda: d.script("return window.__away === true;"), 30)

            def left():
                try:
                    return not d.script("return location.href;").startswith("burrowlock://localhost/")
                except RuntimeError:
                    return True  # the page the session drove is gone

            def windows():
                return len([w for w in window_geometry() if int(w[1]) > 100])

            wait_for(lambda: left() or windows() != 1, 5)
            check(asked and not left(), "navigation away refused")
            check(opened and windows() == 1, "no new window opened")

            # The security policy in force.
            header = d.async_script("const done = arguments[0];"
                                    "fetch('/index.html').then(r => done(r.headers.get('content-security-policy')),"
                                    " e => done('fetch failed: ' + e));")
            check(header == POLICY, f"document carries the policy header ({header!r})")
            pixel = base64.b64encode(png(1, 1)).decode()
            csp = d.async_script(
                "const done = arguments[1]; const seen = [];"
                "document.addEventListener('securitypolicyviolation', e => seen.push(e.effectiveDirective));"
                "const load = src => new Promise(ok => { const i = new Image();"
                " i.onload = () => ok(i.naturalWidth); i.onerror = () => ok(-1); i.src = src; });"
                "const s = document.createElement('script'); s.textContent = 'window.__inline = 1;';"
                "document.head.appendChild(s);"
                "Promise.all([load('https://example.com/remote.png'), load('data:image/png;base64,' + arguments[0])])"
                ".then(([remote, data]) => setTimeout(() => done({remote, data, seen,"
                " inline: window.__inline === 1}), 200));", pixel)
            check(csp["remote"] == -1 and "img-src" in csp["seen"], f"a remote image is blocked by img-src ({csp})")
            check(csp["data"] == 1, "a data URL image is shown")
            check(not csp["inline"], "an inline script does not run")
            shot = d.session("GET", "/screenshot")
            with open(os.path.join(OUT_DIR, "burrowlock-window.png"), "wb") as f:
                f.write(base64.b64decode(shot))

            # The bridge's own refusals.
            check(d.invoke("Status") == (False, "Command Status not found"), "unknown name refused")
            check(d.invoke("status\u0000junk") == (False, "Command status\\u0000junk not found"),
                  "a name with a NUL is not the name before it")
            check(d.invoke("plugin:window|close") == (False, 'plugin:window|close not allowed on window "main"'),
                  "shell command outside the grant refused")
            check(d.invoke("unlock", {}) ==
                  (False, "invalid args `key` for command `unlock`: command unlock missing required key key"),
                  "absent argument refused")
            check(d.invoke("unlock", {"key": 5}) ==
                  (False, "invalid args `key` for command `unlock`: invalid type: integer, expected a string"),
                  "argument of the wrong type refused")
            check(d.invoke("plugin:event|listen", {"event": "drag-drop"}) == (True, None), "listening is granted")

            # The dialogs, answered with the keyboard as a user would.
            dialog_checks(d, work)

            # Files dragged in from the desktop.
            drag_checks(d, work)

            # Every command, from create_vault to lock.
            picture = os.path.join(work, "photo.png")
            with open(picture, "wb") as f:
                f.write(png(64, 48))
            key = "uma chave bem comprida"
            check(d.invoke("status") == (True, "none"), "status: none")
            check(d.invoke("create_vault", {"key": "curta"}) == (False, err["minKey"]), "create_vault: short key")
            check(d.invoke("create_vault", {"key": key}) == (True, None), "create_vault")
            check(d.invoke("status") == (True, "unlocked"), "status: unlocked")
            check(d.invoke("list_files") == (True, {"folders": [], "files": []}), "list_files: empty")
            ok, folder = d.invoke("create_folder", {"name": "Fotos", "parent": None})
            check(ok and folder["name"] == "Fotos" and folder["parent"] is None, f"create_folder ({folder})")
            check(d.invoke("create_folder", {"name": "fotos"}) == (False, err["folderExists"]),
                  "create_folder: name taken")
            # Answers carry every character: accents, other scripts, one beyond the BMP,
            # the JSON escapes.
            odd = "Férias\u00a0家族 \U0001F600 \"q\" \\ ñ"
            made_ok, made = d.invoke("create_folder", {"name": odd, "parent": None})
            listed_ok, listed = d.invoke("list_files")
            check(made_ok and made["name"] == odd and listed_ok and
                  sorted(f["name"] for f in listed["folders"]) == sorted(["Fotos", odd]),
                  f"a folder name beyond ASCII comes back unchanged ({made}, {listed})")
            check(made_ok and d.invoke("delete_folder", {"id": made["id"]}) == (True, None), "delete_folder: odd name")
            fid = folder["id"] if ok else ""
            check(d.invoke("rename_folder", {"id": fid, "name": "Viagem"}) == (True, None), "rename_folder")
            check(d.invoke("inspect_path", {"path": picture}) == (True, {"name": "photo.png", "size":
                                                                        os.path.getsize(picture)}), "inspect_path")
            ok, item = d.invoke("hide_file", {"path": picture, "folder": fid})
            check(ok and item["name"] == "photo.png" and item["folder"] == fid, f"hide_file ({item})")
            check(not os.path.exists(picture), "hide_file removed the original")
            file_id = item["id"] if ok else ""
            ok, listing = d.invoke("list_files")
            check(ok and [f["id"] for f in listing["files"]] == [file_id] and
                  [f["name"] for f in listing["folders"]] == ["Viagem"], f"list_files ({listing})")
            ok, thumb = d.invoke("thumbnail", {"id": file_id})
            check(ok and thumb.startswith("data:image/jpeg;base64,"), "thumbnail")
            ok, preview = d.invoke("preview", {"id": file_id})
            check(ok and preview.startswith("data:image/jpeg;base64,"), "preview")
            shown = d.async_script("const done = arguments[1]; const i = new Image();"
                                   "i.onload = () => done(i.naturalWidth); i.onerror = () => done(-1);"
                                   "i.src = arguments[0];", thumb if isinstance(thumb, str) else "")
            check(shown > 0, "the thumbnail's data URL is shown under the policy")
            check(d.invoke("open_file", {"id": file_id}) == (True, None), "open_file")
            # On a loaded machine the answer may come before the opener has run.
            wait_for(lambda: desktop.opened(), 30)
            copies = desktop.opened()
            check(len(copies) == 1 and copies[0].startswith(temp_dir + "/") and copies[0].endswith("/photo.png"),
                  f"open_file handed a copy in the temporary directory to the default application ({copies})")
            check(d.invoke("move_items", {"files": [file_id], "folders": [], "target": None}) == (True, None),
                  "move_items")
            check(d.invoke("move_items", {"files": [1], "folders": []})[0] is False, "move_items: refused element")
            check(d.invoke("delete_folder", {"id": fid}) == (True, None), "delete_folder")
            dest = os.path.join(work, "restored.png")
            check(d.invoke("restore_file", {"id": file_id, "dest": dest}) == (True, None), "restore_file")
            check(os.path.exists(dest) and open(dest, "rb").read() == png(64, 48), "restore_file wrote the contents")
            check(d.invoke("open_support") == (True, None), "open_support")
            wait_for(lambda: len(desktop.opened()) > 1, 30)
            page = desktop.opened()[1:]
            check(len(page) == 1 and page[0].startswith("https://") and page[0].endswith("/suporte.html"),
                  f"open_support handed the support page to the default application ({page})")
            locked = []
            d.follow_page(lambda: locked.append(d.invoke("lock")))
            check(locked == [(True, None)], f"lock ({locked})")
            check(d.invoke("status") == (True, "locked"), "status: locked")
            check(d.invoke("unlock", {"key": "uma chave errada!"}) == (False, err["wrongKey"]), "unlock: wrong key")
            check(d.invoke("unlock", {"key": key}) == (True, None), "unlock")

            # Quitting while unlocked, with a decrypted copy about: the exit locks.
            with open(picture, "wb") as f:
                f.write(png(8, 8))
            ok, item = d.invoke("hide_file", {"path": picture})
            # Its viewer stays open: the answer comes once the launcher's short wait
            # is over, and the next command right after.
            desktop.opener("linger")
            check(ok and d.invoke("open_file", {"id": item["id"]}) == (True, None), "a copy is open before quitting")
            check(d.invoke("status") == (True, "unlocked"), "status answers while the viewer runs on")
            wait_for(desktop.lingering, 30)
            viewer = desktop.lingering()
            check(viewer is not None and os.path.exists(f"/proc/{viewer}"), f"the viewer runs on ({viewer})")
            check(os.path.isdir(temp_dir), "the temporary directory holds the copy")
            d.session("DELETE")
            d.sid = None
            check(wait_for(lambda: not window_geometry() or not os.path.exists(temp_dir), 30) and
                  wait_for(lambda: not os.path.exists(temp_dir), 30), "the exit deleted the temporary directory")
            check(os.path.exists(os.path.join(vault_dir, "vault.json")), "the vault stays on disk")
    finally:
        desktop.stop()
        shutil.rmtree(work, ignore_errors=True)
    exit_on_failures()


if __name__ == "__main__":
    main()
