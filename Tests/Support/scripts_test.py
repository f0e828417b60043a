#!/usr/bin/env python3
"""The scripts a user starts the program with.

    scripts_test.py SOURCE_DIR

- run.sh with nothing to do skips the dependency check and the configure step
  (they ran before), and runs them again when the bootstrap changed or the
  dependency folder is gone; in a copy of the scripts with stand-ins for the
  bootstrap, cmake and the program.
- with-desktop.sh starts the tray host only once the display answers, so the
  command finds a tray even when the X server answers late: a stand-in Xvfb
  names its display a second before it starts the real one.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = pathlib.Path(sys.argv[1])
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)


def executable(path, text):
    path.write_text(text)
    path.chmod(0o755)


def run_script_tree(root):
    (root / "scripts").mkdir()
    shutil.copy(SOURCE / "scripts" / "run.sh", root / "scripts" / "run.sh")
    (root / "scripts" / "versions.sh").write_text("# pinned versions\n")
    calls = root / "calls"
    deps = root / "deps"
    deps.mkdir()
    executable(root / "scripts" / "bootstrap.sh",
               f'#!/bin/sh\necho bootstrap >> "{calls}"\necho "{deps}"\n')
    bin_dir = root / "bin"
    bin_dir.mkdir()
    # cmake: the configure step makes the build tree; the build makes the program.
    executable(bin_dir / "cmake", f"""#!/bin/sh
echo "cmake $*" >> "{calls}"
mkdir -p "{root}/build/release/bin"
if [ "$1" = "--preset" ]; then : > "{root}/build/release/build.ninja"; fi
printf '#!/bin/sh\\necho "voxlet $*" >> "{calls}"\\n' > "{root}/build/release/bin/voxlet"
chmod +x "{root}/build/release/bin/voxlet"
""")
    return calls, bin_dir, deps


def calls_of(calls, action):
    if calls.exists():
        calls.unlink()
    action()
    return calls.read_text().splitlines() if calls.exists() else []


def test_run_skips_what_ran_before():
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        calls, bin_dir, deps = run_script_tree(root)
        env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", DISPLAY=":99")
        env.pop("VOXLET_DEPS", None)

        def run():
            subprocess.run(["bash", str(root / "scripts" / "run.sh"), "--version"], env=env, check=True,
                           stdout=subprocess.DEVNULL)

        first = calls_of(calls, run)
        check(first == ["bootstrap", "cmake --preset release", "cmake --build --preset release", "voxlet --version"],
              f"a first run checks, configures, builds and starts: {first}")
        again = calls_of(calls, run)
        check(again == ["cmake --build --preset release", "voxlet --version"],
              f"with nothing changed only the build (a no-op) runs before the program: {again}")
        time.sleep(0.05)
        (root / "scripts" / "bootstrap.sh").touch()
        changed = calls_of(calls, run)
        check(changed[:2] == ["bootstrap", "cmake --preset release"], f"a changed bootstrap runs again: {changed}")
        shutil.rmtree(deps)
        gone = calls_of(calls, run)
        check(gone[:1] == ["bootstrap"], f"a dependency folder that is gone is installed again: {gone}")


def test_the_tray_host_waits_for_the_display():
    with tempfile.TemporaryDirectory() as folder:
        shim = pathlib.Path(folder)
        real = shutil.which("Xvfb")
        # A display number no other server holds now.
        number = next(n for n in range(300, 1000)
                      if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        # Names the display at once on its -displayfd, answers a second later.
        executable(shim / "Xvfb", f"""#!/bin/sh
echo {number} >&3
sleep 1
exec "{real}" :{number} -screen 0 1280x800x24 -nolisten tcp -noreset
""")
        env = dict(os.environ, PATH=f"{shim}:{os.environ['PATH']}", VOXLET_NO_AUDIO="1")
        result = subprocess.run(
            ["bash", str(SOURCE / "scripts" / "with-desktop.sh"), "sh", "-c",
             "xdotool search --classname trayer >/dev/null && echo tray-found"],
            env=env, capture_output=True, text=True, timeout=60)
        check("tray-found" in result.stdout, f"the command finds the tray: {result.stdout!r} {result.stderr!r}")


test_run_skips_what_ran_before()
test_the_tray_host_waits_for_the_display()
sys.exit(1 if failures else 0)
