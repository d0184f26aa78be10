#!/usr/bin/env python3
"""End-to-end: no Kelvo process can be read by another program of the same user.
Kelvo runs as an ordinary user (`nobody`, in a home of the test's own) against a
page that derives a secret in its script; a reader running as that same user
(proc_reader.py) tries /proc/PID/mem, maps, environ and ptrace on the window process
and on every WebKit process under it. A crashed web process leaves no core file.
The test itself must run as root, to drop to that user and, as the positive
control, find the secret in the web process's memory.

    private_memory_test.py --kelvo build/kelvo --out DIR [--only NAME] [--wayland]"""

import glob
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from e2e import SKIPPED, WAYLAND, check, comm, descendants, legal_version, scenario_main, wait_until  # noqa: E402
from hostile_test import Context, PageServer  # noqa: E402

TEST_SECONDS = 120
USER = "nobody"
PYTHON = "/usr/bin/python3"  # one the dropped user can run
READER = os.path.join(HERE, "proc_reader.py")
ACCESSES = ("mem", "maps", "environ", "ptrace")

# The secret is derived here, in the page; only its reverse crosses the wire.
SECRET_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Stand-in vault</title></head>
<body><h1>Stand-in vault</h1>
<script>
  const bytes = crypto.getRandomValues(new Uint8Array(24));
  window.vaultKey = "kelvo-vault-key-" + Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  fetch("/report", { method: "POST",
                     body: JSON.stringify({ name: "key", value: window.vaultKey.split("").reverse().join("") }) });
</script></body></html>
"""


def user():
    return pwd.getpwnam(USER)


def as_user(account):
    return ["setpriv", "--reuid", str(account.pw_uid), "--regid", str(account.pw_gid), "--clear-groups", "--"]


def cannot_drop(kelvo):
    """Why the test cannot run Kelvo as an ordinary user, or None."""
    if os.geteuid() != 0:
        return "the test must start as root to drop to an ordinary user"
    try:
        account = user()
    except KeyError:
        return "there is no user %r" % USER
    for tool in ("setpriv", "prlimit", "dbus-run-session"):
        if shutil.which(tool) is None:
            return "%s is missing" % tool
    for path in (kelvo, PYTHON, READER):
        probe = subprocess.run(as_user(account) + ["/usr/bin/test", "-r", path], check=False)
        if probe.returncode != 0:
            return "%s cannot read %s (its folders must be world-readable)" % (USER, path)
    return None


class UserRun:
    """Kelvo as the ordinary user: a home and runtime folder it owns, the display
    lent to it, a D-Bus session of its own."""

    def __init__(self, ctx):
        self.ctx = ctx
        self.account = user()
        scratch = os.path.dirname(ctx.home.root)
        os.chmod(scratch, 0o711)
        self.runtime = os.path.join(scratch, "run")
        os.mkdir(self.runtime, 0o700)
        self.cwd = os.path.join(ctx.home.root, ".cache", "app.kelvo.desktop")
        os.makedirs(self.cwd)
        self.env = {"XDG_RUNTIME_DIR": self.runtime}
        if WAYLAND:
            # The compositor's socket, linked into the user's runtime folder.
            socket = os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"])
            os.chmod(socket, 0o777)
            os.link(socket, os.path.join(self.runtime, os.environ["WAYLAND_DISPLAY"]))
        elif os.environ.get("XAUTHORITY"):
            self.env["XAUTHORITY"] = os.path.join(ctx.home.root, ".Xauthority")
            shutil.copy(os.environ["XAUTHORITY"], self.env["XAUTHORITY"])

    def give(self, path):
        for folder, folders, files in os.walk(path):
            for name in [folder] + [os.path.join(folder, entry) for entry in folders + files]:
                os.lchown(name, self.account.pw_uid, self.account.pw_gid)

    def launch(self, wrapper=()):
        """Kelvo with core dumps allowed in its limits, in the folder a core would go to."""
        self.give(self.ctx.home.root)
        self.give(self.runtime)
        command = [*wrapper, "prlimit", "--core=unlimited", "--", *as_user(self.account), "env", "-C", self.cwd,
                   "dbus-run-session", "--", self.ctx.kelvo]
        app = self.ctx.launch(command=command[0], args=command[1:], env=self.env)
        self.app = app
        return app

    def processes(self):
        """{role: [pids]} for the kelvo process and the engine's processes under it."""
        windows = wait_until(lambda: [pid for pid in descendants(self.app.process.pid) if comm(pid) == "kelvo"], 20)
        check(windows, "no kelvo process under the launcher")
        window = windows[0]
        found = {"window": [window], "web": [], "network": []}
        for pid in descendants(window):
            name = comm(pid)
            if name.startswith("WebKitWebProces"):
                found["web"].append(pid)
            elif name.startswith("WebKitNetworkPr"):
                found["network"].append(pid)
        return found

    def spawn(self, *command):
        """An ordinary process of the user, under the same limits and in the same folder."""
        return subprocess.Popen(["prlimit", "--core=unlimited", "--", *as_user(self.account), "env", "-C", self.cwd,
                                 *command], start_new_session=True)

    def read(self, pids, find=None, as_root=False):
        command = [PYTHON, READER, *(["--find", find] if find else []), *map(str, pids)]
        out = subprocess.run(command if as_root else as_user(self.account) + command, capture_output=True,
                             text=True, timeout=60, check=False)
        check(out.returncode == 0, "the reader failed: %s" % out.stderr)
        return json.loads(out.stdout)


def start(ctx, wrapper=()):
    server = PageServer(SECRET_PAGE)
    ctx.servers.append(server)
    ctx.home.write_settings(server.origin + "/", legal_version())
    run = UserRun(ctx)
    run.launch(wrapper)
    reported = server.wait_for_report("key", 40)
    check(reported, "the vault page did not load as %s; log:\n%s" % (USER, ctx.log()[-3000:]))
    processes = wait_until(lambda: (lambda p: p if p["web"] and p["network"] else None)(run.processes()), 20)
    check(processes, "the window's web and network processes were not found")
    return run, reported[0][::-1], processes


def user_namespace(pid):
    return os.readlink("/proc/%d/ns/user" % pid)


def check_refused(run, processes, secret, allow_own_namespace):
    # Positive controls: the same reader reads an ordinary process of the user, and
    # as root finds the secret in the web process, so the refusals below can fail.
    control = run.spawn(PYTHON, "-c", "import time; marker = 'control-' + 'marker'; time.sleep(600)")
    try:
        seen = wait_until(lambda: (lambda r: r if r["mem"] == "ok" else None)(
            run.read([control.pid], find="control-marker")[str(control.pid)]), 10)
        check(seen and seen.get("found") and all(seen[access] == "ok" for access in ACCESSES),
              "the reader cannot read an ordinary process of %s: %r" % (USER, seen))
    finally:
        control.kill()
        control.wait()
    as_root = run.read(processes["web"], find=secret, as_root=True)
    check(any(result.get("found") for result in as_root.values()),
          "root did not find the page's secret in any web process: %r" % as_root)

    pids = [(role, pid) for role, found in processes.items() for pid in found]
    results = run.read([pid for _, pid in pids])
    own = user_namespace(os.getpid())
    known = []
    for role, pid in pids:
        result = results[str(pid)]
        print("%s %d: %s" % (role, pid, json.dumps(result, sort_keys=True)), flush=True)
        for access in ACCESSES:
            if result[access].startswith("refused"):
                continue
            # In bubblewrap's user namespace, which the user owns, the user holds every
            # capability: the kernel lets ptrace and maps through whatever the process
            # does (mem and environ stay closed, being root's files).
            if allow_own_namespace and role == "web" and access in ("ptrace", "maps") and \
                    user_namespace(pid) != own:
                print("KNOWN %s %d: %s is open to the same user inside the sandbox's user namespace"
                      % (role, pid, access), flush=True)
                known.append(access)
                continue
            check(False, "%s as %s read the %s process %d through %s" % (READER, USER, role, pid, access))
    # What the kernel lets through, the app says once.
    said = [line for line in run.ctx.log().splitlines() if line.startswith("Kelvo: programs of this user can still")]
    check(len(said) == (1 if known else 0), "the app should say once that ptrace stays open, it wrote %r" % said)
    check(run.app.alive(), "the app ended")


def stop(run):
    """SIGTERM to kelvo itself, so that it leaves through its quit path."""
    window = run.processes()["window"][0]
    os.kill(window, signal.SIGTERM)
    check(wait_until(lambda: comm(window) != "kelvo", 30), "kelvo did not end on SIGTERM")


# --- the tests ---------------------------------------------------------------------------

def test_kelvo_processes_refuse_a_reader_of_the_same_user(ctx):
    run, secret, processes = start(ctx)
    check_refused(run, processes, secret, allow_own_namespace=True)
    stop(run)


def test_without_the_sandbox_every_process_refuses_the_reader(ctx):
    # A mount namespace of Kelvo's own in which bubblewrap always fails: the web
    # process runs beside the app, in the user's own user namespace.
    wrapper = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
               'mount --bind /bin/false /usr/bin/bwrap && exec "$@"', "sh"]
    run, secret, processes = start(ctx, wrapper)
    check(all(user_namespace(pid) == user_namespace(os.getpid()) for pid in processes["web"]),
          "the web process is not running beside the app")
    check_refused(run, processes, secret, allow_own_namespace=False)
    stop(run)


def cores(folder):
    pattern = core_pattern()
    return glob.glob(os.path.join(folder, pattern.split("%")[0] + "*"))


def core_pattern():
    with open("/proc/sys/kernel/core_pattern") as f:
        return f.read().strip()


def state(pid):
    """The process's state letter, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


# JavaScriptCore catches SIGSEGV for its own faults and carries on after one sent with
# kill; SIGABRT, the signal of a failed assertion, ends the process with a core.
CRASH = signal.SIGABRT


def crash(pid):
    os.kill(pid, CRASH)
    check(wait_until(lambda: state(pid) in (None, "Z"), 30),
          "process %d did not end on %s (state %s)" % (pid, CRASH.name, state(pid)))


def test_a_crashing_web_process_leaves_no_core_file(ctx):
    run, _, processes = start(ctx)
    web = processes["web"][0]
    # The web process would dump into its own working folder: check that this is the
    # folder the test watches, the same inside and outside the sandbox.
    folder_stat = os.stat(run.cwd)
    inner = os.stat("/proc/%d/cwd" % web)
    check((inner.st_dev, inner.st_ino) == (folder_stat.st_dev, folder_stat.st_ino),
          "the web process works in %s, not in %s" % (os.readlink("/proc/%d/cwd" % web), run.cwd))
    check(cores(run.cwd) == [], "a core file is there before the test: %r" % cores(run.cwd))
    # Positive control: an ordinary process of the user under the same limits, in the
    # same folder, does dump.
    control = run.spawn("/usr/bin/sleep", "600")
    wait_until(lambda: comm(control.pid) == "sleep", 10)
    control.send_signal(CRASH)
    control.wait(30)
    check(wait_until(lambda: cores(run.cwd), 10), "the control process left no core file in %s" % run.cwd)
    for path in cores(run.cwd):
        os.remove(path)
    crash(web)
    check(cores(run.cwd) == [], "the crashed web process left %r" % cores(run.cwd))
    check(run.app.alive(), "the app ended with its web process")


TESTS = {name[len("test_"):]: value for name, value in globals().items() if name.startswith("test_")}


def main():
    kelvo = sys.argv[sys.argv.index("--kelvo") + 1] if "--kelvo" in sys.argv else ""
    reason = cannot_drop(os.path.abspath(kelvo)) if kelvo else None
    if reason is None and core_pattern().startswith("|") and "a_crashing_web_process_leaves_no_core_file" in sys.argv:
        reason = "core files go to a program (%s), not to a file the test can look for" % core_pattern()
    if reason:
        print("SKIP: %s" % reason, flush=True)
        return SKIPPED
    return scenario_main(__file__, TESTS, lambda kelvo, out, scratch, name: Context(kelvo, out, scratch, name),
                         ("setpriv", "prlimit", "unshare"), TEST_SECONDS, "kelvo-private-memory-")


if __name__ == "__main__":
    sys.exit(main())
