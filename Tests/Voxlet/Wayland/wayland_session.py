"""A headless Wayland session for one test program, as the desktops run one.

Compositors refuse to run as root, and a private session bus admits only its
owner's user, so everything runs as a throw-away user made for the test
program (one per program, so tests run side by side): its own HOME, XDG
folders and runtime folder, its own session bus, the compositor, the portals
and the program under test. The programs under test are copied where that
user can read them (the build's libraries and the dependency cache may sit
below a 0700 home). Every process the session started ends with it: they
all run as that user, which nothing else uses. Two runs of one test program on
one machine (two checkouts tested at once) would share that user and end each
other's processes, so a session holds a lock named after its user for its life.

A compositor that cannot start fails the test, unless VOXLET_ALLOW_WAYLAND_SKIP=1
is set by hand (then the test is skipped, exit 77).
"""

import fcntl
import glob
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77


class SessionError(RuntimeError):
    pass


def fail_or_skip(message):
    if os.environ.get("VOXLET_ALLOW_WAYLAND_SKIP") == "1":
        print(f"skipped: {message}")
        sys.exit(SKIP)
    print(f"FAILED: {message}")
    sys.exit(1)


def ensure_user(name):
    """The throw-away user, made once (idempotent); its uid and gid."""
    try:
        entry = pwd.getpwnam(name)
    except KeyError:
        subprocess.run(["useradd", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                        "/usr/sbin/nologin", name], check=True)
        entry = pwd.getpwnam(name)
    return entry.pw_uid, entry.pw_gid


class WaylandSession:
    def __init__(self, user):
        if os.geteuid() != 0:
            raise SessionError("the fixture makes its user as root (CI runs as root)")
        self.user = user
        self.lock = open(f"/tmp/voxlet-wayland-{user}.lock", "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.uid, self.gid = ensure_user(user)
        # X servers keep their sockets here; it must be root's and sticky.
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        os.chown("/tmp/.X11-unix", 0, 0)
        os.chmod("/tmp/.X11-unix", 0o1777)
        self.root = tempfile.mkdtemp(prefix=f"{user}-")
        os.chmod(self.root, 0o755)
        self.home = self._folder("home")
        self.runtime = self._folder("runtime")
        self.logs = self._folder("logs", 0o755)
        self.programs = os.path.join(self.root, "programs")
        os.makedirs(os.path.join(self.programs, "bin"))
        os.makedirs(os.path.join(self.programs, "lib"))
        self.environment = {
            "PATH": "/usr/bin:/bin",
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.runtime}/bus",
            "LANG": "C.UTF-8",
        }
        self.processes = []

    def _folder(self, name, mode=0o700):
        path = os.path.join(self.root, name)
        os.makedirs(path)
        os.chown(path, self.uid, self.gid)
        os.chmod(path, mode)
        return path

    def _as_user(self):
        uid, gid = self.uid, self.gid

        def demote():
            os.setgid(gid)
            os.setgroups([])
            os.setuid(uid)
        return demote

    def start(self, name, command, extra=None):
        """A process of the session, as the user, its output in the logs."""
        environment = dict(self.environment, **(extra or {}))
        log = open(os.path.join(self.logs, f"{name}.log"), "wb")
        process = subprocess.Popen(command, env=environment, stdout=log, stderr=subprocess.STDOUT,
                                   preexec_fn=self._as_user(), start_new_session=True, cwd=self.home)
        self.processes.append(process)
        return process

    def run(self, command, extra=None, timeout=60):
        environment = dict(self.environment, **(extra or {}))
        return subprocess.run(command, env=environment, capture_output=True, text=True, timeout=timeout,
                              preexec_fn=self._as_user(), cwd=self.home)

    def log(self, name):
        with open(os.path.join(self.logs, f"{name}.log"), "rb") as file:
            return file.read().decode("utf-8", "replace")

    def print_logs(self, *names):
        """The end of each named process's log, for a failure's report."""
        for name in names:
            try:
                print(f"--- {name}\n" + self.log(name)[-3000:])
            except FileNotFoundError:
                pass

    def wait_for(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(0.05)
        raise SessionError(f"{what} did not happen within {timeout} s")

    def start_bus(self):
        self.start("session-bus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                   f"--address=unix:path={self.runtime}/bus"])
        self.wait_for(lambda: os.path.exists(os.path.join(self.runtime, "bus")), 20, "the session bus")

    def copy_program(self, path):
        """A program of the build and the libraries it loads from the build
        and the dependency cache, where the user can read them."""
        target = os.path.join(self.programs, "bin", os.path.basename(path))
        shutil.copy2(path, target)
        libraries = subprocess.run(["ldd", path], capture_output=True, text=True).stdout
        for match in re.finditer(r"=> (/\S+)", libraries):
            library = match.group(1)
            if library.startswith(("/lib", "/usr/lib")):
                continue
            shutil.copy2(os.path.realpath(library), os.path.join(self.programs, "lib", os.path.basename(library)))
        for folder, _, files in os.walk(self.programs):
            os.chmod(folder, 0o755)
            for file in files:
                os.chmod(os.path.join(folder, file), 0o755)
        self.environment["LD_LIBRARY_PATH"] = os.path.join(self.programs, "lib")
        return target

    def start_mutter(self):
        self.start("mutter", ["mutter", "--headless", "--virtual-monitor", "1280x720", "--wayland",
                              "--wayland-display", "wl-voxlet", "--sm-disable"])
        try:
            display = self.wait_for(lambda: re.search(r"Using public X11 display (:\d+)", self.log("mutter")), 30,
                                    "mutter's X display")
        except SessionError:
            fail_or_skip("mutter did not start:\n" + self.log("mutter"))
        cookie = self.wait_for(lambda: glob.glob(os.path.join(self.runtime, ".mutter-Xwaylandauth.*")), 10,
                               "XWayland's cookie")
        self.environment.update({"WAYLAND_DISPLAY": "wl-voxlet", "DISPLAY": display.group(1),
                                 "XAUTHORITY": cookie[0], "XDG_SESSION_TYPE": "wayland",
                                 "XDG_CURRENT_DESKTOP": "GNOME"})

    def start_weston(self):
        self.start("weston", ["weston", "--backend=headless-backend.so", "--socket=wl-voxlet", "--idle-time=0"])
        try:
            self.wait_for(lambda: os.path.exists(os.path.join(self.runtime, "wl-voxlet")), 30, "weston's socket")
        except SessionError:
            fail_or_skip("weston did not start:\n" + self.log("weston"))
        self.environment.update({"WAYLAND_DISPLAY": "wl-voxlet", "XDG_SESSION_TYPE": "wayland"})
        self.environment.pop("DISPLAY", None)

    def start_sway(self, xwayland=False, named=False):
        """sway on its headless backend, without XWayland unless asked (then
        DISPLAY is the one sway gives its own children). As Debian's
        sway.desktop starts it, the session names neither its type nor its
        desktop: its children have WAYLAND_DISPLAY and SWAYSOCK only, unless
        `named` (the XDG variables a display manager may add)."""
        config = os.path.join(self.root, "sway.config")
        environment_file = os.path.join(self.runtime, "sway.environment")
        with open(config, "w") as file:
            file.write("output HEADLESS-1 resolution 1280x720\n")
            file.write("xwayland force\n" if xwayland else "xwayland disable\n")
            file.write(f"exec env > {environment_file}.part && mv {environment_file}.part {environment_file}\n")
        os.chmod(config, 0o644)
        self.start("sway", ["sway", "-c", config], {"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                                                    "WLR_RENDERER": "pixman"})

        def socket():
            names = [name for name in os.listdir(self.runtime)
                     if name.startswith("wayland-") and not name.endswith(".lock")]
            return names[0] if names else None
        try:
            display = self.wait_for(socket, 30, "sway's socket")
        except SessionError:
            fail_or_skip("sway did not start:\n" + self.log("sway"))
        self.environment.update({"WAYLAND_DISPLAY": display})
        for name in ("DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"):
            self.environment.pop(name, None)
        if named:
            self.environment.update({"XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "sway"})

        def given(name):
            try:
                with open(environment_file) as file:
                    found = re.search(rf"^{name}=(\S+)$", file.read(), re.MULTILINE)
            except FileNotFoundError:
                return None
            return found.group(1) if found else None
        try:
            # swaymsg's way to sway, and how a program tells it is sway.
            self.environment["SWAYSOCK"] = self.wait_for(lambda: given("SWAYSOCK"), 30, "sway's socket variable")
        except SessionError:
            fail_or_skip("sway gave no SWAYSOCK:\n" + self.log("sway"))
        if xwayland:
            try:
                self.environment["DISPLAY"] = self.wait_for(lambda: given("DISPLAY"), 30, "sway's X display")
            except SessionError:
                fail_or_skip("sway gave no X display:\n" + self.log("sway"))

    def start_kwin(self, xwayland=False):
        """kwin_wayland on its virtual backend, without XWayland unless asked
        (then DISPLAY and XAUTHORITY are the ones kwin gives its own
        children). The packaged binary carries a file capability this sandbox
        refuses to grant; a plain copy of it runs."""
        kwin = os.path.join(self.programs, "bin", "kwin_wayland")
        shutil.copy(shutil.which("kwin_wayland"), kwin)
        os.chmod(kwin, 0o755)
        command = [kwin, "--virtual", "--width", "1280", "--height", "720", "--socket", "wl-voxlet",
                   "--no-lockscreen", "--no-kactivities"]
        environment_file = os.path.join(self.runtime, "kwin.environment")
        if xwayland:
            noter = os.path.join(self.programs, "bin", "note-environment")
            with open(noter, "w") as file:
                file.write(f"#!/bin/sh\nenv > {environment_file}.part && mv {environment_file}.part {environment_file}\n")
            os.chmod(noter, 0o755)
            command += ["--xwayland", noter]
        self.start("kwin", command, {"QT_QPA_PLATFORM": "offscreen"})
        try:
            self.wait_for(lambda: os.path.exists(os.path.join(self.runtime, "wl-voxlet")), 30, "kwin's socket")
        except SessionError:
            fail_or_skip("kwin did not start:\n" + self.log("kwin"))
        self.environment.update({"WAYLAND_DISPLAY": "wl-voxlet", "XDG_SESSION_TYPE": "wayland",
                                 "XDG_CURRENT_DESKTOP": "KDE"})
        self.environment.pop("DISPLAY", None)
        if xwayland:
            try:
                given = self.wait_for(lambda: os.path.exists(environment_file) and open(environment_file).read(), 30,
                                      "kwin's X display")
            except SessionError:
                fail_or_skip("kwin gave no X display:\n" + self.log("kwin"))
            for name in ("DISPLAY", "XAUTHORITY"):
                found = re.search(rf"^{name}=(\S+)$", given, re.MULTILINE)
                if found:
                    self.environment[name] = found.group(1)

    def start_portals(self, backend="gnome"):
        names = ["WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"]
        self.run(["dbus-update-activation-environment"] + [n for n in names if n in self.environment])
        # KDE's backend lives in the multiarch libexec folder.
        program = next(path for path in (f"/usr/libexec/xdg-desktop-portal-{backend}",
                                         f"/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-{backend}")
                       if os.path.exists(path))
        self.start("portal-backend", [program, "-r"])
        time.sleep(1)
        self.start("portal", ["/usr/libexec/xdg-desktop-portal", "-r"])
        asked = ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.portal.Desktop"]
        self.wait_for(lambda: "true" in self.run(asked).stdout, 30, "the portal")

    def close(self):
        """Ends every process of the session: all of them run as its user."""
        for signal_number in (signal.SIGTERM, signal.SIGKILL):
            pids = [int(pid) for pid in os.listdir("/proc") if pid.isdigit() and self._owned(pid)]
            for pid in pids:
                try:
                    os.kill(pid, signal_number)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + 5
            while pids and time.monotonic() < deadline and any(self._owned(str(pid)) for pid in pids):
                time.sleep(0.05)
        for process in self.processes:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        shutil.rmtree(self.root, ignore_errors=True)
        self.lock.close()

    def _owned(self, pid):
        try:
            return os.stat(f"/proc/{pid}").st_uid == self.uid
        except FileNotFoundError:
            return False

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False
