#!/usr/bin/python3
"""Serves model repositories on loopback the way the models' publishers do,
for tests and benchmarks: an API host answering each repository's current
revision and its paged file listing, which redirects each large file to a
second "content host" at an address that is valid once.

    publisher_host.py --root FOLDER [--port 0] [--content-port 0] [--port-file FILE]
                      [--page-size 4] [--faults FILE] [--log FILE]
                      [--content-tags sha256|opaque|none]

FOLDER holds one folder per repository, FOLDER/<owner>/<name>/, with a file
HEAD naming the current commit and one folder per commit holding that
revision's files: FOLDER/<owner>/<name>/<commit>/<path>.

The API host answers
    GET /api/models/<owner>/<name>/revision/<ref>   {"id": "<owner>/<name>", "sha": HEAD}
    GET /api/models/<owner>/<name>/tree/<rev>?recursive=true[&cursor=n]
        a JSON array of at most --page-size entries {"type": "file" or
        "directory", "oid", "size", "path"}, files ending in .onnx or .bin
        (or of 10 MiB and more) with "lfs": {"oid": <sha256>, "size", "pointerSize"};
        a further page is named by "Link: <...>; rel="next"".
    GET /<owner>/<name>/resolve/<rev>/<path>
        a small file itself (entity tag: its git blob id); a large one by a
        302 to http://127.0.0.1:<content port>/blob/<token>, with
        X-Linked-Etag and X-Linked-Size. <rev> is a commit or "main".
The content host answers GET /blob/<token> once (403 afterwards) with the
file, "Range" and "If-Range" honoured, Last-Modified and the entity tag
--content-tags names: "sha256" (the default) "<sha256>"; "opaque" a
storage-style tag that is not the digest ("<hex>-1"); "none" neither entity
tag nor Last-Modified.

--publish FOLDER first lays out a models folder (make_stack.py's, or one
fetch_from_publishers.py filled) as the three publishers' repositories at
commit "c0ffee01" (by hard links where it can), for a first start or a
benchmark against these hosts.

Both ports are printed ("PORT api content") and written to --port-file.
--log appends one JSON line per request (host, method, path, headers, status).

Faults (--faults FILE, re-read at every request) are model_host.py's rules,
matched against these names: "revision/<owner>/<name>", "listing/<owner>/<name>",
"<owner>/<name>/<path>" (the resolve request) and
"content/<owner>/<name>/<path>" (the content host's answer). Besides
model_host.py's members ("status", "cutAfter", "trickle", "shortBody", ...):
    "listedSize": n       (rule of "<owner>/<name>/<path>") list this size
    "listedDigest": hex   list this SHA-256 (large files) or blob id (small)
    "unlisted": true      leave the file out of the listing
    "redirectTo": url     redirect the resolve request there instead
    "pageStatus": n       (rule of "listing/<owner>/<name>") answer every page
                          after the first with this status
    "nextPageBase": url   name the next page at this scheme and host
"""

import argparse
import hashlib
import http.server
import json
import os
import secrets
import shutil
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_host  # noqa: E402

LFS_SUFFIXES = (".onnx", ".bin")
LFS_SIZE = 10 * 1024 * 1024
_digests = {}
_digests_lock = threading.Lock()


def digests(full):
    """(git blob id, sha256) of a file, cached by path, size and time."""
    st = os.stat(full)
    key = (full, st.st_size, st.st_mtime_ns)
    with _digests_lock:
        if key in _digests:
            return _digests[key]
    blob = hashlib.sha1(b"blob %d\0" % st.st_size)
    sha = hashlib.sha256()
    with open(full, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            blob.update(chunk)
            sha.update(chunk)
    value = (blob.hexdigest(), sha.hexdigest())
    with _digests_lock:
        _digests[key] = value
    return value


def is_lfs(path, size):
    return path.endswith(LFS_SUFFIXES) or size >= LFS_SIZE


# Catalogue folder -> (repository, folder in it), as Voxlet maps them.
LAYOUT = [
    ("models/parakeet/", "istupakov/parakeet-tdt-0.6b-v3-onnx", ""),
    ("models/supertonic/", "Supertone/supertonic-3", ""),
    ("models/whisper/", "ggerganov/whisper.cpp", ""),
]


def publish(models, root, commit="c0ffee01"):
    """Lays the models folder `models` out below `root` as the publishers'
    repositories at `commit`."""
    for prefix, repository, inner in LAYOUT:
        source = os.path.join(models, prefix)
        target = os.path.join(root, repository, commit, inner)
        os.makedirs(target, exist_ok=True)
        with open(os.path.join(root, repository, "HEAD"), "w") as f:
            f.write(commit + "\n")
        for directory, _, files in os.walk(source):
            for name in files:
                if name.endswith((".tmp", ".part", ".validator")) or name.startswith("."):
                    continue
                relative = os.path.relpath(os.path.join(directory, name), source)
                destination = os.path.join(target, relative)
                os.makedirs(os.path.dirname(destination), exist_ok=True)
                if os.path.exists(destination):
                    os.unlink(destination)
                try:
                    os.link(os.path.join(directory, name), destination)
                except OSError:
                    shutil.copyfile(os.path.join(directory, name), destination)


class Publishers:
    """The repositories below the root and the rules that bend their answers."""

    def __init__(self, root, faults_path, page_size, log_path, content_tags="sha256"):
        self.root = os.path.realpath(root)
        self.faults = model_host.Faults(faults_path)
        self.faults_path = faults_path
        self.page_size = page_size
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.tokens = {}
        self.tokens_lock = threading.Lock()
        self.content_port = 0
        self.content_tags = content_tags

    def log(self, record):
        if not self.log_path:
            return
        with self.log_lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(record) + "\n")

    def rules_for(self, name):
        """Every rule naming `name`, without counting a use."""
        try:
            with open(self.faults_path, "rb") as f:
                rules = json.loads(f.read().decode("utf-8") or "{}").get("rules", [])
        except (OSError, ValueError, TypeError):
            return []
        return [rule for rule in rules if rule.get("path") == name]

    def repository(self, repo):
        folder = os.path.realpath(os.path.join(self.root, repo))
        if not folder.startswith(self.root + os.sep) or not os.path.isfile(os.path.join(folder, "HEAD")):
            return None
        return folder

    def commit(self, folder, rev):
        if rev == "main":
            with open(os.path.join(folder, "HEAD"), encoding="utf-8") as f:
                return f.read().strip()
        return rev if os.path.isdir(os.path.join(folder, rev)) and "/" not in rev and rev not in ("..", ".") else None

    def listing(self, repo, tree):
        entries = []
        for directory, folders, files in os.walk(tree):
            folders.sort()
            relative = os.path.relpath(directory, tree)
            if relative != ".":
                entries.append({"type": "directory", "oid": "0" * 40, "size": 0, "path": relative})
            for name in sorted(files):
                path = name if relative == "." else relative + "/" + name
                full = os.path.join(directory, name)
                size = os.path.getsize(full)
                blob, sha = digests(full)
                entry = {"type": "file", "oid": blob, "size": size, "path": path}
                if is_lfs(path, size):
                    entry["lfs"] = {"oid": sha, "size": size, "pointerSize": 134}
                unlisted = False
                for rule in self.rules_for(repo + "/" + path):
                    unlisted = unlisted or bool(rule.get("unlisted"))
                    if "listedSize" in rule:
                        entry["size"] = int(rule["listedSize"])
                        if "lfs" in entry:
                            entry["lfs"]["size"] = int(rule["listedSize"])
                    if "listedDigest" in rule:
                        if "lfs" in entry:
                            entry["lfs"]["oid"] = rule["listedDigest"]
                        else:
                            entry["oid"] = rule["listedDigest"]
                if not unlisted:
                    entries.append(entry)
        entries.sort(key=lambda e: e["path"])
        return entries

    def issue_token(self, full, path, etag):
        token = secrets.token_hex(16)
        with self.tokens_lock:
            self.tokens[token] = (full, path, etag)
        return token

    def redeem(self, token):
        with self.tokens_lock:
            return self.tokens.pop(token, None)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, publishers, name):
        super().__init__(address, handler)
        self.publishers = publishers
        self.name = name
        self.root = publishers.root

    def log_request_line(self, record):
        record["host"] = self.name
        self.publishers.log(record)


class Handler(model_host.Handler):
    server_version = "VoxletPublisherHost/1"

    def entity_tag(self, path, full):
        blob, sha = digests(full)
        if self.server.name == "content":
            tags = self.server.publishers.content_tags
            if tags == "none":
                return None
            if tags == "opaque":
                # Storage-style: a digest of its own parts, not of the content.
                return '"%s-1"' % hashlib.md5(("part:" + sha).encode()).hexdigest()
        return '"%s"' % (sha if is_lfs(path, os.path.getsize(full)) else blob)

    def sends_dates(self):
        return not (self.server.name == "content" and self.server.publishers.content_tags == "none")

    def send_json(self, path, value, extra=None):
        self.answer_empty(path, 200, dict({"Content-Type": "application/json"}, **(extra or {})),
                          json.dumps(value).encode("utf-8"))

    def handle_get(self, send_body):
        split = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(split.path).lstrip("/")
        if "\0" in path or ".." in path.split("/"):
            return self.answer_empty(path, 400)
        publishers = self.server.publishers
        if self.server.name == "content":
            return self.handle_content(path, send_body)
        parts = path.split("/")
        if len(parts) >= 6 and parts[0] == "api" and parts[1] == "models" and parts[4] in ("revision", "tree"):
            repo = parts[2] + "/" + parts[3]
            name = ("revision/" if parts[4] == "revision" else "listing/") + repo
            rule = publishers.faults.match(name) or {}
            if "status" in rule:
                return self.answer_empty(path, int(rule["status"]), rule.get("headers"))
            folder = publishers.repository(repo)
            commit = publishers.commit(folder, parts[5]) if folder else None
            if commit is None:
                return self.answer_empty(path, 404)
            if parts[4] == "revision":
                return self.send_json(path, {"id": repo, "sha": commit})
            if "body" in rule:
                return self.answer_empty(path, 200, {"Content-Type": "application/json"}, rule["body"].encode())
            entries = publishers.listing(repo, os.path.join(folder, commit))
            query = urllib.parse.parse_qs(split.query)
            cursor = int(query.get("cursor", ["0"])[0])
            if cursor > 0 and "pageStatus" in rule:
                return self.answer_empty(path, int(rule["pageStatus"]))
            page = entries[cursor:cursor + publishers.page_size]
            extra = {}
            if cursor + publishers.page_size < len(entries):
                base = rule.get("nextPageBase", "http://%s:%d" % self.server.server_address[:2])
                following = "%s/%s?recursive=true&cursor=%d" % (base, split.path.lstrip("/"),
                                                                cursor + publishers.page_size)
                extra["Link"] = '<%s>; rel="next"' % following
            return self.send_json(path, page, extra)
        if len(parts) >= 5 and parts[2] == "resolve":
            repo = parts[0] + "/" + parts[1]
            inner = "/".join(parts[4:])
            rule = publishers.faults.match(repo + "/" + inner) or {}
            if "status" in rule:
                return self.answer_empty(path, int(rule["status"]), rule.get("headers"))
            folder = publishers.repository(repo)
            commit = publishers.commit(folder, parts[3]) if folder else None
            full = os.path.realpath(os.path.join(folder, commit, inner)) if commit else None
            if not full or not full.startswith(folder + os.sep) or not os.path.isfile(full):
                return self.answer_empty(path, 404)
            if "redirectTo" in rule:
                return self.answer_empty(path, 302, {"Location": rule["redirectTo"]})
            if not is_lfs(inner, os.path.getsize(full)):
                return self.send_file(path, full, rule, send_body)
            etag = self.entity_tag(inner, full)
            token = publishers.issue_token(full, repo + "/" + inner, etag)
            location = "http://127.0.0.1:%d/blob/%s" % (publishers.content_port, token)
            return self.answer_empty(path, 302, {"Location": location, "X-Linked-Etag": etag,
                                                 "X-Linked-Size": str(os.path.getsize(full))})
        return self.answer_empty(path, 404)

    def handle_content(self, path, send_body):
        parts = path.split("/")
        found = self.server.publishers.redeem(parts[1]) if len(parts) == 2 and parts[0] == "blob" else None
        if found is None:
            # A signed address is good for one request.
            return self.answer_empty(path, 403, body=b"This address has expired.")
        full, name, _ = found
        rule = self.server.publishers.faults.match("content/" + name) or {}
        if "status" in rule:
            return self.answer_empty(path, int(rule["status"]), rule.get("headers"))
        self.send_file(name.split("/", 2)[2], full, rule, send_body)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--content-port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--page-size", type=int, default=4)
    parser.add_argument("--faults")
    parser.add_argument("--log")
    parser.add_argument("--content-tags", choices=["sha256", "opaque", "none"], default="sha256")
    parser.add_argument("--publish", help="a models folder to lay out as the publishers' repositories first")
    args = parser.parse_args(argv)

    if args.publish:
        publish(args.publish, args.root)
    publishers = Publishers(args.root, args.faults, max(1, args.page_size), args.log, args.content_tags)
    api = Server(("127.0.0.1", args.port), Handler, publishers, "api")
    content = Server(("127.0.0.1", args.content_port), Handler, publishers, "content")
    publishers.content_port = content.server_address[1]
    threading.Thread(target=content.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    return model_host.serve(api, "%d %d" % (api.server_address[1], publishers.content_port), args.port_file)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
