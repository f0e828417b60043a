#!/usr/bin/python3
"""Serves a folder of model files over HTTP/1.1 on loopback, as the model
host does, for tests, benchmarks and hosting the models yourself.

    model_host.py --root FOLDER [--port 0] [--port-file FILE] [--auth-key KEY]
                  [--faults FILE] [--log FILE] [--bind 127.0.0.1]

GET (and HEAD) of "/manifest.json" answers FOLDER/manifest.json, or, when the
folder has none, a manifest built from the folder (build_manifest.py). GET of
any other path answers that file below FOLDER, with "Range" (one range:
"bytes=a-b", "bytes=a-", "bytes=-n"), "If-Range" (an entity tag or a date) and
the entity tag "<md5>" in double quotes. A range that starts at or past the
end is answered with 416.

--port 0 picks a free port; the port is printed ("PORT n") and written to
--port-file once the server listens. With --auth-key every request must carry
"X-VX-Auth-Key" equal to KEY and a "X-VX-Session-ID", else 403. --log appends
one JSON line per request (method, path, headers, status).

Faults (--faults FILE, read again at every request) are a JSON object
{"rules": [rule, ...]}; the first rule whose "path" equals the request path
(without the leading "/"; "*" matches every path) applies. A rule with
"times": n applies to its first n matching requests only (counted until the
file changes). Members of a rule:
    "status": n             answer with this status and an empty body
    "ignoreRange": true     answer 200 with the whole file even to a range
    "partial": true         answer 206 even without a range (whole file)
    "contentRange": "..."   send this Content-Range instead of the true one
    "omitContentRange": true  leave Content-Range out of a 206 answer
    "cutAfter": n           close the connection after n body bytes
    "shortBody": n          send only the first n bytes of the body, with an
                            honest Content-Length (Content-Range unchanged)
    "trickle": {"chunk": n, "interval": s}   send n bytes every s seconds
    "stallAfter": n         after n body bytes send nothing for "stallSeconds"
                            (default 3600), keeping the connection open
    "headers": {...}        extra response headers
    "contentLength": n      announce this Content-Length (the body is unchanged)
    "overlong": n           send n further bytes after the file's, announced in
                            Content-Length unless "noLength"
    "noLength": true        send no Content-Length and end the body by closing
                            the connection
    "endless": true         after the file's bytes keep sending bytes, with no
                            Content-Length, until the client goes away
    "wrongMd5": [paths]     (rule of "manifest.json") give these entries a
                            wrong digest in the manifest
"""

import argparse
import email.utils
import http.server
import json
import os
import socket
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build_manifest  # noqa: E402


class Faults:
    """The rules of the faults file, re-read when it changes."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.signature = None
        self.rules = []
        self.used = []

    def match(self, request_path):
        if not self.path:
            return None
        with self.lock:
            try:
                with open(self.path, "rb") as f:
                    data = f.read()
            except OSError:
                data = b""
            if data != self.signature:
                self.signature = data
                try:
                    self.rules = json.loads(data.decode("utf-8")).get("rules", []) if data.strip() else []
                except ValueError:
                    self.rules = []
                self.used = [0] * len(self.rules)
            for index, rule in enumerate(self.rules):
                if rule.get("path", "*") not in ("*", request_path):
                    continue
                times = rule.get("times")
                if times is not None and self.used[index] >= times:
                    continue
                self.used[index] += 1
                return rule
        return None


class Host(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, root, auth_key, faults, log_path):
        super().__init__(address, Handler)
        self.root = os.path.realpath(root)
        self.auth_key = auth_key
        self.faults = Faults(faults)
        self.log_path = log_path
        self.log_lock = threading.Lock()

    def log_request_line(self, record):
        if not self.log_path:
            return
        with self.log_lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(record) + "\n")
                f.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VoxletModelHost/1"

    def log_message(self, format, *args):  # quiet: the --log file records requests
        pass

    def do_HEAD(self):
        self.handle_get(send_body=False)

    def do_GET(self):
        self.handle_get(send_body=True)

    # Answers -------------------------------------------------------------

    def record(self, path, status):
        self.server.log_request_line({
            "method": self.command,
            "path": path,
            "target": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "status": status,
        })

    def answer_empty(self, path, status, extra=None, body=b""):
        self.record(path, status)
        self.send_response(status)
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def handle_get(self, send_body):
        raw = urllib.parse.urlsplit(self.path).path
        path = urllib.parse.unquote(raw)
        if path.startswith("/"):
            path = path[1:]
        segments = path.split("/")
        if "\0" in path or ".." in segments or path.startswith("/"):
            return self.answer_empty(path, 400)

        key = self.server.auth_key
        if key and (self.headers.get("X-VX-Auth-Key") != key or not self.headers.get("X-VX-Session-ID")):
            return self.answer_empty(path, 403)

        rule = self.server.faults.match(path) or {}
        if "status" in rule:
            return self.answer_empty(path, int(rule["status"]), rule.get("headers"))

        if path == build_manifest.MANIFEST_NAME:
            return self.send_manifest(path, rule, send_body)

        full = os.path.realpath(os.path.join(self.server.root, path))
        if not (full == self.server.root or full.startswith(self.server.root + os.sep)) or not os.path.isfile(full):
            return self.answer_empty(path, 404)
        self.send_file(path, full, rule, send_body)

    def send_manifest(self, path, rule, send_body):
        stored = os.path.join(self.server.root, build_manifest.MANIFEST_NAME)
        if os.path.isfile(stored):
            with open(stored, "rb") as f:
                entries = json.loads(f.read().decode("utf-8"))
        else:
            entries = build_manifest.manifest_entries(self.server.root)
        wrong = set(rule.get("wrongMd5", []))
        for entry in entries:
            if entry.get("Path") in wrong:
                entry["Hashes"] = {"md5": "0" * 32}
                entry["ID"] = "0" * 32
        body = (json.dumps(entries, indent=1) + "\n").encode("utf-8")
        self.record(path, 200)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def requested_range(self, size, etag, mtime):
        """(start, end) of an honoured single range, "unsatisfiable", or None."""
        value = self.headers.get("Range")
        if not value or not value.startswith("bytes=") or "," in value:
            return None
        if_range = self.headers.get("If-Range")
        if if_range is not None:
            if if_range.startswith('"') or if_range.startswith("W/"):
                if etag is None or if_range != etag:
                    return None
            elif not self.sends_dates():
                return None
            else:
                try:
                    if email.utils.parsedate_to_datetime(if_range).timestamp() < int(mtime):
                        return None
                except (TypeError, ValueError):
                    return None
        first, _, last = value[len("bytes="):].strip().partition("-")
        try:
            if first == "":
                count = int(last)
                if count <= 0:
                    return "unsatisfiable"
                return (max(0, size - count), size - 1)
            start = int(first)
            end = int(last) if last else size - 1
        except ValueError:
            return None
        if start >= size:
            return "unsatisfiable"
        if start < 0 or end < start:
            return None
        return (start, min(end, size - 1))

    def entity_tag(self, path, full):
        """The file's entity tag: its MD5, as the manifest lists it."""
        return '"%s"' % build_manifest.file_md5(full)

    def sends_dates(self):
        """Whether answers carry Last-Modified (and a date in If-Range is honoured)."""
        return True

    def send_file(self, path, full, rule, send_body):
        st = os.stat(full)
        size = st.st_size
        etag = self.entity_tag(path, full)
        wanted = None if rule.get("ignoreRange") else self.requested_range(size, etag, st.st_mtime)
        if wanted == "unsatisfiable":
            return self.answer_empty(path, 416, {"Content-Range": "bytes */%d" % size})

        if wanted is None:
            start, end = 0, size - 1
            status = 206 if rule.get("partial") else 200
        else:
            start, end = wanted
            status = 206
        length = max(0, end - start + 1)
        if rule.get("shortBody") is not None:
            body_length = min(length, int(rule["shortBody"]))
        else:
            body_length = length

        extra = 0 if rule.get("endless") else int(rule.get("overlong", 0))
        unbounded = bool(rule.get("noLength") or rule.get("endless"))

        self.record(path, status)
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if unbounded:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(rule.get("contentLength", body_length + extra)))
        self.send_header("Accept-Ranges", "bytes")
        if etag is not None:
            self.send_header("ETag", etag)
        if self.sends_dates():
            self.send_header("Last-Modified", email.utils.formatdate(st.st_mtime, usegmt=True))
        if status == 206 and not rule.get("omitContentRange"):
            self.send_header("Content-Range", rule.get("contentRange", "bytes %d-%d/%d" % (start, end, size)))
        for name, value in rule.get("headers", {}).items():
            self.send_header(name, value)
        self.end_headers()
        if not send_body:
            return
        self.wfile.flush()
        with open(full, "rb") as f:
            self.stream(f, start, body_length, rule)
        if rule.get("endless"):
            self.stream_filler(None)
        elif extra:
            self.stream_filler(extra)
        if unbounded:
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def stream_filler(self, count):
        """Sends `count` bytes past the file (forever when None) until the
        client leaves."""
        block = b"\xa5" * (1 << 16)
        sent = 0
        try:
            while count is None or sent < count:
                step = len(block) if count is None else min(len(block), count - sent)
                self.connection.sendall(block[:step])
                sent += step
        except (BrokenPipeError, ConnectionResetError, OSError):
            self.close_connection = True

    def stream(self, f, offset, length, rule):
        cut = rule.get("cutAfter")
        stall_after = rule.get("stallAfter")
        trickle = rule.get("trickle")
        sock = self.connection
        sent = 0
        limit = length if cut is None else min(length, int(cut))
        try:
            if stall_after is None and trickle is None:
                if limit > 0:
                    sock.sendfile(f, offset, limit)
                sent = limit
            else:
                chunk = int(trickle.get("chunk", 1024)) if trickle else 1 << 16
                interval = float(trickle.get("interval", 0.1)) if trickle else 0.0
                f.seek(offset)
                stalled = False
                while sent < limit:
                    step = min(chunk, limit - sent)
                    if stall_after is not None and not stalled:
                        step = min(step, max(0, int(stall_after) - sent))
                        if step == 0:
                            stalled = True
                            self.stall(float(rule.get("stallSeconds", 3600)))
                            continue
                    data = f.read(step)
                    if not data:
                        break
                    sock.sendall(data)
                    sent += len(data)
                    if interval:
                        time.sleep(interval)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
            return
        if sent < length:
            # A cut body: drop the connection so the client sees it end early.
            self.close_connection = True
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def stall(self, seconds):
        """Sends nothing for `seconds`, returning early when the client leaves."""
        deadline = time.monotonic() + seconds
        sock = self.connection
        while time.monotonic() < deadline:
            try:
                sock.settimeout(0.05)
                if sock.recv(1, socket.MSG_PEEK) == b"":
                    raise ConnectionResetError()
            except socket.timeout:
                pass
            finally:
                sock.settimeout(None)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True, help="folder that holds manifest.json and the models/ tree")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--auth-key")
    parser.add_argument("--faults")
    parser.add_argument("--log")
    args = parser.parse_args(argv)

    host = Host((args.bind, args.port), args.root, args.auth_key, args.faults, args.log)
    return serve(host, "%d" % host.server_address[1], args.port_file)


def serve(host, ports, port_file):
    """Announces the ports (printed, and written to `port_file` whole) and
    serves until interrupted."""
    if port_file:
        temporary = port_file + ".tmp"
        with open(temporary, "w") as f:
            f.write(ports + "\n")
        os.replace(temporary, port_file)
    print("PORT " + ports, flush=True)
    try:
        host.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
