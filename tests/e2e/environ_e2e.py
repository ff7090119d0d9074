#!/usr/bin/env python3
"""End to end: how the application sets its environment, started directly and
through its loader (`ld-linux-x86-64.so.2 burrowlock`, as some launchers and
debugging tools start programs).

- It starts itself again once, whichever way it was started, and the settings
  it starts with take effect: a small block the C library's allocator takes back
  is overwritten, WebKit is told to use that allocator. The process keeps the
  name its start gave it; what the user had set is put back for the helpers.
  Run by a loader other than the one it names, it cannot tell how to start
  itself again: it says so and runs on as it is.
- It changes its environment only while it is the process's one thread: glibc's
  setenv may move the table that a getenv in another thread is reading.

The real application runs with a shim preloaded that logs each change and the
threads beside it, and each program started in the process, through its
start-up, a vault created, a file hidden and opened (the launcher builds its
child's environment) and lock.

    xvfb-run -a -s "-screen 0 1920x1080x24" environ_e2e.py APP SOURCE_DIR OUT_DIR SHIM
"""
import os
import shutil
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import APP, Desktop, check, driven, exit_on_failures, wait_for  # noqa: E402
from memory_e2e import comm, family, source_constant  # noqa: E402

SHIM = sys.argv[4]
CHANGES = ("setenv", "unsetenv", "putenv", "clearenv")
OWN_TUNABLES = "glibc.malloc.arena_max=8"
ENVIRONMENT = "src/shell/environment.cpp"
NOT_AGAIN = b"cannot tell how this program was started"


def interpreter(path):
    """The loader an ELF executable names (its PT_INTERP)."""
    with open(path, "rb") as f:
        elf = f.read()
    phoff, = struct.unpack_from("<Q", elf, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x36)
    for i in range(phnum):
        kind, _, offset, _, _, size = struct.unpack_from("<IIQQQQ", elf, phoff + i * phentsize)
        if kind == 3:
            return elf[offset:offset + size].rstrip(b"\0").decode()
    raise RuntimeError(f"{path} names no loader")


LOADER = interpreter(APP)


def app_pids(home, command):
    """The application's processes with this HOME, started directly or by `command`'s loader."""
    runs = {os.path.realpath(APP), os.path.realpath((command or [APP])[0])}
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") in runs and \
                    f"HOME={home}".encode() in open(f"/proc/{pid}/environ", "rb").read().split(b"\0"):
                found.append(int(pid))
        except OSError:
            pass
    return found


def run(work, way, command, again=True):
    """`again`: whether the application can tell how it was started, and so starts itself again."""
    print(f"note started {way}", flush=True)
    root = os.path.join(work, way.replace(" ", "-"))
    home, tmp = os.path.join(root, "home"), os.path.join(root, "tmp")
    os.makedirs(home)
    os.makedirs(tmp)
    log = os.path.join(root, "environ.log")
    env = dict(os.environ, HOME=home, TMPDIR=tmp, LANG="C.UTF-8", BW_LAUNCHER_WAIT_MS="60000",
               BW_ENVIRON_LOG=log, LD_PRELOAD=SHIM, GLIBC_TUNABLES=OWN_TUNABLES)
    for name in ("XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "Malloc"):
        env.pop(name, None)
    desktop = Desktop(env, os.path.join(root, "desktop"))
    output = os.environ["BW_APP_OUTPUT"]

    def lines():
        return [line.split() for line in open(log).read().splitlines()] if os.path.exists(log) else []

    try:
        with driven(env, command) as d:
            app = app_pids(home, command)
            check(len(app) == 1, f"one application process ({app})")
            pid = app[0] if app else -1
            name = os.path.basename(command[0] if command else APP)[:15]
            check(comm(pid) == name, f"the process keeps the name its start gave it ({comm(pid)!r}, {name!r})")
            starts = {}
            for c in lines():
                if c[1] == "start":
                    starts.setdefault(int(c[0]), []).append(c[2:])
            wipe = OWN_TUNABLES + ":" + source_constant(ENVIRONMENT, "kWipeTunables").decode()
            if again:
                check(starts.get(pid, [])[1:] == [["1", "1", wipe]],
                      f"started again once, freed small blocks overwritten, WebKit told to use that allocator "
                      f"({starts.get(pid)})")
            else:
                check(starts.get(pid) == [["0", "-", OWN_TUNABLES]], f"not started again ({starts.get(pid)})")
                with open(output, "rb") as f:
                    check(NOT_AGAIN in f.read(), "and says so")
            # What the helpers get is worked out from what the user had, put back.
            web = [p for p in family(pid) if comm(p).startswith("WebKitWebProces")]
            helper = OWN_TUNABLES + ":" + source_constant(ENVIRONMENT, "kHelperTunables").decode()
            got = [starts.get(p) for p in web]
            check(web and got == [[["0", "-", helper]]] * len(web), f"the page's process: the user's own settings "
                  f"and the helpers' ({got})")

            note = os.path.join(root, "nota.txt")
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
        own = [c for c in lines() if app and c[0] == str(app[0]) and c[1] in CHANGES]
        print(f"note the application's changes: {own}", flush=True)
        # The shim sees the application's own start-up changes: it works.
        check(own, "the shim saw the application change its environment")
        beside = [c for c in own if c[3] != "1"]
        if again:
            check(not beside, f"no change beside another thread ({beside})")
        else:
            # Without the start again WebKit's allocator has started its thread before main.
            print(f"note the changes beside another thread: {beside}", flush=True)
    finally:
        desktop.stop()


def main():
    work = tempfile.mkdtemp(prefix="bw-environ-e2e-")
    # The application's output is read for what it says; a sanitized run names the file.
    os.environ.setdefault("BW_APP_OUTPUT", os.path.join(work, "output"))
    open(os.environ["BW_APP_OUTPUT"], "ab").close()
    # A loader that is not the one the program names: the program cannot tell
    # that it runs it, and goes on as it is.
    other = os.path.join(work, "ld-other.so")
    shutil.copy(LOADER, other)
    try:
        for way, command, again in (("directly", None, True), ("through its loader", [LOADER, APP], True),
                                    ("through another loader", [other, APP], False)):
            run(work, way, command, again)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    exit_on_failures()


if __name__ == "__main__":
    main()
