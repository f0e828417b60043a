#!/usr/bin/python3
"""Builds the manifest.json of a folder of model files.

The manifest is a JSON array with one entry per file and per folder below
FOLDER, in path order:

    {"Path": "models/parakeet/vocab.txt", "Size": 93939,
     "Hashes": {"md5": "<32 lower-case hex digits>"}, "ID": "<the same digest>",
     "IsDir": false}

Folders get "Size" 0 and "IsDir" true and no digest. Links and the manifest
itself are left out. The file is written next to a temporary copy and moved
into place, so a reader never sees half of it.

    build_manifest.py FOLDER [--output FILE] [--no-id]
"""

import argparse
import hashlib
import json
import os
import sys
import tempfile

MANIFEST_NAME = "manifest.json"
CHUNK = 1 << 20

_digest_cache = {}


def file_md5(path):
    """MD5 of a file, cached by path, size and modification time."""
    st = os.stat(path)
    key = (path, st.st_size, st.st_mtime_ns)
    cached = _digest_cache.get(key)
    if cached is not None:
        return cached
    digest = hashlib.md5()
    with open(path, "rb") as f:
        while True:
            chunk = f.read(CHUNK)
            if not chunk:
                break
            digest.update(chunk)
    value = digest.hexdigest()
    _digest_cache[key] = value
    return value


def manifest_entries(root, with_id=True):
    """The entries of every file and folder below root, sorted by path."""
    entries = []
    root = os.path.abspath(root)
    for folder, dirs, files in os.walk(root, followlinks=False):
        dirs.sort()
        relative_folder = os.path.relpath(folder, root)
        for name in dirs:
            full = os.path.join(folder, name)
            if os.path.islink(full):
                continue
            path = name if relative_folder == "." else relative_folder + "/" + name
            entries.append({"Path": path.replace(os.sep, "/"), "Size": 0, "IsDir": True})
        for name in sorted(files):
            full = os.path.join(folder, name)
            if os.path.islink(full) or not os.path.isfile(full):
                continue
            if relative_folder == "." and name == MANIFEST_NAME:
                continue
            path = (name if relative_folder == "." else relative_folder + "/" + name).replace(os.sep, "/")
            digest = file_md5(full)
            entry = {"Path": path, "Size": os.path.getsize(full), "Hashes": {"md5": digest}}
            if with_id:
                entry["ID"] = digest
            entry["IsDir"] = False
            entries.append(entry)
    entries.sort(key=lambda e: e["Path"])
    return entries


def write_atomically(path, text):
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix=".manifest-", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", help="folder that holds the models/ tree")
    parser.add_argument("--output", help="where to write the manifest (default FOLDER/manifest.json)")
    parser.add_argument("--no-id", action="store_true", help="leave out the ID members")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.folder):
        parser.error("not a folder: " + args.folder)
    entries = manifest_entries(args.folder, with_id=not args.no_id)
    output = args.output or os.path.join(args.folder, MANIFEST_NAME)
    write_atomically(output, json.dumps(entries, indent=1) + "\n")
    print("%s: %d entries" % (output, len(entries)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
