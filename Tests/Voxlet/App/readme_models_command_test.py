#!/usr/bin/python3
"""The README's command that fetches the models, run as written (its `~` is a
throw-away HOME, its URL the loopback model host): the files land in the
folder the program reads its models from, $HOME/.local/share/Voxlet/models,
and not one `models/` deeper.

    readme_models_command_test.py TOOL SOURCE_DIR
"""

import os
import subprocess
import sys
import tempfile
import time

TOOL_IN_README = "build/release/bin/voxlet-models"


def readme_command(source):
    with open(os.path.join(source, "README.md")) as f:
        for line in f:
            if line.startswith(TOOL_IN_README + " sync"):
                return line.strip()
    raise SystemExit("FAIL: the README has no `voxlet-models sync` command")


def start_host(source, root, work):
    port_file = os.path.join(work, "port")
    host = subprocess.Popen([sys.executable, os.path.join(source, "Tools/modelhost/model_host.py"), "--root", root,
                             "--port-file", port_file], stdout=subprocess.DEVNULL)
    for _ in range(400):
        if os.path.exists(port_file):
            with open(port_file) as f:
                return host, int(f.read().strip())
        time.sleep(0.025)
    host.kill()
    raise SystemExit("FAIL: the model host did not start")


def main(tool, source):
    command = readme_command(source)
    failures = []
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "host")
        home = os.path.join(work, "home")
        os.makedirs(home)
        subprocess.check_call([sys.executable, os.path.join(source, "Tools/modelhost/make_stack.py"), root])
        host, port = start_host(source, root, work)
        try:
            # As written, with only the tool's place and the host's address
            # put in; the shell expands `~` as it would for the user.
            line = command.replace(TOOL_IN_README, tool, 1).replace(" URL", " http://127.0.0.1:%d/" % port)
            environment = dict(os.environ, HOME=home)
            environment.pop("XDG_DATA_HOME", None)
            result = subprocess.run(["/bin/bash", "-c", line], env=environment, capture_output=True, text=True,
                                    timeout=300)
            sys.stdout.write(result.stdout)
            sys.stderr.write(result.stderr)
            if result.returncode != 0:
                failures.append("the README's command exited with %d" % result.returncode)
        finally:
            host.kill()
            host.wait()
        program_models = os.path.join(home, ".local/share/Voxlet/models")
        if not os.path.isdir(os.path.join(program_models, "parakeet")):
            failures.append("no recogniser in the program's models folder %s" % program_models)
        if os.path.exists(os.path.join(program_models, "models")):
            failures.append("the files landed one models/ too deep: %s/models" % program_models)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
