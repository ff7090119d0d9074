#!/usr/bin/env python3
"""End to end: what keeps a second copy, another program or the disk away from the vault.

- One running copy per vault: a second start on the same home directory
  touches neither the temporary directory nor the index; without a session
  bus it stops with a message, with one it brings the first window to the
  front and ends with status 0; the first copy keeps working.
- The web view's cache lies in the user's cache directory and holds no page
  content; the first start creates neither the application-data nor the
  temporary directory.
- Only a running copy stops a start: not a missing TMPDIR without a runtime
  directory, nor another user's files in the temporary directory, nor another
  user's lock on the vault directory or a lock file of its own put in it.
- Copies started before there is a vault, in different sessions on one home
  and temporary directory, meet at start: the second stops before it deletes
  anything, and the first copy's open copy survives.
- The vault directory, `files`, vault.json and index.bw are the owner's alone,
  for a new vault made under umask 0 and for one left open to all.
- WebKit's inspector variables: the release flavour opens no inspector for
  either, the test build only the one WebKitWebDriver uses.

Runs inside a session bus of its own (dbus-run-session):

    xvfb-run -a dbus-run-session -- guard_e2e.py APP SOURCE_DIR OUT_DIR RELEASE_APP
"""
import os
import json
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import APP, Desktop, app_output, check, descendants, driven, exit_on_failures, free_port, wait_for  # noqa: E402

RELEASE_APP = sys.argv[4]
BUNDLE = "com.burrowwarden.app"


def scratch(work, name):
    home, tmp = os.path.join(work, name, "home"), os.path.join(work, name, "tmp")
    os.makedirs(home)
    os.makedirs(tmp)
    env = dict(os.environ, HOME=home, TMPDIR=tmp, LANG="C.UTF-8", XDG_CACHE_HOME=os.path.join(work, name, "cache"))
    for var in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                "WAYLAND_DISPLAY", "WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"):
        env.pop(var, None)
    return env


def ports_listened_on(pid):
    """The TCP ports on which a process or any process below it listens.
    Asked of the kernel, not by connecting: a port chosen free can be taken by
    another test's program meanwhile, and a connection to a free port in the
    ephemeral range can, rarely, connect to itself."""
    inodes = set()
    for p in [pid, *descendants(pid)]:
        try:
            for fd in os.listdir(f"/proc/{p}/fd"):
                m = re.fullmatch(r"socket:\[(\d+)\]", os.readlink(f"/proc/{p}/fd/{fd}"))
                if m:
                    inodes.add(m[1])
        except OSError:
            pass
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        for line in open(table).read().splitlines()[1:]:
            fields = line.split()
            if fields[3] == "0A" and fields[9] in inodes:
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def stacking():
    """Names of the visible top-level windows, the top-most first."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    return [m[0] for m in re.findall(r'0x[0-9a-f]+ "([^"]*)": \([^)]*\)\s+(\d+)x(\d+)', out) if int(m[1]) > 100]


def visible_window():
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Burrowlock$"],
                          capture_output=True).returncode == 0


def files_below(top):
    return sorted(os.path.relpath(os.path.join(d, f), top) for d, _, fs in os.walk(top) for f in fs)


def second_start(env):
    r = subprocess.run([APP], env=env, capture_output=True, text=True, timeout=120)
    if os.environ.get("BW_APP_OUTPUT"):
        with open(os.environ["BW_APP_OUTPUT"], "a") as out:
            out.write(r.stderr)
    return r.returncode, r.stderr


def one_copy_per_vault(work):
    env = scratch(work, "instance")
    home, tmp = env["HOME"], env["TMPDIR"]
    data_dir = os.path.join(home, ".local/share", BUNDLE)
    vault_dir, temp_dir = os.path.join(data_dir, "vault"), os.path.join(tmp, "Burrowlock")
    # The private session bus of dbus-run-session stays: the raising below needs it.
    Desktop(env, os.path.join(work, "desktop"), bus=True)
    cover = None
    try:
        with driven(env) as d:
            check(d.invoke("status") == (True, "none"), "the first copy answers")

            # The first start: the cache where caches go, no page content in it, nothing else made.
            cache = os.path.join(env["XDG_CACHE_HOME"], BUNDLE)
            check(not os.path.exists(os.path.join(data_dir, "webview-cache")), "no cache under the application's data")
            check(os.path.isdir(cache), f"the web view's cache is in {cache} ({os.listdir(env['XDG_CACHE_HOME'])})")
            content = [f for f in files_below(cache) if "/Records/" in f or f.startswith("Records")] \
                if os.path.isdir(cache) else []
            check(content == [], f"no page content cached on disk ({content})")
            check(not os.path.exists(data_dir) and not os.path.exists(temp_dir),
                  "the first start creates neither the application-data nor the temporary directory")

            picture = os.path.join(work, "nota.txt")
            with open(picture, "w") as f:
                f.write("guardado")
            check(d.invoke("create_vault", {"key": "uma chave bem comprida"}) == (True, None), "create_vault")
            ok, item = d.invoke("hide_file", {"path": picture})
            check(ok, f"hide_file ({item})")
            check(d.invoke("open_file", {"id": item["id"] if ok else ""}) == (True, None), "open_file")
            copies = files_below(temp_dir) if os.path.isdir(temp_dir) else []
            check(len(copies) == 1, f"one decrypted copy open ({copies})")
            index = os.path.join(vault_dir, "index.bw")
            before = os.stat(index)

            # Without a session bus nothing can be raised: a message and a failure.
            no_bus = {k: v for k, v in env.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
            rc, err = second_start(no_bus)
            check(rc != 0 and "já está aberto" in err and vault_dir in err, f"a second start stops ({rc}, {err!r})")
            check(files_below(temp_dir) == copies, "the second start left the open copy alone")
            after = os.stat(index)
            check((after.st_ino, after.st_mtime_ns, after.st_size) == (before.st_ino, before.st_mtime_ns, before.st_size),
                  "the second start did not write the index")

            # With one, the first window comes to the front over another program's.
            cover = subprocess.Popen(["/usr/bin/python3", "-c",
                                      "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk\n"
                                      "w = Gtk.Window(title='cover'); w.set_default_size(1800, 1000); w.move(0, 0)\n"
                                      "w.connect('destroy', Gtk.main_quit); w.show_all(); print(1, flush=True); Gtk.main()"],
                                     stdout=subprocess.PIPE, text=True)
            cover.stdout.readline()
            wait_for(lambda: "cover" in stacking(), 10)
            order = stacking()
            covered = order.index("cover") < order.index("Burrowlock") if "cover" in order else False
            rc, err = second_start(env)
            check(rc == 0, f"with a session bus the second start ends with status 0 ({rc}, {err!r})")
            raised = wait_for(lambda: stacking().index("Burrowlock") < stacking().index("cover"), 10)
            check(covered and raised, f"the first window came to the front ({order} -> {stacking()})")
            check(files_below(temp_dir) == copies, "the copy is still there")

            # The first copy goes on as before.
            ok, folder = d.invoke("create_folder", {"name": "Depois"})
            check(ok, f"the first copy keeps working ({folder})")
            ok, listing = d.invoke("list_files")
            check(ok and [f["name"] for f in listing["files"]] == ["nota.txt"] and
                  [f["name"] for f in listing["folders"]] == ["Depois"], f"nothing lost ({listing})")
    finally:
        if cover:
            cover.terminate()
            cover.wait(timeout=10)


def start_beside(env):
    """A start that should be refused: its status and output once it has ended,
    or None for both when it was still running after a loaded machine's time
    for a refusal (then it is stopped)."""
    proc = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        _, err = proc.communicate(timeout=60)
        return proc.returncode, err
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return None, None


def one_copy_whatever_the_environment(work):
    # Starts on one home directory whose private lock places have nothing in
    # common: A has a runtime directory; B1 has none and no usable cache
    # directory; B2 has none and a cache directory of its own. They meet at
    # the vault's lock file and in the machine's temporary directory.
    base = scratch(work, "envs")
    root = os.path.join(work, "envs")
    vault_dir = os.path.join(base["HOME"], ".local/share", BUNDLE, "vault")
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700)
    a = dict(base, XDG_RUNTIME_DIR=runtime)
    unusable = os.path.join(root, "cache-b1")
    os.makedirs(os.path.join(unusable, BUNDLE))
    open(os.path.join(unusable, BUNDLE, "locks"), "w").close()  # a file where the lock directory must go
    b1 = dict(base, XDG_CACHE_HOME=unusable)
    b2 = dict(base, XDG_CACHE_HOME=os.path.join(root, "cache-b2"))
    no_bus = lambda env: {k: v for k, v in env.items() if k != "DBUS_SESSION_BUS_ADDRESS"}  # noqa: E731

    # With the vault there, a start whatever its environment is refused while a copy runs.
    with driven(a) as d:
        check(d.invoke("create_vault", {"key": "a chave do primeiro"}) == (True, None), "the first copy creates")
        check(d.invoke("create_folder", {"name": "Só minha"})[0], "and changes its vault")
        index = os.path.join(vault_dir, "index.bw")
        before = os.stat(index)
        for name, env in (("B1", b1), ("B2", b2)):
            rc, err = start_beside(no_bus(env))
            check(rc is not None and rc != 0 and "já está aberto" in err and vault_dir in err,
                  f"{name}: a second start on the vault stops ({rc}, {err!r})")
        after = os.stat(index)
        check((after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns), "the index was not written")
        ok, listing = d.invoke("list_files")
        check(ok and [f["name"] for f in listing["folders"]] == ["Só minha"], f"the first copy has its vault ({listing})")

    # Only a running copy stops a start: once the first has ended, B1 opens the vault.
    wait_for(lambda: not visible_window(), 20)
    with driven(b1) as d:
        check(d.invoke("unlock", {"key": "a chave do primeiro"}) == (True, None),
              "with the first copy gone the vault opens in another environment")


def directory_key(path):
    """The name the application gives a directory's lock: FNV-1a of its path, links resolved."""
    h = 0xcbf29ce484222325
    for c in os.path.realpath(path).encode():
        h = ((h ^ c) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"


def starts_whatever_the_temporary_directory(work):
    # TMPDIR names a missing directory and there is no runtime directory: the
    # application starts, a second copy is still refused, and a first start
    # and quit leave no application-data directory behind.
    env = scratch(work, "no-tmp")
    data_dir = os.path.join(env["HOME"], ".local/share", BUNDLE)
    os.rmdir(env["TMPDIR"])
    with driven(env) as d:
        check(d.invoke("status") == (True, "none"), "with TMPDIR missing the application starts")
        no_bus = {k: v for k, v in env.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        rc, err = second_start(no_bus)
        check(rc != 0 and "já está aberto" in err, f"with TMPDIR missing a second start stops ({rc}, {err!r})")
    check(not os.path.exists(data_dir), f"a first start leaves no {data_dir}")

    # Another user's files where the lock files could be expected in the
    # temporary directory stop nothing.
    env = scratch(work, "taken-tmp")
    vault_dir = os.path.join(env["HOME"], ".local/share", BUNDLE, "vault")
    for claimed in (vault_dir, os.path.join(env["TMPDIR"], "Burrowlock")):
        planted = os.path.join(env["TMPDIR"], f"Burrowlock-{directory_key(claimed)}.lock")
        if os.geteuid() == 0:
            open(planted, "w").close()
            os.chown(planted, 65534, 65534)
        else:
            os.symlink("/nonexistent", planted)
    with driven(env) as d:
        check(d.invoke("status") == (True, "none"), "another user's files in TMPDIR do not stop a start")


NOBODY = 65534
# Run as another user: opens and locks each path given (a missing one is
# created, where that user may), says which it holds, and holds them until
# its input ends.
HOLD = """
import fcntl, json, os, sys
held = []
for path in sys.argv[1:]:
    try:
        fd = os.open(path, os.O_RDONLY | (os.O_DIRECTORY if os.path.isdir(path) else os.O_CREAT), 0o644)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        held.append(path)
    except OSError:
        pass
print(json.dumps(held), flush=True)
sys.stdin.read()
"""
# Run as another user: which of the paths given it can open.
OPENS = """
import json, os, sys
opened = []
for path in sys.argv[1:]:
    try:
        os.close(os.open(path, os.O_RDONLY))
        opened.append(path)
    except OSError:
        pass
print(json.dumps(opened))
"""


def as_nobody(script, *paths, **popen):
    return subprocess.Popen(["/usr/bin/python3", "-c", script, *paths], user=NOBODY, group=NOBODY, extra_groups=[], cwd="/",
                            stdout=subprocess.PIPE, text=True, **popen)


def started(env):
    """Whether the application started in this environment goes on to show its
    window, rather than stopping; it is ended again then."""
    proc = subprocess.Popen([APP], env=env, stdout=app_output(env), stderr=subprocess.STDOUT)
    try:
        shown = lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)],  # noqa: E731
                                       capture_output=True).returncode == 0
        wait_for(lambda: proc.poll() is not None or shown(), 60)
        return proc.poll() is None and shown()
    finally:
        proc.terminate()
        proc.wait(timeout=60)


def vault_private_to_its_owner(work):
    env = scratch(work, "owner")
    # A home made with the usual umask: every user can reach the vault directory.
    for d in (work, os.path.join(work, "owner")):
        os.chmod(d, 0o755)
    vault_dir = os.path.join(env["HOME"], ".local/share", BUNDLE, "vault")
    parts = [vault_dir, os.path.join(vault_dir, "files"), os.path.join(vault_dir, "vault.json"),
             os.path.join(vault_dir, "index.bw")]
    others = os.geteuid() == 0
    if not others:
        print("note: not root, so no other user id can be taken on: only the modes are checked", flush=True)

    def private(what):
        modes = {os.path.basename(p): oct(stat.S_IMODE(os.stat(p).st_mode)) for p in parts}
        check(all(int(m, 8) & 0o077 == 0 for m in modes.values()), f"{what}: nothing open to others ({modes})")
        if others:
            opened = json.loads(as_nobody(OPENS, *parts).communicate(timeout=60)[0])
            check(opened == [], f"{what}: another user opens none of the vault's parts ({opened})")

    # A new vault, made by a copy started under a umask that takes nothing away.
    old_umask = os.umask(0)
    try:
        with driven(env) as d:
            check(d.invoke("create_vault", {"key": "uma chave bem comprida"}) == (True, None), "create_vault")
    finally:
        os.umask(old_umask)
    private("a new vault made under umask 0")
    wait_for(lambda: not visible_window(), 20)

    # A vault left open to all, as one made under umask 0 before there was a
    # lock file in it; another user holds a lock on its directory and on a
    # lock file it put there.
    claim = os.path.join(vault_dir, "claim.lock")
    if os.path.lexists(claim):
        os.unlink(claim)
    for d in (".local", ".local/share", ".local/share/" + BUNDLE):
        os.chmod(os.path.join(env["HOME"], d), 0o755)
    for p in parts:
        os.chmod(p, 0o777 if os.path.isdir(p) else 0o666)
    holder = None
    if others:
        holder = as_nobody(HOLD, vault_dir, claim, stdin=subprocess.PIPE)
        held = json.loads(holder.stdout.readline())
        check(held == [vault_dir, claim], f"another user holds a lock on the vault directory and in it ({held})")
    try:
        check(started(env), "another user's locks stop no start of the owner's")
        private("a vault that was open to all")
        st = os.lstat(claim) if os.path.lexists(claim) else None
        check(st is not None and stat.S_ISREG(st.st_mode) and st.st_uid == os.geteuid() and
              stat.S_IMODE(st.st_mode) == 0o600, "the vault's lock file is the owner's alone")
    finally:
        if holder:
            holder.stdin.close()
            holder.wait(timeout=30)


def one_copy_before_the_vault_exists(work):
    # One home and one temporary directory; the first copy's session has a
    # runtime directory, the second's none and a cache directory of its own.
    # Both are started before there is a vault.
    base = scratch(work, "sessions")
    root = os.path.join(work, "sessions")
    Desktop(base, os.path.join(root, "desktop"))  # an opener that only records; no session bus to raise a window
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700)
    a = dict(base, XDG_RUNTIME_DIR=runtime)
    b = dict(base, XDG_CACHE_HOME=os.path.join(root, "cache-b"))
    temp_dir = os.path.join(base["TMPDIR"], "Burrowlock")
    with driven(a) as first:
        check(first.invoke("status") == (True, "none"), "the first copy runs before there is a vault")
        # Stands for what a running copy has open: no other start may delete it.
        os.makedirs(temp_dir)
        with open(os.path.join(temp_dir, "aberto.txt"), "w") as f:
            f.write("em uso")
        err_path = os.path.join(root, "second.err")
        with open(err_path, "w") as err_file:
            second = subprocess.Popen([APP], env=b, stdout=subprocess.DEVNULL, stderr=err_file)
        try:
            ended = wait_for(lambda: second.poll() is not None, 60)
            err = open(err_path).read()
            check(ended and second.returncode != 0 and "já está aberto" in err,
                  f"a second copy in another session stops at start ({second.returncode}, {err[-300:]!r})")
            check(files_below(temp_dir) == ["aberto.txt"], "the second start deleted nothing")

            check(first.invoke("create_vault", {"key": "a chave do primeiro"}) == (True, None), "the first creates")
            note = os.path.join(work, "nota.txt")
            with open(note, "w") as f:
                f.write("guardado")
            ok, item = first.invoke("hide_file", {"path": note})
            check(ok and first.invoke("open_file", {"id": item["id"]}) == (True, None), f"hide and open ({item})")
            copies = files_below(temp_dir)
            check(len(copies) == 2, f"the open copy is in the temporary directory ({copies})")
        finally:
            if second.poll() is None:
                second.terminate()  # its exit runs as when its window is closed
                second.wait(timeout=60)
        check(files_below(temp_dir) == copies, f"the first copy's open copy survives ({files_below(temp_dir)})")
        check(first.invoke("status") == (True, "unlocked"), "the first copy is still unlocked")

        # The control: another home and temporary directory, in the same session, start beside it.
        other = dict(scratch(work, "sessions-other"), XDG_RUNTIME_DIR=runtime)
        check(started(other), "a copy on another home and temporary directory starts")
        check(files_below(temp_dir) == copies, "and leaves the first copy's files alone")


def inspector(work):
    for name, app, opens in (("test build", APP, True), ("release", RELEASE_APP, False)):
        env = scratch(work, name.replace(" ", "-"))
        http_port, server_port = free_port(), free_port()
        env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{http_port}"
        env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{server_port}"
        proc = subprocess.Popen([app], env=env, stdout=app_output(), stderr=subprocess.STDOUT)
        try:
            check(wait_for(visible_window, 60), f"{name}: the window opens")
            # WebKit opens the inspector with the web context, before the window
            # shows; the test build's listener shows that it has had its chance.
            server = wait_for(lambda: server_port in ports_listened_on(proc.pid), 10 if opens else 3)
            check(server == opens, f"{name}: the automation inspector {'listens' if opens else 'is closed'}")
            ports = ports_listened_on(proc.pid)
            check(http_port not in ports and ports <= {server_port},
                  f"{name}: no HTTP inspector nor other listener ({sorted(ports)})")
        finally:
            proc.terminate()
            proc.wait(timeout=30)
        wait_for(lambda: not visible_window(), 20)


def main():
    work = tempfile.mkdtemp(prefix="bw-guard-e2e-")
    try:
        check(bool(os.environ.get("DBUS_SESSION_BUS_ADDRESS")), "a session bus of the test's own")
        one_copy_per_vault(work)
        wait_for(lambda: not visible_window(), 20)
        one_copy_whatever_the_environment(work)
        wait_for(lambda: not visible_window(), 20)
        starts_whatever_the_temporary_directory(work)
        wait_for(lambda: not visible_window(), 20)
        vault_private_to_its_owner(work)
        wait_for(lambda: not visible_window(), 20)
        one_copy_before_the_vault_exists(work)
        wait_for(lambda: not visible_window(), 20)
        time.sleep(0.5)
        inspector(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    exit_on_failures()


if __name__ == "__main__":
    main()
