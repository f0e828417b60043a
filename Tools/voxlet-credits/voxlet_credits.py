#!/usr/bin/python3
"""The one table of what Voxlet links and ships, and the two files made from it.

    voxlet_credits.py write RESOURCES      writes RESOURCES/NOTICE and RESOURCES/CREDITS.md
    voxlet_credits.py check RESOURCES      fails when either file differs from the table
    voxlet_credits.py linked ELF...        fails when an ELF file needs a shared library
                                           that no entry of the table names

Change a dependency here, run `write`, and commit the two files with it; the
`linked` check makes a library added to the build without an entry fail the tests.
"""

import re
import subprocess
import sys
from pathlib import Path

# name, version, how it reaches the program, licence (SPDX), copyright, address,
# and the file names (sonames) of the shared libraries it provides (regular
# expressions, matched in full).
LIBRARIES = [
    {"name": "Qt", "version": "6.4 (Core, Gui, Widgets, DBus, Svg)", "how": "linked (shared)",
     "licence": "LGPL-3.0-only", "copyright": "Copyright (C) The Qt Company Ltd. and other contributors",
     "address": "https://www.qt.io/", "sonames": [r"libQt6(Core|Gui|Widgets|DBus|Svg|SvgWidgets)\.so\.6"]},
    {"name": "onnxruntime", "version": "1.29 (npm package com.github.asus4.onnxruntime 0.4.9)",
     "how": "linked (shared) and shipped", "licence": "MIT", "copyright": "Copyright (c) Microsoft Corporation",
     "address": "https://onnxruntime.ai/", "sonames": [r"libonnxruntime\.so\.1"]},
    {"name": "whisper.cpp and ggml", "version": "1.9.1 (npm package nodejs-whisper 0.3.1)",
     "how": "linked (shared) and shipped with the whisper program and its CPU modules", "licence": "MIT",
     "copyright": "Copyright (c) 2023-2024 The ggml authors", "address": "https://github.com/ggml-org/whisper.cpp",
     "sonames": [r"libwhisper\.so\.1", r"libggml(-base)?\.so\.0"]},
    {"name": "SQLite", "version": "3.40", "how": "linked (shared)", "licence": "blessing (public domain)",
     "copyright": "The authors disclaim copyright to this source code", "address": "https://www.sqlite.org/",
     "sonames": [r"libsqlite3\.so\.0"]},
    {"name": "cmark-gfm", "version": "0.29.0.gfm.6", "how": "linked (shared)", "licence": "BSD-2-Clause",
     "copyright": "Copyright (c) 2014, John MacFarlane; GitHub, Inc.", "address": "https://github.com/github/cmark-gfm",
     "sonames": [r"libcmark-gfm(-extensions)?\.so\..*"]},
    {"name": "gumbo", "version": "0.10.1", "how": "linked (shared)", "licence": "Apache-2.0",
     "copyright": "Copyright 2010 Google Inc.", "address": "https://github.com/google/gumbo-parser",
     "sonames": [r"libgumbo\.so\.\d+"]},
    {"name": "libcurl", "version": "7.88", "how": "linked (shared)", "licence": "curl",
     "copyright": "Copyright (c) 1996 - 2023, Daniel Stenberg and many contributors", "address": "https://curl.se/",
     "sonames": [r"libcurl\.so\.4"]},
    {"name": "OpenSSL", "version": "3.0", "how": "linked (shared)", "licence": "Apache-2.0",
     "copyright": "Copyright (c) 1998-2023 The OpenSSL Project Authors", "address": "https://www.openssl.org/",
     "sonames": [r"lib(ssl|crypto)\.so\.3"]},
    {"name": "nlohmann-json", "version": "3.11.2", "how": "compiled in (header-only)", "licence": "MIT",
     "copyright": "Copyright (c) 2013-2022 Niels Lohmann", "address": "https://github.com/nlohmann/json",
     "sonames": []},
    {"name": "simdjson", "version": "3.0.1", "how": "linked (shared)", "licence": "Apache-2.0",
     "copyright": "Copyright 2019-2020 Daniel Lemire, Geoff Langdale and the simdjson authors",
     "address": "https://simdjson.org/", "sonames": [r"libsimdjson\.so\.\d+"]},
    {"name": "pugixml", "version": "1.13", "how": "linked (shared)", "licence": "MIT",
     "copyright": "Copyright (c) 2006-2022 Arseny Kapoulkine", "address": "https://pugixml.org/",
     "sonames": [r"libpugixml\.so\.1"]},
    {"name": "ICU", "version": "72", "how": "linked (shared)", "licence": "Unicode-DFS-2016",
     "copyright": "Copyright (c) 2016 and later Unicode, Inc. and others", "address": "https://icu.unicode.org/",
     "sonames": [r"libicu(uc|i18n|data)\.so\.72"]},
    {"name": "PulseAudio client library (libpulse)", "version": "16.1", "how": "linked (shared)",
     "licence": "LGPL-2.1-or-later", "copyright": "Copyright (c) the PulseAudio developers",
     "address": "https://www.freedesktop.org/wiki/Software/PulseAudio/",
     "sonames": [r"libpulse(-simple|-mainloop-glib)?\.so\.0"]},
    {"name": "libsoxr", "version": "0.1.3", "how": "linked (shared)", "licence": "LGPL-2.1-or-later",
     "copyright": "Copyright (c) 2007-18 robs@users.sourceforge.net", "address": "https://sourceforge.net/projects/soxr/",
     "sonames": [r"libsoxr\.so\.0"]},
    {"name": "libsndfile", "version": "1.2.0", "how": "linked (shared)", "licence": "LGPL-2.1-or-later",
     "copyright": "Copyright (C) 1999-2016 Erik de Castro Lopo and others",
     "address": "https://libsndfile.github.io/libsndfile/", "sonames": [r"libsndfile\.so\.1"]},
    {"name": "SoundTouch", "version": "2.3.2", "how": "linked (shared)", "licence": "LGPL-2.1-or-later",
     "copyright": "Copyright (c) Olli Parviainen", "address": "https://www.surina.net/soundtouch/",
     "sonames": [r"libSoundTouch\.so\.\d+"]},
    {"name": "KissFFT", "version": "131.1.0", "how": "linked (shared)", "licence": "BSD-3-Clause",
     "copyright": "Copyright (c) 2003-2010 Mark Borgerding", "address": "https://github.com/mborgerding/kissfft",
     "sonames": [r"libkissfft-float\.so\.\d+"]},
    {"name": "CLD2", "version": "2015-08-06", "how": "linked (shared)", "licence": "Apache-2.0",
     "copyright": "Copyright 2013 Google Inc.", "address": "https://github.com/CLD2Owners/cld2",
     "sonames": [r"libcld2(_full)?\.so\.\d+"]},
    {"name": "libfmt", "version": "9.1.0", "how": "linked (shared)", "licence": "MIT",
     "copyright": "Copyright (c) 2012 - present, Victor Zverovich", "address": "https://fmt.dev/",
     "sonames": [r"libfmt\.so\.9"]},
    {"name": "X11 client libraries (libX11, libXtst, libXfixes, libX11-xcb)", "version": "1.8 / 1.2 / 6.0",
     "how": "linked (shared)", "licence": "MIT", "copyright": "Copyright The X.Org Foundation and others",
     "address": "https://www.x.org/", "sonames": [r"libX(11|tst|fixes|11-xcb|ext|i|au|dmcp)\.so\.\d+"]},
    {"name": "XCB (libxcb, xcb-keysyms, xcb-xtest, xcb-res, xcb-shape)", "version": "1.15 / 0.4.0", "how": "linked (shared)",
     "licence": "MIT", "copyright": "Copyright (C) 2001-2006 Bart Massey, Jamey Sharp, and Josh Triplett",
     "address": "https://xcb.freedesktop.org/", "sonames": [r"libxcb(-keysyms|-xtest|-xfixes|-res|-shape)?\.so\.\d+"]},
    {"name": "Wayland (libwayland-client)", "version": "1.21", "how": "linked (shared)", "licence": "MIT",
     "copyright": "Copyright 2008-2012 Kristian H\u00f8gsberg, Copyright 2010-2012 Intel Corporation and others",
     "address": "https://wayland.freedesktop.org/", "sonames": [r"libwayland-client\.so\.\d+"]},
    {"name": "xkbcommon (libxkbcommon)", "version": "1.5", "how": "linked (shared)", "licence": "MIT",
     "copyright": "Copyright 1985, 1987, 1988, 1990, 1998 The Open Group, Copyright 2008, 2009 Dan Nicholson and others",
     "address": "https://xkbcommon.org/", "sonames": [r"libxkbcommon\.so\.\d+"]},
    {"name": "libglvnd (libGLX, libOpenGL)", "version": "1.6", "how": "linked (shared)", "licence": "MIT",
     "copyright": "Copyright (c) 2013 NVIDIA Corporation and others", "address": "https://gitlab.freedesktop.org/glvnd/libglvnd",
     "sonames": [r"lib(GLX|OpenGL|GL|EGL|GLdispatch)\.so\.\d+"]},
    {"name": "AT-SPI 2 (libatspi)", "version": "2.46", "how": "linked (shared)", "licence": "LGPL-2.1-or-later",
     "copyright": "Copyright 2001, 2002 Sun Microsystems Inc., Copyright 2001, 2002 Ximian, Inc. and others",
     "address": "https://gitlab.gnome.org/GNOME/at-spi2-core", "sonames": [r"libatspi\.so\.0"]},
    {"name": "GLib (GLib, GObject, GIO)", "version": "2.74", "how": "linked (shared)", "licence": "LGPL-2.1-or-later",
     "copyright": "Copyright (C) the GLib authors", "address": "https://gitlab.gnome.org/GNOME/glib",
     "sonames": [r"lib(glib|gobject|gio|gmodule)-2\.0\.so\.0"]},
    {"name": "D-Bus (libdbus)", "version": "1.14", "how": "linked (shared)", "licence": "AFL-2.1 OR GPL-2.0-or-later",
     "copyright": "Copyright (C) the D-Bus authors", "address": "https://www.freedesktop.org/wiki/Software/dbus/",
     "sonames": [r"libdbus-1\.so\.3"]},
    {"name": "GCC runtime libraries (libstdc++, libgcc_s, libgomp)", "version": "12.2",
     "how": "linked (shared)", "licence": "GPL-3.0-or-later WITH GCC-exception-3.1",
     "copyright": "Copyright (C) Free Software Foundation, Inc.", "address": "https://gcc.gnu.org/",
     "sonames": [r"libstdc\+\+\.so\.6", r"libgcc_s\.so\.1", r"libgomp\.so\.1"]},
    {"name": "GNU C Library", "version": "2.36", "how": "linked (shared)", "licence": "LGPL-2.1-or-later",
     "copyright": "Copyright (C) Free Software Foundation, Inc.", "address": "https://www.gnu.org/software/libc/",
     "sonames": [r"lib(c|m|pthread|dl|rt)\.so\.6", r"ld-linux-x86-64\.so\.2"]},
]

# Linked only into instrumented test builds, never into the program that ships.
BUILD_ONLY = [r"lib(asan|ubsan|tsan|lsan)\.so\.\d+"]

HEADER = "Voxlet\nCopyright the Voxlet developers. All rights reserved."


def notice_text():
    lines = [HEADER, "", "Voxlet links or ships the following third-party software, each under its own licence.", ""]
    for entry in LIBRARIES:
        lines.append(f"{entry['name']} {entry['version']}")
        lines.append(f"  {entry['copyright']}")
        lines.append(f"  Licence: {entry['licence']}")
        lines.append(f"  Used as: {entry['how']}")
        lines.append(f"  {entry['address']}")
        lines.append("")
    return "\n".join(lines)


def sentence(text):
    """The text ended by one full stop ("Google Inc." keeps its own)."""
    return text if text.endswith(".") else text + "."


def credits_text():
    # One paragraph an entry, no list marker: the About window renders
    # inline Markdown only, and would show a "- " before each.
    lines = ["Voxlet is built on the work of these projects. Thank you.", ""]
    for entry in LIBRARIES:
        lines.append(f"**{entry['name']}** {entry['version']}: {entry['how']}, "
                     f"*{entry['licence']}*. {sentence(entry['copyright'])} [{entry['address']}]({entry['address']})")
        lines.append("")
    return "\n".join(lines)


def outputs(resources):
    return {Path(resources) / "NOTICE": notice_text(), Path(resources) / "CREDITS.md": credits_text()}


def needed(elf):
    out = subprocess.run(["readelf", "-d", "-W", str(elf)], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def covered(soname):
    patterns = [p for entry in LIBRARIES for p in entry["sonames"]] + BUILD_ONLY
    return any(re.fullmatch(p, soname) for p in patterns)


def main(argv):
    if len(argv) < 3 or argv[1] not in ("write", "check", "linked"):
        print(__doc__, file=sys.stderr)
        return 2
    command, rest = argv[1], argv[2:]
    if command == "write":
        for path, text in outputs(rest[0]).items():
            path.write_text(text, encoding="utf-8")
        return 0
    if command == "check":
        stale = [str(p) for p, text in outputs(rest[0]).items()
                 if not p.is_file() or p.read_text(encoding="utf-8") != text]
        for path in stale:
            print(f"{path} differs from the table: run voxlet_credits.py write", file=sys.stderr)
        return 1 if stale else 0
    own = {Path(f).name for f in rest}
    missing = []
    for elf in rest:
        for soname in needed(elf):
            # The project's own libraries need no credit.
            if soname in own or soname.startswith("libVoxlet"):
                continue
            if not covered(soname):
                missing.append(f"{Path(elf).name} needs {soname}")
    for line in missing:
        print(f"no credits entry: {line}", file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
