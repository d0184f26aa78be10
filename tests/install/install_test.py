#!/usr/bin/env python3
"""Builds the Debian package, installs it on this machine, starts the installed app
under Xvfb and sees the wizard, finishes setup with open-at-login on, starts the app
the way the autostart entry says (it must come up hidden), then removes the package
and checks that nothing of it is left.

    install_test.py --build BUILD_DIR --out DIR"""

import argparse
import glob
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import e2e  # noqa: E402
from e2e import App, Home, check, is_mapped, keys, legal_version, wait_until  # noqa: E402
from standin_server import StandInServer  # noqa: E402

PACKAGE = "kelvo-desktop"
INSIDE = "KELVO_INSTALL_INSIDE"
SECONDS = 150


def run(*args, timeout=300):
    result = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    check(result.returncode == 0, "%s failed:\n%s%s" % (" ".join(args), result.stdout[-2000:], result.stderr[-2000:]))
    return result.stdout


def build_package(build, out):
    run("cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out, timeout=600)
    debs = glob.glob(os.path.join(out, PACKAGE + "_*.deb"))
    check(len(debs) == 1, "cpack made %r" % debs)
    control = run("dpkg-deb", "--field", debs[0], "Package", "Version", "Depends")
    check("Version: 0.5.0" in control, "wrong version: %s" % control)
    check("libwebkit2gtk-4.1-0" in control and "libgtk-3-0" in control,
          "dependencies were not worked out from the binary: %s" % control)
    check("bubblewrap" in control and "xdg-dbus-proxy" in control, "the sandbox's programs are not dependencies: %s" % control)
    return debs[0]


def installed_files():
    return [p for p in run("dpkg", "-L", PACKAGE).splitlines() if os.path.isfile(p)]


def exec_of_autostart(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("Exec="):
                # Desktop Entry quoting is a subset of shell quoting once the
                # file's own string escapes are undone.
                return shlex.split(line[len("Exec="):].rstrip("\n").replace("\\\\", "\\"))
    raise e2e.Failure("no Exec line in %s" % path)


def inside(out):
    """Runs under Xvfb and a private D-Bus session, with the package installed."""
    kelvo = "/usr/bin/kelvo"
    scratch = tempfile.mkdtemp(prefix="kelvo-install-")
    home = Home(os.path.join(scratch, "home"))
    server = StandInServer()
    apps = []
    drivers = []
    try:
        app = App(kelvo, home, os.path.join(out, "installed-app.log"), inspectable=True)
        apps.append(app)
        window = app.window()
        check(window and wait_until(lambda: is_mapped(window), 75), "the installed app shows no window")
        shot = os.path.join(out, "wizard.png")
        check(wait_until(lambda: (e2e.screenshot(shot), e2e.mean_brightness(shot) > 0.03)[1], 30, 0.5),
              "the installed app's window stayed black")
        check(server.all_requests() == [], "the installed app contacted a server before setup")
        print("installed app shows the wizard; screenshot at %s" % shot, flush=True)

        e2e.type_the_wizard(app, window, home, out, server.origin, drivers)
        check(server.wait_for_report("loaded", 20), "finishing setup did not open the server")
        autostart = os.path.join(home.config, "autostart", "Kelvo.desktop")
        check(os.path.isfile(autostart), "no autostart entry was written")
        command = exec_of_autostart(autostart)
        check(command == [os.path.realpath(kelvo), "--hidden"], "the autostart entry runs %r" % command)
        keys(window, "ctrl+q")
        check(app.wait_exit(10) == 0, "Ctrl+Q did not end the installed app with 0")

        # What the desktop does at login.
        loads_before = len(server.page_loads())
        login = App(command[0], home, os.path.join(out, "autostarted-app.log"), command[1:])
        apps.append(login)
        window = login.window()
        check(window, "the autostarted app has no window")
        check(wait_until(lambda: len(server.page_loads()) > loads_before, 20), "the autostarted app did not load the server")
        check(not is_mapped(window), "the autostarted app's window is shown")
        check(login.alive(), "the autostarted app ended")
        print("autostart entry starts the installed app hidden on the server", flush=True)
        login.stop()

        # What a launcher does for a bound key when Kelvo is not running: D-Bus
        # activation through the installed service file, then the action.
        variables = {name: value for name, value in home.env().items()
                     if name in ("HOME", "DISPLAY", "XAUTHORITY") or name.startswith("XDG_")}
        run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
            "--method", "org.freedesktop.DBus.UpdateActivationEnvironment",
            "{%s}" % ", ".join("%s: %s" % (json.dumps(k), json.dumps(v)) for k, v in sorted(variables.items())))
        loads_before = len(server.page_loads())
        run("gapplication", "action", "app.kelvo.desktop", "quick-search", timeout=30)
        check(wait_until(lambda: len(server.page_loads()) > loads_before, 30), "D-Bus activation did not start Kelvo")
        window = wait_until(lambda: (e2e.kelvo_windows() or [None])[0], 20)
        check(window and wait_until(lambda: is_mapped(window), 75), "the activated app shows no window")
        check(wait_until(lambda: [e for e in server.reports.get("event", []) if e.get("event") == "kelvo://quick-search"],
                         15), "the activated app's page never got the quick-search event")
        run("gapplication", "action", "app.kelvo.desktop", "quit", timeout=30)
        check(wait_until(lambda: not e2e.bus_has_owner("app.kelvo.desktop"), 10), "the activated app did not quit")
        print("D-Bus activation starts the installed app and delivers the action", flush=True)
        return 0
    finally:
        for driver in drivers:
            driver.close()
        for app in apps:
            app.stop()
        server.stop()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--inside", action="store_true")
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    if args.inside:
        try:
            return inside(out)
        except e2e.Failure as error:
            print("FAIL: %s" % error, flush=True)
            return 1

    if os.geteuid() != 0:
        print("SKIP: installing a package needs root")
        return 0
    deb = build_package(os.path.abspath(args.build), os.path.join(out, "package"))
    run("dpkg", "-i", deb)
    try:
        files = installed_files()
        for expected in ("/usr/bin/kelvo", "/usr/share/applications/app.kelvo.desktop.desktop",
                         "/usr/share/metainfo/app.kelvo.desktop.metainfo.xml",
                         "/usr/share/icons/hicolor/256x256/apps/app.kelvo.desktop.png",
                         "/usr/share/doc/kelvo-desktop/AGREEMENT.txt",
                         "/usr/share/dbus-1/services/app.kelvo.desktop.service"):
            check(expected in files, "the package does not install %s" % expected)
        with open("/usr/share/dbus-1/services/app.kelvo.desktop.service", encoding="utf-8") as f:
            service = f.read().split()
        check(service == ["[D-BUS", "Service]", "Name=app.kelvo.desktop", "Exec=/usr/bin/kelvo"],
              "the D-Bus service file says %r" % service)
        with open("/usr/share/applications/app.kelvo.desktop.desktop", encoding="utf-8") as f:
            entry = f.read().splitlines()
        check("DBusActivatable=true" in entry and "Actions=lock;setup;quit;" in entry,
              "the desktop entry is not D-Bus activatable with its actions")
        run("desktop-file-validate", "/usr/share/applications/app.kelvo.desktop.desktop")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        status = subprocess.run(
            ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1600x1000x24 -nolisten tcp -noreset",
             sys.executable, os.path.abspath(__file__), "--build", args.build, "--out", out, "--inside"],
            env=env, timeout=SECONDS).returncode
    finally:
        files = installed_files()
        run("dpkg", "-r", PACKAGE)
    left = [f for f in files if os.path.exists(f)]
    check(not left, "removing the package left %r" % left)
    status_line = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", PACKAGE],
                                 capture_output=True, text=True).stdout
    check(not status_line.startswith("ii"), "the package is still installed")
    print("package removed cleanly", flush=True)
    return status


if __name__ == "__main__":
    try:
        sys.exit(main())
    except e2e.Failure as failure:
        print("FAIL: %s" % failure)
        sys.exit(1)
