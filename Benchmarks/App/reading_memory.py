#!/usr/bin/python3
"""The program's resident memory around a huge text handed over D-Bus: at
rest after start, right after a ReadSelectionFromService call carrying a
text of SIZE MB (50 by default; a reading takes at most 2 MiB, so it is
refused), after COUNT such calls, and a minute later (target: within 50 MB
of the start). Run it on a desktop, with a build without sanitizers (their
allocator keeps freed memory on purpose):

    scripts/with-desktop.sh python3 Benchmarks/App/reading_memory.py build/release/bin/voxlet \\
        [--size MB] [--count N] [--wait SECONDS] [--models DIR]

Without models the text is refused for them ("Models missing from disk")
before the reading's own check; with DIR (Tools/modelhost/make_stack.py
writes one) it reaches that check.

The call is made over the session bus's own socket: argv cannot carry such a
text, and no D-Bus module for Python is installed here.
"""

import argparse
import os
import socket
import struct
import subprocess
import tempfile
import time


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def pad(data, boundary):
    return data + b"\0" * (-len(data) % boundary)


class Bus:
    """Just enough of the D-Bus wire protocol for method calls with string
    arguments, waiting for each reply."""

    def __init__(self, address):
        path = None
        for part in address.split(";")[0].split(":", 1)[1].split(","):
            key, _, value = part.partition("=")
            if key == "path":
                path = value
            elif key == "abstract":
                path = "\0" + value
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.sock.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
        if not self._line().startswith(b"OK"):
            raise SystemExit("the session bus refused the connection")
        self.sock.sendall(b"BEGIN\r\n")
        self.serial = 0
        self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello")

    def _line(self):
        data = b""
        while not data.endswith(b"\r\n"):
            data += self.sock.recv(1)
        return data

    def _exact(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise SystemExit("the session bus closed the connection")
            data += chunk
        return data

    def call(self, destination, path, interface, member, *strings):
        body = b""
        for text in strings:
            encoded = text.encode()
            body = pad(body, 4) + struct.pack("<I", len(encoded)) + encoded + b"\0"
        fields = []

        def field(code, signature, value):
            encoded = value.encode()
            data = struct.pack("<B", code) + struct.pack("<B", len(signature)) + signature.encode() + b"\0"
            data = pad(data, 4) + struct.pack("<I", len(encoded)) + encoded + b"\0"
            fields.append(data)

        field(1, "o", path)
        field(2, "s", interface)
        field(3, "s", member)
        field(6, "s", destination)
        if strings:
            signature = ("s" * len(strings)).encode()
            fields.append(struct.pack("<BB", 8, 1) + b"g\0" + struct.pack("<B", len(signature)) + signature + b"\0")
        array = b""
        for data in fields:
            array = pad(array, 8) + data
        self.serial += 1
        header = b"l" + struct.pack("<BBBII", 1, 0, 1, len(body), self.serial) + struct.pack("<I", len(array)) + array
        self.sock.sendall(pad(header, 8) + body)
        while True:  # until the reply to this call
            fixed = self._exact(16)
            kind = fixed[1]
            body_length, _, fields_length = struct.unpack("<III", fixed[4:16])
            rest = self._exact(len(pad(b"x" * (16 + fields_length), 8)) - 16 + body_length)
            if kind in (2, 3):  # a method return or an error
                return kind == 2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--size", type=float, default=50, help="megabytes of text per call")
    parser.add_argument("--count", type=int, default=1, help="calls")
    parser.add_argument("--wait", type=float, default=60, help="seconds before the last reading")
    parser.add_argument("--models", help="a models tree the program reads with TEST_MODELS_DIR, so the text "
                                         "reaches the reading's own check (Tools/modelhost/make_stack.py writes one)")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
                   IS_RUNNING_TESTS="false")
        if options.models:
            env["TEST_MODELS_DIR"] = options.models
        os.makedirs(home + "/config/Voxlet")
        with open(home + "/config/Voxlet/settings.json", "w") as f:
            f.write('{"hasCompletedSetup": true, "enableDebugLogging": true, "selectedVoiceID": "F1", '
                    '"selectedTranscriptionEngine": "parakeet"}')
        process = subprocess.Popen([options.program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            bus = Bus(os.environ["DBUS_SESSION_BUS_ADDRESS"])
            time.sleep(8)
            start = rss_mib(process.pid)
            sentence = "This sentence is one of very many in a text far too long to read aloud. "
            text = (sentence * int(options.size * 1e6 / len(sentence) + 1))[: int(options.size * 1e6)]
            peaks = []
            for _ in range(options.count):
                answered = bus.call("com.voxlet.Voxlet", "/com/voxlet/Voxlet", "com.voxlet.Voxlet",
                                    "ReadSelectionFromService", text)
                if not answered:
                    raise SystemExit("the program answered the call with an error")
                time.sleep(2)
                peaks.append(rss_mib(process.pid))
            del text
            time.sleep(options.wait)
            later = rss_mib(process.pid)
            print("resident memory, MiB: at rest %.0f; after each %.0f MB call %s; %.0f s later %.0f (%+.0f)"
                  % (start, options.size, ", ".join("%.0f" % p for p in peaks), options.wait, later, later - start))
            print("target: within 50 MB of the start a minute later: %s" % ("met" if later - start <= 50 else "MISSED"))
            try:
                with open(home + "/data/Voxlet/logs/app.log") as f:
                    log = f.read()
                refused = log.count("too long to read aloud")
                if os.environ.get("SHOW_LOG"): print(log[-3000:])
            except OSError:
                refused = 0
            print("refusals in the log: %d of %d calls" % (refused, options.count))
        finally:
            process.terminate()
            process.wait(timeout=30)


if __name__ == "__main__":
    main()
