#!/usr/bin/python3
"""A small window at the top-left corner of the screen from which the given
files can be dragged, as from a file manager.

    drag_source.py PATH...
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = [GLib.filename_to_uri(p, None) for p in sys.argv[1:]]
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
