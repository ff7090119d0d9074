#!/usr/bin/python3
"""A small window at the top-left corner of the screen from which the given
files can be dragged, as from a file manager.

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
from gi.repository import Gdk, Gtk  # noqa: E402

win = Gtk.Window(title="drag source")
win.set_default_size(200, 120)
win.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="files"))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_uris(uris))
win.connect("destroy", Gtk.main_quit)
win.show_all()
print("ready", flush=True)
Gtk.main()
