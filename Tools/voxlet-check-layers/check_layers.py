#!/usr/bin/env python3
"""Fails when an include crosses a wall of the source tree.

The walls:
  - each library includes only itself and the libraries below it
    (Base < Concurrency, OrgCore < VoxletCore < Voxlet);
  - inside VoxletCore, Extensions/ and Platform/ are the ground floor: they
    include no other area of VoxletCore;
  - the core (Base, Concurrency, OrgCore, VoxletCore) never includes Qt;
  - a header inside a library's detail/ folder is included only by that
    library and its own tests;
  - a public header of the core (outside detail/) includes only the standard
    library, libfmt (the stand-in for <format>) and the project's headers, so
    no third-party type reaches a library's users.

Usage: check_layers.py SOURCE_ROOT   (the clone; prints every breach, exit 1)
"""
import pathlib
import re
import sys

BELOW = {
    "Base": set(),
    "Concurrency": {"Base"},
    "OrgCore": {"Base"},
    "VoxletCore": {"Base", "Concurrency", "OrgCore"},
    "Voxlet": {"Base", "Concurrency", "OrgCore", "VoxletCore"},
}
CORE = {"Base", "Concurrency", "OrgCore", "VoxletCore"}
GROUND_FLOOR = {"Extensions", "Platform"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT = re.compile(r"^(Q[A-Z]\w*|Qt\w+/.*|Q\w+\.h)$")
STANDARD = re.compile(r"^[a-z_]+$")
EXTENSIONS = {".cpp", ".hpp", ".h", ".cc"}


def owner(rel):
    """(top folder, library) of a path relative to the clone."""
    parts = rel.parts
    if len(parts) >= 2 and parts[0] in ("Sources", "Tests") and parts[1] in BELOW:
        return parts[0], parts[1]
    return parts[0], None


def check(root):
    breaches = []
    for top in ("Sources", "Tests", "Tools", "Benchmarks"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in EXTENSIONS or not path.is_file():
                continue
            rel = path.relative_to(root)
            folder, library = owner(rel)
            public_core_header = (
                folder == "Sources" and library in CORE and path.suffix in (".hpp", ".h")
                and "detail" not in rel.parts)
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                kind, name = match.groups()
                where = f"{rel}:{number}: {line.strip()}"
                target = name.split("/", 1)[0]
                if kind == '"' and target in BELOW and "/" in name:
                    if folder == "Sources" and target != library and target not in BELOW[library]:
                        breaches.append(f"{where}: {library} may not include {target}")
                    if (folder == "Sources" and library == "VoxletCore" and target == "VoxletCore"
                            and len(rel.parts) > 2 and rel.parts[2] in GROUND_FLOOR):
                        area = name.split("/")[1]
                        if name.count("/") >= 2 and area not in GROUND_FLOOR:
                            breaches.append(f"{where}: {rel.parts[2]} may not include {area}")
                    if "detail" in name.split("/") and library != target:
                        breaches.append(f"{where}: {target}'s detail/ headers are its own")
                if folder == "Sources" and library in CORE and kind == "<" and QT.match(name):
                    breaches.append(f"{where}: the core does not use Qt")
                if public_core_header and kind == "<" and not (STANDARD.match(name) or name.startswith("fmt/")):
                    breaches.append(f"{where}: a public header names a third-party library")
    return breaches


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    breaches = check(root)
    for breach in breaches:
        print(breach)
    print(f"layer check: {len(breaches)} breach(es)")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
