#!/usr/bin/python3
# A GTK 3 text editor for the typing tests: one text view holding the text given, the caret at its
# end, that writes its whole text to a file at every change (written aside, then renamed, so a reader
# never sees half of it).
#   gtk_editor.py TITLE OUT [TEXT]
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

title, out = sys.argv[1], sys.argv[2]
text = sys.argv[3] if len(sys.argv) > 3 else ""

window = Gtk.Window(title=title)
window.set_default_size(480, 160)
view = Gtk.TextView()
buffer = view.get_buffer()
buffer.set_text(text)
buffer.place_cursor(buffer.get_end_iter())


def save(*_):
    data = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
    with open(out + ".part", "w", encoding="utf-8") as f:
        f.write(data)
    os.replace(out + ".part", out)


buffer.connect("changed", save)
save()
window.add(view)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
