#!/usr/bin/env python3
"""Compares two org-parse programs on the same inputs: every file of the
repository's Org fuzz corpora, every .org file of the repository, the bench
document respelled with other scalars, and random Org-ish texts. Prints each
input whose output (standard output, exit status, standard error but the source
line a refusal names) differs,
and exits 1 when any does.

  Benchmarks/OrgParser/compare-builds.py OLD/org-parse NEW/org-parse [--random N] [--seed S]
"""
import argparse
import os
import random
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORPORA = ["Tests/OrgCore/Fuzz/corpus", "Tests/OrgCore/RendererFuzz/corpus", "Tests/VoxletCore/Text/Fuzz/corpus"]

WORDS = ["the", "and", "notes", "span", "a", "b", "x", "call_f(1)", "src_py{1}", "src_sh[:x]{y}", "https://e.org/p",
         "mailto:a@b", "file:x.org", "\\alpha", "\\alpha{}", "\\\\", "$x_2$", "$$a$$", "\\(b\\)", "x^2", "y_{3}", "a_b",
         "<2024-01-02 Tue>", "[2024-01-02 Tue 10:00]", "<2024-01-02 Tue 10:00-11:00 +1w>", "<%%(diary)>",
         "[[a]]", "[[https://e.org][desc *b*]]", "[[file:x.org::*h]]", "[fn:1]", "[fn::inline *x*]", "[fn:l: def]",
         "[1/3]", "[50%]", "[cite:@k]", "[cite/s:pre @a suf; @b]", "{{{m(a,b)}}}", "@@html:<b>@@", "<<t>>", "<<<radio>>>",
         "radio", "<https://x.y/z>", "*b*", "/i/", "_u_", "+s+", "=v=", "~c~", "*", "/", "_", "+", "=", "~", "[", "]", "<",
         ">", "{", "}", "(", ")", ":", ";", "@", "$", "\\", "^", "é", "日本", "Σσ", "\U0001F642", "\t", "  ", "--", "...",
         "C", "S", "Call", "src_", "call_", "ab:cd", "abcdefghij:x", "b:", "w:x"]
LINES = ["* ", "** TODO ", "*** [#A] ", "- ", "+ ", "1. ", "2) ", "- [ ] ", "- tag :: ", "| ", "|---+---|", "#+BEGIN_SRC py",
         "#+END_SRC", "#+begin_quote", "#+end_quote", "#+begin_example", "#+end_example", "#+begin_verse", "#+end_verse",
         ":PROPERTIES:", ":ID: x", ":END:", ":DRAWER:", "#+NAME: n", "#+CAPTION: c", "#+TITLE: t", "#+TODO: A | B",
         "#+LINK: ab https://e.org/%s", "# comment", ": fixed", "-----", "CLOCK: [2024-01-02 Tue 10:00]",
         "SCHEDULED: <2024-01-02 Tue>", "\\begin{eq}", "\\end{eq}", "[fn:1] def", "#+TBLFM: $1=2", "", "", "   "]


def random_text(rng):
    out = []
    for _ in range(rng.randint(1, 30)):
        line = rng.choice(LINES) if rng.random() < 0.5 else ""
        line = " " * rng.choice([0, 0, 0, 1, 2, 4]) + line
        for _ in range(rng.randint(0, 14)):
            w = rng.choice(WORDS)
            if rng.random() < 0.3:
                w = w[: rng.randint(0, len(w))]
            line += w + rng.choice([" ", " ", "", "\t", ",", "."])
        out.append(line)
    text = "\n".join(out)
    if rng.random() < 0.5:
        text += "\n"
    data = text.encode("utf-8")
    if rng.random() < 0.05 and data:
        at = rng.randrange(len(data))
        data = data[:at] + bytes([rng.choice([0x80, 0xC3, 0xE2, 0xF0, 0xFF])]) + data[at:]
    return data


def fixed_inputs():
    for corpus in CORPORA:
        folder = os.path.join(ROOT, corpus)
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                with open(os.path.join(folder, name), "rb") as f:
                    yield corpus + "/" + name, f.read()
    for base, dirs, files in os.walk(ROOT):
        dirs[:] = [d for d in dirs if d not in (".git", "build") and not d.startswith("build")]
        for name in sorted(files):
            if name.endswith(".org"):
                path = os.path.join(base, name)
                with open(path, "rb") as f:
                    yield os.path.relpath(path, ROOT), f.read()


def respellings(document):
    yield "bench", document
    for label, word, other in [("latin1", b" the ", " th\u00e9 "), ("cjk", b" and ", " \u65e5 "),
                               ("emoji", b" the ", " \U0001F642 "), ("illformed", b" and ", b" \xff ")]:
        yield "bench-" + label, document.replace(word, other if isinstance(other, bytes) else other.encode())


def run(program, data):
    with tempfile.NamedTemporaryFile(suffix=".org") as f:
        f.write(data)
        f.flush()
        r = subprocess.run([program, f.name], capture_output=True, timeout=120)
    # A refusal names the source line that raised it, which moves with edits.
    return r.returncode, r.stdout, re.sub(rb" \[OrgCore/[^\]]*:[0-9]+\]", b"", r.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--random", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=44)
    parser.add_argument("--bench", help="the bench document (org-bench-doc's output), respelled too")
    args = parser.parse_args()
    inputs = list(fixed_inputs())
    if args.bench:
        with open(args.bench, "rb") as f:
            inputs += list(respellings(f.read()))
    rng = random.Random(args.seed)
    inputs += [("random-%d" % i, random_text(rng)) for i in range(args.random)]
    differing = 0
    for name, data in inputs:
        if run(args.old, data) != run(args.new, data):
            differing += 1
            print("DIFFERS:", name)
            if name.startswith("random"):
                sys.stdout.write(repr(data) + "\n")
    print("%d inputs, %d differ" % (len(inputs), differing))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
