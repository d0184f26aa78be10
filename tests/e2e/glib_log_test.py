#!/usr/bin/env python3
"""What the end-to-end scenarios count as GLib's complaints in a log: real lines from
the app's and the engine's logs, and a log appended to across runs read from where the
scenario began."""

import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e  # noqa: E402

# (line, counted as a complaint)
CASES = [
    ("(kelvo:17741): Gtk-CRITICAL **: 17:54:45.517: gtk_widget_get_scale_factor: assertion "
     "'GTK_IS_WIDGET (widget)' failed", True),
    ("(kelvo:23802): GLib-GIO-WARNING **: 18:00:21.078: Your application did not unregister from D-Bus "
     "before destruction. Consider using g_application_run().", True),
    ("(kelvo:27308): Gdk-CRITICAL **: 18:02:27.207: gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed",
     True),
    ("** (kelvo:12): WARNING **: 18:04:25.609: a warning without a log domain", True),
    ("(kelvo:25100): dbind-WARNING **: 18:01:17.383: Couldn't register with accessibility bus", True),
    ("(WebKitWebProcess:2): Gtk-WARNING **: 17:54:46.561: cannot open display: ", True),
    # The engine's own, tolerated with their reasons; only from the web process.
    ("** (WebKitWebProcess:2): WARNING **: 18:04:25.609: RemoteInspector failed to connect to inspector "
     "server at: 127.0.0.1:45678: Could not connect to 127.0.0.1: Connection refused", False),
    ("** (kelvo:12): WARNING **: 18:04:25.609: RemoteInspector failed to connect to inspector server at: "
     "127.0.0.1:45678: Could not connect to 127.0.0.1: Connection refused", True),
    ("(WebKitWebProcess:2): Gdk-WARNING **: 18:04:24.140: Failed to read portal settings: GDBus.Error:"
     "org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.portal.Desktop was not provided "
     "by any .service files", False),
    ("(kelvo:1): Gdk-WARNING **: 18:04:24.140: Failed to read portal settings: The name "
     "org.freedesktop.portal.Desktop was not provided", True),
    ("** (process:2): WARNING **: 03:28:45.829: Error writing credentials to socket: Socket is already closed",
     False),
    ("** (process:2): WARNING **: 03:28:45.829: Error writing credentials to socket: Error sending message: "
     "Broken pipe", False),
    ("** (process:2): WARNING **: 03:28:45.829: Error writing credentials to socket: Permission denied", True),
    ("(app.kelvo.desktop:9390): Gtk-CRITICAL **: 18:38:47.097: gtk_widget_event: assertion "
     "'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed", False),
    ("(app.kelvo.desktop:9390): Gtk-CRITICAL **: 18:38:47.097: gtk_widget_event: assertion "
     "'GTK_IS_WIDGET (widget)' failed", True),
    ("(WebKitWebProcess:9): Gtk-CRITICAL **: 18:38:47.097: gtk_widget_event: assertion "
     "'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed", True),
    # Not GLib's complaints.
    ("(kelvo:1): Gtk-Message: 18:04:24.140: Failed to load module \"canberra-gtk-module\"", False),
    ("Kelvo: this desktop does not let applications register the quick-search shortcut.", False),
    ("a page logged CRITICAL ** in its text", False),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "app.log")
        with open(log, "w") as f:
            f.write("(kelvo:1): Gtk-CRITICAL **: 10:00:00.000: from an earlier run\n")
        e2e.WATCHED.clear()
        e2e.watch_log(log)
        e2e.watch_log(log)  # a second app on the same log keeps the first start
        with open(log, "a") as f:
            f.write("".join(line + "\n" for line, _ in CASES))
        found = e2e.glib_problems()
        for line, counted in CASES:
            if any(problem.endswith(line.strip()) for problem in found) != counted:
                failures += 1
                print("FAIL %s: %s" % ("not counted" if counted else "counted", line))
        if any("from an earlier run" in problem for problem in found):
            failures += 1
            print("FAIL the earlier run's line was counted")
    print("%d of %d lines classified as expected" % (len(CASES) + 1 - failures, len(CASES) + 1))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
