#!/usr/bin/env python3
"""An AT-SPI client of its own process, as a screen reader is: it registers its
listeners when started and writes one JSON line per event it receives, flushed at
once, until it is stopped.

    atspi_listener.py OUT_FILE

Each line: {"type", "role", "name", "description", "live", "text", "app", "state",
"pid", "enabled", "showing"}, and "child_role" for children added.
The line "ready" is written once every listener is registered."""

import json
import signal
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# What a screen reader speaks from: focus, text and children arriving in live
# regions, announcements, and the windows becoming active.
EVENTS = ("object:state-changed:focused", "object:text-changed:insert", "object:children-changed:add",
          "object:announcement", "object:state-changed:showing", "window:activate")


def describe(event, out):
    source = event.source
    line = {"type": event.type}
    try:
        line["role"] = source.get_role_name()
        line["name"] = source.get_name() or ""
        line["description"] = source.get_description() or ""
        attributes = source.get_attributes() or {}
        line["live"] = attributes.get("container-live", attributes.get("live", ""))
        line["app"] = source.get_application().get_name() if source.get_application() else ""
        line["state"] = event.detail1
        # The window process or the web process.
        line["pid"] = source.get_process_id()
        # What a screen reader calls "grayed": neither enabled nor sensitive.
        states = source.get_state_set()
        line["enabled"] = states.contains(Atspi.StateType.ENABLED) or states.contains(Atspi.StateType.SENSITIVE)
        # The states are read when the event arrives, not when it was sent: a
        # control whose step has been hidden since then has none left to read.
        line["showing"] = states.contains(Atspi.StateType.SHOWING) and not states.contains(Atspi.StateType.DEFUNCT)
        if event.type.startswith("object:text-changed"):
            line["text"] = event.any_data if isinstance(event.any_data, str) else ""
        elif event.type.startswith("object:children-changed") and event.any_data is not None:
            child = event.any_data
            line["text"] = (child.get_name() or "") + "|" + text_of(child)
            line["child_role"] = child.get_role_name()
        elif event.type == "object:announcement":
            line["text"] = event.any_data if isinstance(event.any_data, str) else str(event.any_data)
        else:
            line["text"] = text_of(source)
    except GLib.Error as error:
        line["error"] = str(error)
    out.write(json.dumps(line) + "\n")
    out.flush()


def text_of(accessible):
    try:
        text = accessible.get_text_iface()
        if text is None:
            return ""
        return text.get_text(0, text.get_character_count()) or ""
    except GLib.Error:
        return ""


def main():
    out = open(sys.argv[1], "a", encoding="utf-8")
    Atspi.init()
    listener = Atspi.EventListener.new(lambda event: describe(event, out))
    for kind in EVENTS:
        listener.register(kind)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    # Registration is a call to the registry: once it has answered, say so.
    GLib.idle_add(lambda: (out.write("ready\n"), out.flush(), False)[-1])
    loop.run()
    listener.deregister_all() if hasattr(listener, "deregister_all") else None
    return 0


if __name__ == "__main__":
    sys.exit(main())
