"""Runs voxlet-textprep over small inputs and checks each switch."""
import json
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]


def run(text, *args):
    done = subprocess.run([TOOL, *args], input=text.encode(), capture_output=True, check=False)
    return done.returncode, done.stdout.decode()


def check(condition, what):
    if not condition:
        print("FAILED:", what)
        sys.exit(1)


code, out = run("Hello\nWorld")
check(code == 0 and out == "Hello. World.\n\n1: Hello. World.\n", "plain text: " + repr(out))

code, out = run("Hello\nWorld", "--no-smart-punctuation")
check(out.startswith("Hello World\n"), "smart punctuation off: " + repr(out))

code, out = run("Caf\u00c3\u00a9 ok", "--no-mojibake-fix", "--json")
check(json.loads(out)["text"] == "Caf\u00c3\u00a9 ok.", "mojibake off: " + out)

code, out = run("See [site](https://x.org).", "--ignore-link-destinations", "--json")
data = json.loads(out)
check(data["path"] == "markdown" and data["text"] == "See site.", "link destinations: " + out)

code, out = run("<p>Hi</p>", "--json")
check(json.loads(out)["path"] == "html", "html path: " + out)
code, out = run("#+TITLE: T\n* A", "--json")
check(json.loads(out)["path"] == "org", "org path: " + out)
code, out = run("just words", "--json")
check(json.loads(out)["path"] == "fallback", "fallback path: " + out)

code, out = run("[BLANK_AUDIO] Thanks (Music)", "--transcript", "--json")
check(json.loads(out)["text"] == "Thanks", "transcript: " + out)

sentence = "many words " * 60
code, out = run(sentence, "--lang", "ko", "--json")
check(all(len(c) <= 120 for c in json.loads(out)["chunks"]), "korean chunk length: " + out)
code, out = run(sentence, "--lang", "en", "--json")
check(any(len(c) > 120 for c in json.loads(out)["chunks"]), "english chunk length: " + out)

with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as indexer:
    table = [-1] * 128
    for i, c in enumerate("<>/enHio. "):
        table[ord(c)] = i + 1
    json.dump(table, indexer)
code, out = run("Hi", "--encode", indexer.name, "--json")
encoded = json.loads(out)["encoded"]
check(encoded[0]["text"] == "<en>Hi.</en>" or encoded[0]["text"].startswith("<en>"), "encode text: " + out)
check(len(encoded[0]["ids"]) == len(encoded[0]["text"]), "encode ids: " + out)

code, out = run("x", "--encode", "/nonexistent.json")
check(code == 2, "missing indexer")
code, out = run("x", "--bogus")
check(code == 2, "unknown switch")
print("ok")
