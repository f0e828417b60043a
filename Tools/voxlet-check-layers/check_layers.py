#!/usr/bin/env python3
"""Fails when an include crosses a wall of the source tree.

The walls:
  - each library includes only itself and the libraries below it
    (Base < Concurrency, OrgCore < VoxletCore < Voxlet);
  - inside VoxletCore the areas stand in floors, and an area includes only
    areas on the floors below its own:
        Extensions, Platform, Onnx      (the ground floor)
        Foundation
        Models, Audio, Text
        Recognition, Synthesis
        Session
    (the areas of the ground floor may use each other);
  - inside the program (Voxlet), Logic/ (reducers and client interfaces) and
    Desktop/ (the X11, AT-SPI, clipboard and D-Bus services) include neither
    each other; UI/ may include both; App/ (the composition root and the live
    bindings) stands on top. Desktop/ stands in floors of its own: the
    vocabulary every session shares at its top folder (key codes, posting,
    the pasteboard interface) below one room per kind of session (X11/,
    Wayland/), which include neither each other, both below the routes room
    (Routes/: the probe, the route table and the assembly), that below App/;
    App/ reaches the Desktop's vocabulary and the routes room, never a
    session's room. Inside Logic/, Composable/ (the store layer)
    includes no other Logic folder and Dependencies/ (the shared keys) only
    Composable/; a client or key (<Name>Client.hpp, <Name>Key.hpp) in a
    feature's folder is that feature's alone, so another Logic folder that
    needs it means it belongs in Dependencies/;
  - no include circle between the areas of one library (VoxletCore's areas,
    OrgCore's Tree/Parser/Renderer, the program's Logic/<folder>, Desktop, UI
    and App);
  - a header inside a detail/ folder is included only by its own library and
    that library's tests; in VoxletCore and the program only by its own area,
    except that the detail/ headers of VoxletCore's ground floor are the core's
    private glue to its dependencies, for every area of the core;
  - a test header (<Name>Testing.hpp: what only tests reach of a type) is
    included by tests and benchmarks, and in Sources/ only by its own
    type's files (<Name>.cpp, <Name>Testing.cpp);
  - the core (Base, Concurrency, OrgCore, VoxletCore) never includes Qt;
  - a public header of the core (outside detail/) includes only the standard
    library, libfmt (the stand-in for <format>) and the project's headers, so
    no third-party type reaches a library's users.

Usage: check_layers.py SOURCE_ROOT   (the clone; prints every breach, exit 1)
"""
import collections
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
CORE_FLOORS = {
    "Extensions": 0, "Platform": 0, "Onnx": 0,
    "Foundation": 1,
    "Models": 2, "Audio": 2, "Text": 2,
    "Recognition": 3, "Synthesis": 3,
    "Session": 4,
}
GROUND_FLOOR = {area for area, floor in CORE_FLOORS.items() if floor == 0}
# What each of the program's folders may include besides itself.
PROGRAM_MAY_USE = {
    "Logic": {"Logic"},
    "Desktop": set(),
    "UI": {"Logic", "Desktop"},
    "App": {"Logic", "Desktop", "UI"},
}
# The libraries whose areas keep their detail/ headers to themselves (in OrgCore
# the renderer shares the tree's and the parser's internals: one library-wide
# detail/).
AREA_DETAIL = {"VoxletCore", "Voxlet"}
LOGIC_BASE = {"Composable": set(), "Dependencies": {"Composable"}}
# Desktop/'s floors: the shared vocabulary (no room) below the session rooms,
# those below the routes room.
SESSION_ROOMS = {"X11", "Wayland"}
ROUTES_ROOM = "Routes"
DESKTOP_FLOOR = {None: 0, "X11": 1, "Wayland": 1, ROUTES_ROOM: 2}
CLIENT_HEADER = re.compile(r"(Client|Key)\.hpp$")
TEST_HEADER = re.compile(r"^(\w+)Testing\.hpp$")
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


def area_of(library, parts):
    """The area of a path's parts below its library folder, or None for a file
    that sits in the library folder itself (Export.hpp)."""
    if len(parts) < 2:
        return None
    if library == "Voxlet" and parts[0] == "Logic":
        return "Logic/" + parts[1] if len(parts) >= 3 else None
    return parts[0]


def room_of(parts):
    """The room (X11, Wayland, Routes) of a path's parts below Voxlet/Desktop, or None."""
    rooms = SESSION_ROOMS | {ROUTES_ROOM}
    return parts[1] if len(parts) >= 3 and parts[0] == "Desktop" and parts[1] in rooms else None


def area_breach(library, source, target, source_path=(), target_path=()):
    """Why `source` may not include `target` (two areas of one library), or None.
    The paths are the parts below the library folder, for the rules inside an area."""
    if library == "VoxletCore":
        if source not in CORE_FLOORS or target not in CORE_FLOORS:
            return None
        if CORE_FLOORS[target] < CORE_FLOORS[source]:
            return None
        if CORE_FLOORS[source] == 0 and CORE_FLOORS[target] == 0:
            return None
        return f"{source} may not include {target}"
    if library == "Voxlet":
        source_top, target_top = source.split("/")[0], target.split("/")[0]
        if source_top != target_top:
            if target_top in PROGRAM_MAY_USE.get(source_top, {target_top}):
                return None
            return f"{source_top} may not include {target_top}"
        if source_top == "Desktop":
            source_room, target_room = room_of(source_path), room_of(target_path)
            if source_room != target_room and DESKTOP_FLOOR[target_room] >= DESKTOP_FLOOR[source_room]:
                return (f"Desktop/{source_room or '(shared)'} may not include "
                        f"Desktop/{target_room or '(shared)'}")
        if source_top == "Logic":
            source_folder, target_folder = source.split("/")[1], target.split("/")[1]
            if source_folder in LOGIC_BASE and target_folder not in LOGIC_BASE[source_folder]:
                return f"{source} may not include {target}"
    return None


def feature_client(library, area, name):
    """Whether `name` in `area` is a client or key kept to one feature's folder."""
    return (library == "Voxlet" and area.startswith("Logic/") and area.split("/")[1] not in LOGIC_BASE
            and CLIENT_HEADER.search(name) is not None)


def circles(edges):
    """The include circles of a graph {area: {area: first include}}: every
    strongly connected set of more than one area, each as a sorted list.
    Tarjan's algorithm, iterative, so a long chain costs no stack."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for root in sorted(edges):
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, {}))))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, {})))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.append(member)
                    if member == node:
                        break
                if len(members) > 1:
                    found.append(sorted(members))
    return found


def check(root):
    breaches = []
    # library -> source area -> target area -> the first include that makes the edge
    graph = collections.defaultdict(lambda: collections.defaultdict(dict))
    for top in ("Sources", "Tests", "Tools", "Benchmarks"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in EXTENSIONS or not path.is_file():
                continue
            rel = path.relative_to(root)
            folder, library = owner(rel)
            in_sources = folder == "Sources" and library is not None
            source_area = area_of(library, rel.parts[2:]) if in_sources else None
            public_core_header = (
                in_sources and library in CORE and path.suffix in (".hpp", ".h") and "detail" not in rel.parts)
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                kind, name = match.groups()
                where = f"{rel}:{number}: {line.strip()}"
                parts = name.split("/")
                target = parts[0]
                if kind == '"' and target in BELOW and len(parts) > 1:
                    target_area = area_of(target, parts[1:])
                    if in_sources and target != library and target not in BELOW[library]:
                        breaches.append(f"{where}: {library} may not include {target}")
                    if (in_sources and library == "Voxlet" and target == library and source_area == target_area == "Desktop"):
                        why = area_breach(library, source_area, target_area, rel.parts[2:], tuple(parts[1:]))
                        if why:
                            breaches.append(f"{where}: {why}")
                    if (in_sources and library == "Voxlet" and target == library and source_area == "App"
                            and target_area == "Desktop" and room_of(tuple(parts[1:])) in SESSION_ROOMS):
                        breaches.append(f"{where}: App reaches Desktop/{room_of(tuple(parts[1:]))} through "
                                        "Desktop/Routes only")
                    if in_sources and target == library and source_area and target_area and source_area != target_area:
                        graph[library][source_area].setdefault(target_area, where)
                        why = area_breach(library, source_area, target_area)
                        if why:
                            breaches.append(f"{where}: {why}")
                        if source_area.startswith("Logic/") and feature_client(library, target_area, parts[-1]):
                            breaches.append(f"{where}: {target_area} shares its own client: "
                                            "a client two features use lives in Logic/Dependencies/")
                    if "detail" in parts:
                        if library != target:
                            breaches.append(f"{where}: {target}'s detail/ headers are its own")
                        elif (in_sources and library in AREA_DETAIL and source_area != target_area
                              and not (library == "VoxletCore" and target_area in GROUND_FLOOR)):
                            breaches.append(f"{where}: {target_area}'s detail/ headers are its own")
                testing = TEST_HEADER.match(parts[-1])
                if (kind == '"' and testing and in_sources
                        and not re.match(re.escape(testing.group(1)) + r"(Testing)?(\+\w+)?\.cpp$", rel.name)):
                    breaches.append(f"{where}: a test header is for tests and benchmarks")
                if in_sources and library in CORE and kind == "<" and QT.match(name):
                    breaches.append(f"{where}: the core does not use Qt")
                if public_core_header and kind == "<" and not (STANDARD.match(name) or name.startswith("fmt/")):
                    breaches.append(f"{where}: a public header names a third-party library")
    for library in sorted(graph):
        edges = graph[library]
        for members in circles(edges):
            inside = set(members)
            links = [edges[a][b] for a in members for b in sorted(edges[a]) if b in inside]
            breaches.append(f"{library}: an include circle between {', '.join(members)}: " + " | ".join(links))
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
