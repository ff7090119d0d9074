#!/usr/bin/python3
"""A small window at the top-left corner of the screen from which the given
files can be dragged, as from a file manager. It says on its output what its
drag does, one word a line: "ready" once its window is on the screen, "begin"
when a drag starts, "over ACTION" whenever the drop target's answer changes
the action chosen (0: none would take the files), and "end" once the drag is
over, the files handed over or not.

    drag_source.py PATH...
"""
import os
import sys
import urllib.parse

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
# The paths as the bytes they name: a name need not be UTF-8. GTK is given no
# arguments of ours, which it would read as text.
uris = ["file://" + urllib.parse.quote(os.fsencode(p)) for p in sys.argv[1:]]
del sys.argv[1:]
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(*words):
    print(*words, flush=True)


# One drag at a time: whether the one under way is still watched.
drag = {"on": False}


def began(widget, ctx):
    say("begin")
    drag["on"] = True
    chosen = [None]

    def watch():
        # The action follows the target's answer to each pointer position.
        action = int(ctx.get_selected_action())
        if drag["on"] and action != chosen[0]:
            chosen[0] = action
            say("over", action)
        return drag["on"]

    GLib.timeout_add(10, watch)


def ended(widget, ctx):
    drag["on"] = False
    say("end")


win = Gtk.Window(title="drag source")
win.set_default_size(200, 120)
win.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="files"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_uris(uris))
box.connect("drag-begin", began)
box.connect("drag-end", ended)
win.connect("destroy", Gtk.main_quit)
win.connect("map-event", lambda *_: say("ready"))
win.show_all()
Gtk.main()
