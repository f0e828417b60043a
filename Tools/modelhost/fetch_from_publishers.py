#!/usr/bin/python3
"""Downloads every model file Voxlet's catalogue names from the models' own
publishers, lays them out as Voxlet's models folder expects, and writes the
manifest, so the folder can be served as Voxlet's model host.

    fetch_from_publishers.py DIR [--<publisher>-url URL] [--<publisher>-listing URL]
                             [--whisper-sizes tiny,base,...|none] [--retries N] [--timeout SECONDS]

The publishers (all public Hugging Face model repositories):

    parakeet    istupakov/parakeet-tdt-0.6b-v3-onnx  (ONNX int8 export of
                NVIDIA's Parakeet TDT 0.6B v3; CC-BY-4.0)
    supertonic  Supertone/supertonic-3  (ONNX release and voice styles;
                OpenRAIL-M, read the model card's licence before use)
    whisper     ggerganov/whisper.cpp  (ggml conversions of OpenAI's Whisper; MIT)

For each publisher, --<publisher>-url is the address its files are fetched
below (default https://huggingface.co/<repo>/resolve/main/) and
--<publisher>-listing the address of its file listing, a JSON array of
{"type": "file", "path": ..., "size": n, "lfs": {"oid": <sha256>, "size": n}}
entries as the Hub's tree API answers (default
https://huggingface.co/api/models/<repo>/tree/main?recursive=true; a "Link:
<...>; rel="next"" header is followed).

--whisper-sizes names the Whisper sizes to take (all seven by default; "none"
takes no Whisper file and reads no Whisper listing). The manifest lists only
what was taken.

Every file must be in its publisher's listing, and arrive with exactly the
listed size (Content-Length, and the bytes written); a listed SHA-256 is
checked too. Anything else stops the run with exit status 1 and a message
naming the file. A file is written to "<name>.part" and renamed when
complete; a later run (or a retry within this one) asks only for the missing
bytes with an HTTP Range. Files already in place with the listed size are
kept. The manifest (DIR/manifest.json, build_manifest.py) is written only
when every file is in place.
"""

import argparse
import hashlib
import http.client
import json
import os
import re
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build_manifest  # noqa: E402

HUB = "https://huggingface.co/"
CHUNK = 1 << 20
USER_AGENT = "voxlet-fetch-from-publishers/1"

WHISPER_SIZES = ["tiny", "base", "small", "medium", "large-v2", "large-v3", "large-v3-turbo"]
VOICES = ["F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"]
SUPERTONIC_ONNX = ["text_encoder.onnx", "duration_predictor.onnx", "vector_estimator.onnx", "vocoder.onnx",
                   "tts.json", "unicode_indexer.json"]
PARAKEET_FILES = ["vocab.txt", "nemo128.onnx", "encoder-model.int8.onnx", "decoder_joint-model.int8.onnx"]

# Each publisher's repository and its files: path in the repository -> path
# below the models folder (the catalogue's own paths).
PUBLISHERS = [
    ("parakeet", "istupakov/parakeet-tdt-0.6b-v3-onnx",
     [(name, "models/parakeet/" + name) for name in PARAKEET_FILES]),
    ("supertonic", "Supertone/supertonic-3",
     [("onnx/" + name, "models/supertonic/onnx/" + name) for name in SUPERTONIC_ONNX]
     + [("voice_styles/%s.json" % voice, "models/supertonic/voice_styles/%s.json" % voice) for voice in VOICES]),
    ("whisper", "ggerganov/whisper.cpp",
     [("ggml-%s.bin" % size, "models/whisper/ggml-%s.bin" % size) for size in WHISPER_SIZES]),
]


class FetchError(Exception):
    pass


class Transient(Exception):
    """A transfer that broke off: worth another ranged request."""


def request(url, timeout, headers=None):
    req = urllib.request.Request(url, headers={"User-Agent": USER_AGENT, **(headers or {})})
    return urllib.request.urlopen(req, timeout=timeout)


def next_link(header):
    for part in (header or "").split(","):
        match = re.match(r'\s*<([^>]*)>\s*;(.*)', part)
        if match and re.search(r'rel="?next"?', match.group(2)):
            return match.group(1)
    return None


def read_listing(name, url, timeout):
    """{path: (size, sha256 or None)} of a publisher's files."""
    listed = {}
    seen = set()
    while url and url not in seen:
        seen.add(url)
        try:
            with request(url, timeout) as response:
                body = response.read()
                following = next_link(response.headers.get("Link"))
        except (urllib.error.URLError, OSError) as error:
            raise FetchError("%s: cannot read the file listing %s: %s" % (name, url, error))
        try:
            entries = json.loads(body)
        except ValueError:
            raise FetchError("%s: the file listing %s is not JSON" % (name, url))
        if not isinstance(entries, list):
            raise FetchError("%s: the file listing %s is not a list of files" % (name, url))
        for entry in entries:
            if not isinstance(entry, dict) or entry.get("type") != "file":
                continue
            path, size = entry.get("path"), entry.get("size")
            lfs = entry.get("lfs") if isinstance(entry.get("lfs"), dict) else {}
            if isinstance(lfs.get("size"), int):
                size = lfs["size"]
            if not isinstance(path, str) or not isinstance(size, int) or isinstance(size, bool) or size < 0:
                continue
            digest = lfs.get("oid")
            if not (isinstance(digest, str) and re.fullmatch(r"[0-9a-f]{64}", digest)):
                digest = None
            listed[path] = (size, digest)
        url = urllib.parse.urljoin(url, following) if following else None
    return listed


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(CHUNK), b""):
            digest.update(chunk)
    return digest.hexdigest()


def transfer(url, part, size, timeout, label):
    """Appends the bytes .part lacks; raises Transient when the transfer breaks."""
    have = os.path.getsize(part) if os.path.exists(part) else 0
    if have > size:
        os.unlink(part)
        have = 0
    if have == size:
        return
    headers = {"Range": "bytes=%d-" % have} if have else {}
    try:
        response = request(url, timeout, headers)
    except urllib.error.HTTPError as error:
        if error.code == 404:
            raise FetchError("%s: missing at the publisher (HTTP 404 from %s)" % (label, url))
        if error.code == 416:
            # The publisher's file is no longer than what we hold: start over.
            os.unlink(part)
            raise Transient("HTTP 416 to a resumed request")
        if error.code >= 500 or error.code == 429:
            raise Transient("HTTP %d" % error.code)
        raise FetchError("%s: HTTP %d from %s" % (label, error.code, url))
    except (OSError, http.client.HTTPException) as error:
        raise Transient(str(error))
    with response:
        offset = 0
        if response.status == 206:
            match = re.fullmatch(r"bytes (\d+)-(\d+)/(\d+|\*)", (response.headers.get("Content-Range") or "").strip())
            if not match or int(match.group(1)) != have:
                raise FetchError("%s: the publisher answered a resumed request with the range %r"
                                 % (label, response.headers.get("Content-Range")))
            if match.group(3) != "*" and int(match.group(3)) != size:
                raise FetchError("%s: the publisher's file is %s bytes, its listing says %d"
                                 % (label, match.group(3), size))
            offset = have
        elif response.status != 200:
            raise FetchError("%s: HTTP %d from %s" % (label, response.status, url))
        length = response.headers.get("Content-Length")
        if length is not None and length.strip().isdigit() and int(length) != size - offset:
            raise FetchError("%s: the publisher sends %d bytes from offset %d, its listing says the file is %d"
                             % (label, int(length), offset, size))
        with open(part, "r+b" if offset else "wb") as f:
            f.seek(offset)
            f.truncate()
            written = offset
            while True:
                try:
                    chunk = response.read(CHUNK)
                except (OSError, http.client.HTTPException) as error:
                    raise Transient("the transfer broke off after %d bytes: %s" % (written, error))
                if not chunk:
                    break
                written += len(chunk)
                if written > size:
                    raise FetchError("%s: the publisher sends more than the listed %d bytes" % (label, size))
                f.write(chunk)
    if written < size:
        raise Transient("the transfer ended after %d of %d bytes" % (written, size))


def fetch(url, target, size, digest, retries, timeout, label):
    if os.path.isfile(target) and os.path.getsize(target) == size:
        print("kept %s (%d bytes)" % (label, size), flush=True)
        return
    os.makedirs(os.path.dirname(target), exist_ok=True)
    part = target + ".part"
    attempt = 0
    while True:
        try:
            transfer(url, part, size, timeout, label)
            break
        except Transient as error:
            attempt += 1
            have = os.path.getsize(part) if os.path.exists(part) else 0
            if attempt > retries:
                raise FetchError("%s: %s; %d of %d bytes are kept in %s, run again to resume"
                                 % (label, error, have, size, part))
            print("%s: %s; resuming from byte %d" % (label, error, have), file=sys.stderr, flush=True)
            time.sleep(min(2 ** attempt, 30) * 0.1)
    if digest is not None and sha256_of(part) != digest:
        os.unlink(part)
        raise FetchError("%s: the SHA-256 differs from the publisher's listing; the download was removed" % label)
    os.replace(part, target)
    print("fetched %s (%d bytes)" % (label, size), flush=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", help="the folder to fill (it becomes the model host's root)")
    for name, repo, _ in PUBLISHERS:
        parser.add_argument("--%s-url" % name, default=HUB + repo + "/resolve/main/",
                            help="where %s's files are (default %%(default)s)" % name)
        parser.add_argument("--%s-listing" % name, default=HUB + "api/models/" + repo + "/tree/main?recursive=true",
                            help="%s's file listing (default %%(default)s)" % name)
    parser.add_argument("--whisper-sizes", default=",".join(WHISPER_SIZES),
                        help="the Whisper sizes to fetch, comma-separated, or none (default: all, %(default)s)")
    parser.add_argument("--retries", type=int, default=3, help="resumed requests per file after a break (default 3)")
    parser.add_argument("--timeout", type=float, default=60, help="seconds without data before a request fails")
    args = parser.parse_args(argv)
    sizes = [size for size in args.whisper_sizes.split(",") if size and size != "none"]
    unknown = [size for size in sizes if size not in WHISPER_SIZES]
    if unknown:
        parser.error("unknown Whisper size %s (the sizes: %s)" % (", ".join(unknown), ", ".join(WHISPER_SIZES)))
    # Sizes left out are neither listed nor fetched: a mirror without them
    # serves the rest, and Voxlet offers only what its manifest lists.
    wanted = {"models/whisper/ggml-%s.bin" % size for size in sizes}

    root = os.path.abspath(args.folder)
    os.makedirs(root, exist_ok=True)
    try:
        # Every listing first, so a missing or renamed file stops the run before
        # gigabytes are fetched.
        plan = []
        for name, repo, files in PUBLISHERS:
            if name == "whisper":
                files = [(remote, local) for remote, local in files if local in wanted]
                if not files:
                    continue
            base = getattr(args, "%s_url" % name)
            if not base.endswith("/"):
                base += "/"
            listed = read_listing(name, getattr(args, "%s_listing" % name), args.timeout)
            for remote, local in files:
                if remote not in listed:
                    raise FetchError("%s: %s is missing from the publisher's listing (%s)" % (name, remote, repo))
                size, digest = listed[remote]
                plan.append((base + urllib.parse.quote(remote), os.path.join(root, local), size, digest,
                             "%s %s" % (name, remote)))
        for url, target, size, digest, label in plan:
            fetch(url, target, size, digest, max(args.retries, 0), args.timeout, label)
    except FetchError as error:
        print("fetch_from_publishers: error: %s" % error, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("fetch_from_publishers: interrupted; the partial download is kept, run again to resume",
              file=sys.stderr)
        return 130
    entries = build_manifest.manifest_entries(root)
    output = os.path.join(root, build_manifest.MANIFEST_NAME)
    build_manifest.write_atomically(output, json.dumps(entries, indent=1) + "\n")
    print("%s: %d entries" % (output, len(entries)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
