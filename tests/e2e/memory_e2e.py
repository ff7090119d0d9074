#!/usr/bin/env python3
"""End to end: what the running application's processes still hold after lock.

For each of three vault keys, of 35, 300 and 600 characters: a vault created on
the page's own create screen (the key typed through the X server, after English
and the dark theme were chosen in its settings), then locked; unlocked on the
unlock screen by typing, a picture hidden, its thumbnail and preview shown as
its loaders ask for them through the page's bridge, the picture opened, a note
hidden and restored, then locked; unlocked through the bridge and locked again.
After each lock, with the page loaded afresh in a new web process on its unlock
screen, the whole memory of the application and of every process below it (the
page's web process, the network process) is read: every readable mapping
through /proc/PID/mem, so pages kept out of core dumps and every thread's stack
(below its stack pointer too) are read as well. No process holds the key
derived from the vault key, the master key, a file key raw or in Base64, the
vault key (or a 32-character piece of a long one) and the call's argument text,
the preview's text, each in UTF-8 and UTF-16, or the preview's JPEG bytes. The
keys are worked out here from vault.json and index.bw with the vault key (the
derived key with libargon2 itself), never asked of the application; of the
preview only the hexadecimal form of a piece comes back through WebDriver.
While unlocked the scan finds the master key, the typed vault key and the
preview (it works). The web process is not told to use the C library's
allocator, which keeps what it frees.

    xvfb-run -a -s "-screen 0 1920x1080x24" memory_e2e.py APP SOURCE_DIR OUT_DIR
"""
import base64
import ctypes
import json
import os
import random
import re
import shutil
import string
import struct
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import APP, SOURCE_DIR, Desktop, check, driven, exit_on_failures, lock_keys, wait_for, xdotool  # noqa: E402
from cryptography.hazmat.primitives.ciphers.aead import AESGCM  # noqa: E402

KEY = "uma chave bem comprida para o teste"


def source_constant(path, name):
    text = open(os.path.join(SOURCE_DIR, path), encoding="utf-8").read()
    return re.search(name + r'\s*=\s*"([^"]*)"', text).group(1).encode()


def argon2id(password, salt, t_cost, m_cost, p_cost):
    lib = ctypes.CDLL("libargon2.so.1")
    out = ctypes.create_string_buffer(32)
    rc = lib.argon2id_hash_raw(ctypes.c_uint32(t_cost), ctypes.c_uint32(m_cost), ctypes.c_uint32(p_cost),
                               password, ctypes.c_size_t(len(password)), salt, ctypes.c_size_t(len(salt)),
                               out, ctypes.c_size_t(32))
    assert rc == 0, rc
    return out.raw


def vault_keys(vault_dir, vault_key):
    """The key derived from the vault key with vault.json's salt and costs, the master
    key it unwraps, and the file keys from index.bw."""
    header = json.load(open(os.path.join(vault_dir, "vault.json")))
    derived = argon2id(vault_key.encode(), base64.b64decode(header["salt"]), header["t_cost"], header["m_cost"],
                       header["p_cost"])
    master = AESGCM(derived).decrypt(base64.b64decode(header["nonce"]), base64.b64decode(header["wrapped_key"]),
                                     source_constant("src/vault/keys.h", "kKeyWrapLabel"))
    sealed = open(os.path.join(vault_dir, "index.bw"), "rb").read()
    index = json.loads(AESGCM(master).decrypt(sealed[:12], sealed[12:],
                                              source_constant("src/vault/vault.h", "kIndexLabel")))
    return derived, master, [e["key"] for e in index["entries"]]


def pids_of(exe, home):
    """Processes running `exe` with this HOME."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") != os.path.realpath(exe):
                continue
            if f"HOME={home}".encode() in open(f"/proc/{pid}/environ", "rb").read().split(b"\0"):
                found.append(int(pid))
        except OSError:
            pass
    return found


def children(pid):
    out = []
    for p in filter(str.isdigit, os.listdir("/proc")):
        try:
            stat = open(f"/proc/{p}/stat").read()
            if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
                out.append(int(p))
        except (OSError, ValueError):
            pass
    return out


def writable_mappings(pid):
    """(start, end, name) of the mappings that can hold data the process made: writable, with pages in memory."""
    out, current = [], None
    for line in open(f"/proc/{pid}/smaps"):
        head = line.split(maxsplit=5)
        if re.match(r"^[0-9a-f]+-[0-9a-f]+$", head[0]):
            current = None
            if "r" in head[1] and "w" in head[1]:
                start, end = (int(x, 16) for x in head[0].split("-"))
                current = [start, end, head[5].strip() if len(head) > 5 else "anonymous"]
        elif head[0] == "Rss:" and current is not None and int(head[1]) > 0:
            out.append(tuple(current))
    return out


def present_ranges(pid, start, end):
    """The runs of pages of [start, end) that are in memory or swapped out: the engine's
    heaps sit in reservations of many GiB of which a few pages are ever touched."""
    page = os.sysconf("SC_PAGE_SIZE")
    block = 4096
    zero = bytes(8 * block)
    run = None
    with open(f"/proc/{pid}/pagemap", "rb", buffering=0) as pagemap:
        for first in range(start // page, end // page, block):
            count = min(block, end // page - first)
            pagemap.seek(first * 8)
            entries = pagemap.read(count * 8)
            if entries == zero[:len(entries)]:
                if run:
                    yield run
                    run = None
                continue
            for i, (entry,) in enumerate(struct.iter_unpack("<Q", entries)):
                addr = (first + i) * page
                if entry & (3 << 62):
                    if run and run[1] == addr:
                        run = (run[0], addr + page)
                    else:
                        if run:
                            yield run
                        run = (addr, addr + page)
                elif run:
                    yield run
                    run = None
    if run:
        yield run


def scan(pid, needles):
    """Where each needle occurs in the process's memory: {name: [mapping, ...]}."""
    hits = {name: [] for name in needles}
    with open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
        for start, end, where in writable_mappings(pid):
            for lo, hi in present_ranges(pid, start, end):
                try:
                    mem.seek(lo)
                    data = mem.read(hi - lo)
                except OSError:
                    continue
                for name, needle in needles.items():
                    n = data.count(needle)
                    if n:
                        hits[name] += [f"{where} {start:x}-{end:x}"] * n
    return hits


def summary(hits):
    return {name: len(where) for name, where in hits.items()}


def family(pid):
    """The process and every process below it (the page's web process, the network process)."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += children(p)
    return out


def comm(pid):
    try:
        return open(f"/proc/{pid}/comm").read().strip()
    except OSError:
        return "?"


def scan_family(pid, needles):
    """{needle: {"name pid": count}} over the application and its helper processes."""
    found = {name: {} for name in needles}
    for p in family(pid):
        try:
            hits = scan(p, needles)
        except OSError:
            continue  # gone meanwhile
        for name, where in hits.items():
            if where:
                found[name][f"{comm(p)} {p}"] = len(where)
    return found


def long_key(length, seed):
    """A vault key that only typing puts anywhere: small letters, digits and spaces,
    which xdotool types without a shift key."""
    rnd = random.Random(seed)
    return "".join(rnd.choice(string.ascii_lowercase + string.digits + " ") for _ in range(length))


# The keys typed on the create screen, one vault each: their texts and the call's
# argument text fall in different sizes of the allocators' blocks (the C library's
# per-thread cache takes those up to about 1 KB, and overwrites none of them).
KEYS = (KEY, long_key(300, 3), long_key(600, 6))
ERROR_TEXT = "return document.querySelector('.error')?.textContent;"


def key_needles(key):
    """The typed key and the call's argument text, in UTF-8 and UTF-16, and every
    32-character piece of a long key: a copy only partly overwritten counts."""
    out = {}
    for form, encoding in (("UTF-8", "utf-8"), ("UTF-16", "utf-16-le")):
        out[f"vault key ({form})"] = key.encode(encoding)
        out[f"call's argument text ({form})"] = json.dumps({"key": key}, separators=(",", ":")).encode(encoding)
        if len(key) > 64:
            for at in range(0, len(key) - 31, 32):
                out[f"vault key characters {at}-{at + 31} ({form})"] = key[at:at + 32].encode(encoding)
    return out


def run(work, key):
    """One vault created with `key` typed; scanned after create and lock; unlocked by
    typing, a picture hidden, its thumbnail and preview shown and it opened, a note
    hidden and restored, scanned unlocked and after lock; unlocked through the
    bridge and locked, scanned again."""
    root = tempfile.mkdtemp(prefix=f"key-{len(key)}-", dir=work)
    home, tmp = os.path.join(root, "home"), os.path.join(root, "tmp")
    os.makedirs(home)
    os.makedirs(tmp)
    vault_dir = os.path.join(home, ".local/share/com.burrowwarden.app/vault")
    env = dict(os.environ, HOME=home, TMPDIR=tmp, LANG="C.UTF-8")
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP",
                 "WAYLAND_DISPLAY"):
        env.pop(name, None)
    desktop = Desktop(env, os.path.join(root, "desktop"))
    print(f"note a vault key of {len(key)} characters", flush=True)
    with driven(env) as d:
        app = pids_of(APP, home)
        check(len(app) == 1, f"one application process ({app})")
        pid = app[0]
        limits = open(f"/proc/{pid}/limits").read()
        check(re.search(r"Max core file size\s+0\s+0\s", limits) is not None, "no core files (RLIMIT_CORE 0)")
        element = "element-6066-11e4-a52e-4f735466cecf"

        def click(css):
            found = d.session("POST", "/element", {"using": "css selector", "value": css})[element]
            d.session("POST", f"/element/{found}/click", {})

        def shown(css):
            return d.script("return !!document.querySelector(arguments[0]);", css)

        def type_key(fields):
            """The key typed into each field with real key presses through the X
            server: WebDriver's own typing would leave copies of the text in both
            processes that are none of the page's."""
            xdotool("search", "--sync", "--onlyvisible", "--name", "^Burrowlock$", "windowfocus", "--sync")
            for css in fields:
                # A loaded machine can drop a typed key: type again until the field
                # holds the whole key (only its length, and whether the fields
                # agree, are read back).
                def typed():
                    return d.script("const [a, b] = [arguments[0], arguments[1]].map("
                                    "c => document.querySelector(c).value);"
                                    " return a.length === arguments[2] && (arguments[3] || a === b);",
                                    css, fields[0], len(key), css == fields[0])

                for _ in range(3):
                    click(css)
                    wait_for(lambda: d.script("return document.activeElement === document.querySelector(arguments[0]);",
                                              css), 10)
                    xdotool("key", "ctrl+a", "BackSpace")
                    xdotool("type", "--delay", 20, key)
                    if wait_for(typed, 30):
                        break
                check(typed(), "the key is typed")

        def lock_and_follow(lock=lock_keys):
            """Locked with the page's own shortcut (or through the bridge); the page
            comes back on its unlock screen in a new web process."""
            web_before = [p for p in family(pid) if comm(p).startswith("WebKitWebProces")]
            d.follow_page(lock)
            check(wait_for(lambda: shown("input[autocomplete=current-password]"), 20),
                  "after lock the page is loaded afresh on the unlock screen")
            check(wait_for(lambda: all(not os.path.exists(f"/proc/{p}") for p in web_before), 30),
                  f"the page's earlier web process has ended ({web_before})")

        def after_lock(what, needles):
            locked = scan_family(pid, needles)
            print(f"note {what}, locked: {locked}", flush=True)
            for name, where in locked.items():
                check(not where, f"{what}, after lock no process holds the {name} ({where})")

        # The page's own create screen, typed as a user would, after choosing
        # English and the dark theme in its settings.
        check(wait_for(lambda: shown("main form input[type=password]"), 30), "the create screen")
        click(".corner-btn")
        click(".lang-opt[lang=en-US]")
        click(".theme-opt:nth-child(2)")
        d.script("document.querySelector('.modal .icon-btn').click(); return 1;")
        check(wait_for(lambda: not shown(".modal"), 5), "the settings closed")
        type_key(("main form label.field:nth-of-type(1) input", "main form label.field:nth-of-type(2) input"))
        click(".check")
        click("button[type=submit]")
        created = wait_for(lambda: shown(".vault"), 60)
        check(created, "the vault is created" + ("" if created else f" ({d.script(ERROR_TEXT)})"))
        xdotool("key", "ctrl+2")
        check(wait_for(lambda: d.script("return localStorage.getItem('bw-view');") == "grid", 5),
              "the grid view is chosen")

        derived, master, _ = vault_keys(vault_dir, key)
        key_needles_only = {"derived key": derived, "master key": master}
        lock_and_follow()
        check(d.script("return document.querySelector('p.lead').textContent;") == "Your vault is locked.",
              "the unlock screen keeps the English chosen before")
        check(d.script("return document.documentElement.dataset.theme;") == "dark", "and the dark theme")
        check(d.script("return localStorage.getItem('bw-view');") == "grid", "and the grid view")
        after_lock("created", {**key_needles_only, **key_needles(key)})

        # Unlocked on the page's own unlock screen, typed again.
        type_key(("input[autocomplete=current-password]",))
        click("button[type=submit]")
        unlocked_page = wait_for(lambda: shown(".vault"), 60)
        check(unlocked_page, "the vault is unlocked" + ("" if unlocked_page else f" ({d.script(ERROR_TEXT)})"))

        # A picture hidden, its thumbnail and preview asked for through the page's
        # bridge as its loaders do and shown, and the picture opened. Only the
        # hexadecimal form of a piece of the preview comes back here: the answer
        # itself through WebDriver would leave copies that are none of the page's.
        picture = os.path.join(root, "photo.png")
        rnd = random.Random(9)
        width, height = 96, 64
        raw = b"".join(b"\0" + bytes(rnd.randrange(256) for _ in range(width * 3)) for _ in range(height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        with open(picture, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
        ok, item = d.invoke("hide_file", {"path": picture})
        check(ok, f"hide_file ({item})")
        note = os.path.join(root, "note.txt")
        with open(note, "w") as f:
            f.write("a note to hide and restore\n")
        ok_note, note_item = d.invoke("hide_file", {"path": note})
        check(ok_note, f"hide_file of the note ({note_item})")
        thumb = d.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__BURROWLOCK__.invoke('thumbnail', {id: arguments[0]}).then("
            "  url => done(typeof url === 'string' && url.startsWith('data:image/jpeg;base64,')),"
            "  e => done(String(e)));", item["id"] if ok else "")
        check(thumb is True, f"the thumbnail is made ({thumb})")
        shown_preview = d.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__BURROWLOCK__.invoke('preview', {id: arguments[0]}).then(url => {"
            "  const img = new Image(); img.onload = () => {"
            "    const b64 = url.slice(url.indexOf(',') + 1), at = Math.floor(b64.length / 8) * 4;"
            "    done({prefix: url.slice(0, url.indexOf(',') + 1), width: img.naturalWidth, hex: Array.from("
            "      b64.slice(at, at + 64), c => c.charCodeAt(0).toString(16).padStart(2, '0')).join('')});"
            "  }; img.src = url; document.body.appendChild(img);"
            "}, e => done({error: String(e)}));", item["id"] if ok else "")
        check(shown_preview.get("prefix") == "data:image/jpeg;base64," and shown_preview.get("width") == width,
              f"the preview is shown ({ {k: v for k, v in shown_preview.items() if k != 'hex'} })")
        piece = bytes.fromhex(shown_preview.get("hex", ""))
        check(d.invoke("open_file", {"id": item["id"] if ok else ""}) == (True, None), "open_file")
        check(wait_for(lambda: len(desktop.opened()) == 1, 30), f"the copy is opened ({desktop.opened()})")

        derived, master, file_keys = vault_keys(vault_dir, key)
        check(len(master) == 32 and len(file_keys) == 2, "master key and file keys worked out from the vault's files")
        key_needles_only = {"derived key": derived, "master key": master}
        for i, k in enumerate(file_keys):
            key_needles_only[f"file key {i}"] = base64.b64decode(k)
            key_needles_only[f"file key {i} (Base64)"] = k.encode()
        needles = dict(key_needles_only)
        needles["preview JPEG bytes"] = base64.b64decode(piece)
        needles["preview data URL (UTF-8)"] = piece
        needles["preview data URL (UTF-16)"] = piece.decode().encode("utf-16-le")
        needles.update(key_needles(key))

        # While unlocked the scan finds what the page was shown and typed: it works.
        unlocked = scan_family(pid, needles)
        print(f"note unlocked: {unlocked}", flush=True)
        for name in ("master key", "preview JPEG bytes", "preview data URL (UTF-8)", "vault key (UTF-8)"):
            check(unlocked[name], f"while unlocked the scan finds the {name}")
        # The page's own process holds what it typed; the application's holds no
        # text of the unlock call, which it could not overwrite.
        own = f"{comm(pid)} {pid}"
        check(not unlocked["call's argument text (UTF-8)"].get(own),
              f"while unlocked the application holds no text of the call that carried the key ({own})")
        restored = os.path.join(root, "restored.txt")
        check(d.invoke("restore_file", {"id": note_item["id"] if ok_note else "", "dest": restored}) == (True, None)
              and os.path.exists(restored), "restore_file")
        web_before = [p for p in family(pid) if comm(p).startswith("WebKitWebProces")]
        # The C library's allocator keeps what the page frees (pictures left behind):
        # the web process is not told to use it.
        environs = {p: open(f"/proc/{p}/environ", "rb").read().split(b"\0") for p in web_before}
        told = [p for p, e in environs.items() if b"Malloc=1" in e]
        check(web_before and not told, f"the page's web process keeps WebKit's own allocator ({told})")
        check(all(b"WEBKIT_SKIA_ENABLE_CPU_RENDERING=1" in e for e in environs.values()),
              "and paints its tiles with the CPU")
        lock_and_follow()
        after_lock("used", needles)

        # Unlocked through the bridge and locked again: the key text went through
        # WebDriver this time, so only the keys are looked for.
        check(d.invoke("unlock", {"key": key}) == (True, None), "unlock through the bridge")
        lock_and_follow(lambda: d.invoke("lock"))
        after_lock("unlocked through the bridge", key_needles_only)


def main():
    work = tempfile.mkdtemp(prefix="bw-memory-e2e-")
    try:
        for key in KEYS:
            run(work, key)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    exit_on_failures()


if __name__ == "__main__":
    main()
