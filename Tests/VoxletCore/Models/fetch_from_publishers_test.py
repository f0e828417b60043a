#!/usr/bin/python3
"""fetch_from_publishers.py against publisher-shaped trees served by the
loopback model host: the catalogue's files land in the models folder's
layout with a manifest that describes them, a cut download resumes with a
byte range (also through a redirect to a storage host), and a file missing from a listing or from the publisher, a size
or a SHA-256 that differs from the listing, all stop the run loudly.

    fetch_from_publishers_test.py SOURCE_DIR
"""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("VOXLET_SOURCE_DIR", "."))
TOOL = os.path.join(SOURCE, "Tools/modelhost/fetch_from_publishers.py")
HOST = os.path.join(SOURCE, "Tools/modelhost/model_host.py")

WHISPER = ["tiny", "base", "small", "medium", "large-v2", "large-v3", "large-v3-turbo"]
VOICES = ["F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"]
ONNX = ["text_encoder.onnx", "duration_predictor.onnx", "vector_estimator.onnx", "vocoder.onnx", "tts.json",
        "unicode_indexer.json"]
PARAKEET = ["vocab.txt", "nemo128.onnx", "encoder-model.int8.onnx", "decoder_joint-model.int8.onnx"]

# publisher -> [(path in the publisher's repository, path in the models folder)]
LAYOUT = {
    "parakeet": [(name, "models/parakeet/" + name) for name in PARAKEET],
    "supertonic": [("onnx/" + name, "models/supertonic/onnx/" + name) for name in ONNX]
                  + [("voice_styles/%s.json" % v, "models/supertonic/voice_styles/%s.json" % v) for v in VOICES],
    "whisper": [("ggml-%s.bin" % s, "models/whisper/ggml-%s.bin" % s) for s in WHISPER],
}
CUT_FILE = "ggml-base.bin"
CUT_SIZE = 300000
CUT_AFTER = 70001


def content(publisher, remote):
    """A tiny stand-in for a model file; one whisper file is big enough to cut."""
    size = CUT_SIZE if remote == CUT_FILE else 1000 + len(publisher + remote) * 37
    seed = hashlib.sha256((publisher + "/" + remote).encode()).digest()
    return (seed * (size // len(seed) + 1))[:size]


def listing_entry(publisher, remote, data):
    entry = {"type": "file", "oid": hashlib.sha1(data).hexdigest(), "size": len(data), "path": remote}
    # Small text files sit in the repository itself; the rest are LFS objects,
    # whose listing carries their SHA-256.
    if not remote.endswith(".txt"):
        entry["lfs"] = {"oid": hashlib.sha256(data).hexdigest(), "size": len(data), "pointerSize": 134}
    return entry


class FetchFromPublishersTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="fetch-publishers-")
        cls.root = os.path.join(cls.work, "publishers")
        cls.listings = {}
        for publisher, files in LAYOUT.items():
            entries = [{"type": "directory", "oid": "0" * 40, "size": 0, "path": "onnx"}] \
                if publisher == "supertonic" else []
            for remote, _ in files:
                data = content(publisher, remote)
                path = os.path.join(cls.root, "repos", publisher, remote)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(data)
                entries.append(listing_entry(publisher, remote, data))
            # A file the catalogue does not use is listed and never fetched.
            entries.append({"type": "file", "oid": "1" * 40, "size": 12, "path": "README.md"})
            cls.listings[publisher] = entries
            cls.write_listing("good", publisher, entries)
        cls.faults = os.path.join(cls.work, "faults.json")
        cls.set_faults([])
        cls.log = os.path.join(cls.work, "requests.log")
        port_file = os.path.join(cls.work, "port")
        cls.host = subprocess.Popen([sys.executable, HOST, "--root", cls.root, "--port-file", port_file,
                                     "--log", cls.log, "--faults", cls.faults], stdout=subprocess.DEVNULL)
        for _ in range(400):
            text = ""
            if os.path.exists(port_file):
                with open(port_file) as f:
                    text = f.read().strip()
            if text:
                cls.port = int(text)
                break
            time.sleep(0.025)
        else:
            cls.host.kill()
            raise RuntimeError("the model host did not start")

    @classmethod
    def tearDownClass(cls):
        cls.host.terminate()
        cls.host.wait(timeout=10)
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def write_listing(cls, case, publisher, entries):
        path = os.path.join(cls.root, "api", case, publisher + ".json")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            json.dump(entries, f)

    @classmethod
    def set_faults(cls, rules):
        # The host counts a rule's uses until the file's text changes: a
        # serial number makes every test's rules new to it.
        cls.fault_serial = getattr(cls, "fault_serial", 0) + 1
        with open(cls.faults, "w") as f:
            json.dump({"serial": cls.fault_serial, "rules": rules}, f)

    def setUp(self):
        self.set_faults([])
        self.out = tempfile.mkdtemp(prefix="out-", dir=self.work)

    def run_tool(self, case="good", repos=None, extra=()):
        base = "http://127.0.0.1:%d/" % self.port
        command = [sys.executable, TOOL, self.out, *extra]
        for publisher in LAYOUT:
            command += ["--%s-url" % publisher, base + "repos/%s/" % (repos or {}).get(publisher, publisher),
                        "--%s-listing" % publisher, base + "api/%s/%s.json" % (case, publisher)]
        open(self.log, "w").close()
        return subprocess.run(command, capture_output=True, text=True, timeout=120)

    def requests(self):
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def file_gets(self):
        return [r for r in self.requests() if r["path"].startswith("repos/")]

    def expected(self):
        return {local: content(publisher, remote) for publisher, files in LAYOUT.items() for remote, local in files}

    def stored_files(self):
        found = {}
        for folder, _, names in os.walk(self.out):
            for name in names:
                full = os.path.join(folder, name)
                with open(full, "rb") as f:
                    found[os.path.relpath(full, self.out)] = f.read()
        return found

    def test_every_catalogue_file_lands_in_the_store_layout_with_a_matching_manifest(self):
        result = self.run_tool()
        self.assertEqual(result.returncode, 0, result.stderr)
        stored = self.stored_files()
        manifest = json.loads(stored.pop("manifest.json"))
        self.assertEqual(stored, self.expected())
        self.assertEqual(len(stored), 4 + 6 + 10 + 7)
        files = {e["Path"]: e for e in manifest if not e["IsDir"]}
        self.assertEqual(set(files), set(stored))
        for path, data in stored.items():
            self.assertEqual(files[path]["Size"], len(data), path)
            self.assertEqual(files[path]["Hashes"]["md5"], hashlib.md5(data).hexdigest(), path)
        folders = {e["Path"] for e in manifest if e["IsDir"]}
        self.assertIn("models/supertonic/voice_styles", folders)
        self.assertNotIn("README.md", [r["path"].rsplit("/", 1)[-1] for r in self.file_gets()])

        again = self.run_tool()
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(self.file_gets(), [], "files already in place are fetched again")
        self.assertEqual(self.stored_files().keys(), set(stored) | {"manifest.json"})

    def test_whisper_sizes_can_be_left_out_or_named(self):
        cases = [(["--whisper-sizes", "none"], []), (["--whisper-sizes", "tiny,base"], ["tiny", "base"])]
        for extra, sizes in cases:
            with self.subTest(extra=extra):
                self.out = tempfile.mkdtemp(prefix="out-", dir=self.work)
                result = self.run_tool(extra=extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                stored = self.stored_files()
                manifest = json.loads(stored.pop("manifest.json"))
                whisper = sorted(path for path in stored if path.startswith("models/whisper/"))
                self.assertEqual(whisper, sorted("models/whisper/ggml-%s.bin" % size for size in sizes))
                self.assertEqual(len(stored), 4 + 6 + 10 + len(sizes))
                listed = {e["Path"] for e in manifest if not e["IsDir"]}
                self.assertEqual(listed, set(stored))
                asked = {r["path"] for r in self.requests()}
                if not sizes:
                    self.assertFalse(any("whisper" in path for path in asked), asked)
        unknown = self.run_tool(extra=["--whisper-sizes", "huge"])
        self.assertEqual(unknown.returncode, 2)
        self.assertIn("unknown Whisper size huge", unknown.stderr)

    def test_a_cut_download_is_kept_and_the_next_run_asks_only_for_the_rest(self):
        cut_path = "repos/whisper/" + CUT_FILE
        self.set_faults([{"path": cut_path, "cutAfter": CUT_AFTER, "times": 1}])
        first = self.run_tool(extra=["--retries", "0"])
        self.assertEqual(first.returncode, 1)
        self.assertIn(CUT_FILE, first.stderr)
        self.assertIn("run again to resume", first.stderr)
        part = os.path.join(self.out, "models/whisper", CUT_FILE + ".part")
        self.assertEqual(os.path.getsize(part), CUT_AFTER)
        self.assertFalse(os.path.exists(os.path.join(self.out, "manifest.json")))

        second = self.run_tool()
        self.assertEqual(second.returncode, 0, second.stderr)
        gets = [r for r in self.file_gets() if r["path"] == cut_path]
        self.assertEqual([(g["headers"].get("range"), g["status"]) for g in gets], [("bytes=%d-" % CUT_AFTER, 206)])
        with open(os.path.join(self.out, "models/whisper", CUT_FILE), "rb") as f:
            self.assertEqual(f.read(), content("whisper", CUT_FILE))
        self.assertFalse(os.path.exists(part))

    def test_a_cut_within_one_run_is_retried_from_where_it_stopped(self):
        cut_path = "repos/whisper/" + CUT_FILE
        self.set_faults([{"path": cut_path, "cutAfter": CUT_AFTER, "times": 1}])
        result = self.run_tool()
        self.assertEqual(result.returncode, 0, result.stderr)
        gets = [r for r in self.file_gets() if r["path"] == cut_path]
        self.assertEqual([g["headers"].get("range") for g in gets], [None, "bytes=%d-" % CUT_AFTER])
        self.assertEqual(self.stored_files()["models/whisper/" + CUT_FILE], content("whisper", CUT_FILE))

    def test_a_download_redirected_to_another_address_resumes_there(self):
        # The publishers answer a large file's address with a redirect to a
        # storage host; the byte range must survive the redirect.
        cdn = os.path.join(self.root, "cdn", CUT_FILE)
        os.makedirs(os.path.dirname(cdn), exist_ok=True)
        shutil.copyfile(os.path.join(self.root, "repos", "whisper", CUT_FILE), cdn)
        self.set_faults([
            {"path": "repos/whisper/" + CUT_FILE, "status": 302,
             "headers": {"Location": "http://127.0.0.1:%d/cdn/%s" % (self.port, CUT_FILE)}},
            {"path": "cdn/" + CUT_FILE, "cutAfter": CUT_AFTER, "times": 1},
        ])
        result = self.run_tool()
        self.assertEqual(result.returncode, 0, result.stderr)
        gets = [(r["path"], r["headers"].get("range"), r["status"]) for r in self.requests() if CUT_FILE in r["path"]]
        self.assertEqual(gets, [("repos/whisper/" + CUT_FILE, None, 302), ("cdn/" + CUT_FILE, None, 200),
                                ("repos/whisper/" + CUT_FILE, "bytes=%d-" % CUT_AFTER, 302),
                                ("cdn/" + CUT_FILE, "bytes=%d-" % CUT_AFTER, 206)])
        self.assertEqual(self.stored_files()["models/whisper/" + CUT_FILE], content("whisper", CUT_FILE))

    def test_a_missing_file_or_a_differing_size_or_digest_stops_the_run_loudly(self):
        def without(publisher, remote):
            return [e for e in self.listings[publisher] if e["path"] != remote]

        def changed(publisher, remote, **fields):
            entries = json.loads(json.dumps(self.listings[publisher]))
            for e in entries:
                if e["path"] == remote:
                    for key, value in fields.items():
                        if key == "size":
                            e["size"] = value
                            if "lfs" in e:
                                e["lfs"]["size"] = value
                        else:
                            e["lfs"][key] = value
            return entries

        incomplete = os.path.join(self.root, "repos", "whisper-incomplete")
        if not os.path.isdir(incomplete):
            shutil.copytree(os.path.join(self.root, "repos", "whisper"), incomplete)
            os.unlink(os.path.join(incomplete, "ggml-medium.bin"))
        tiny = len(content("whisper", "ggml-tiny.bin"))
        cases = [
            # (case, publisher, its listing, publisher folders, the words the error must hold, a file never kept)
            ("unlisted", "supertonic", without("supertonic", "voice_styles/M5.json"), None,
             ["voice_styles/M5.json", "missing from the publisher's listing"], None),
            ("absent", "whisper", self.listings["whisper"], {"whisper": "whisper-incomplete"},
             ["ggml-medium.bin", "missing at the publisher"], "models/whisper/ggml-medium.bin"),
            ("longer", "whisper", changed("whisper", "ggml-tiny.bin", size=tiny + 1), None,
             ["ggml-tiny.bin", "listing says"], "models/whisper/ggml-tiny.bin"),
            ("shorter", "parakeet", changed("parakeet", "vocab.txt", size=5), None,
             ["vocab.txt", "listing says"], "models/parakeet/vocab.txt"),
            ("digest", "parakeet", changed("parakeet", "nemo128.onnx", oid="0" * 64), None,
             ["nemo128.onnx", "SHA-256"], "models/parakeet/nemo128.onnx"),
        ]
        for case, publisher, entries, repos, words, never in cases:
            with self.subTest(case=case):
                self.out = tempfile.mkdtemp(prefix="out-%s-" % case, dir=self.work)
                for other in LAYOUT:
                    self.write_listing(case, other, entries if other == publisher else self.listings[other])
                result = self.run_tool(case=case, repos=repos)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                for word in words:
                    self.assertIn(word, result.stderr)
                self.assertIn("error", result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.out, "manifest.json")))
                if never:
                    self.assertFalse(os.path.exists(os.path.join(self.out, never)))
                if case == "unlisted":
                    self.assertEqual(self.file_gets(), [], "files were fetched before every listing was checked")


if __name__ == "__main__":
    unittest.main(verbosity=2)
