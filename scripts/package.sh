#!/usr/bin/env bash
# Builds the Debian package of the release tree: bash scripts/package.sh
# [BUILD_DIR] (build/release by default) writes BUILD_DIR/voxlet_<version>_<arch>.deb.
# The package holds what `cmake --install --prefix /usr` installs (stripped);
# its dependencies are computed from the binaries by dpkg-shlibdeps, which is
# told about the private library folder, /usr/lib/voxlet.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/release}
[[ -f "$build/CMakeCache.txt" ]] || { echo "package: no configured tree in $build (cmake --preset release)" >&2; exit 1; }
build=$(cd "$build" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
cmake --build "$build" --target voxlet voxlet-permissions voxlet-models voxlet-say voxlet-record \
  VoxletResources VoxletDesktopFiles >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/voxlet-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
# dpkg-shlibdeps reads debian/control and knows debian/<package>/ as the
# package being built, whose own libraries need no dependency.
root="$work/debian/voxlet"
DESTDIR="$root" cmake --install "$build" --prefix /usr --strip >/dev/null
# --strip leaves alone what is installed as a plain file: the whisper program.
strip --strip-unneeded "$root/usr/libexec/voxlet/whisper"

doc="$root/usr/share/doc/voxlet"
mkdir -p "$doc" "$root/usr/share/lintian/overrides" "$root/DEBIAN"
{
  cat <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Voxlet
Source: https://voxlet.app/

Files: *
Copyright: the Voxlet developers
License: proprietary
 All rights reserved. The third-party software Voxlet ships or links, each
 under its own licence, is listed in /usr/share/voxlet/NOTICE, which follows.
 .
 The speech models are not in this package: Voxlet downloads them on first
 use, each under its publisher's licence: the Whisper recognition models
 (MIT), the Parakeet recognition model (CC-BY-4.0) and the speech voices
 (OpenRAIL-M).

Files: usr/lib/voxlet/libonnxruntime.so.1
Copyright: Microsoft Corporation
License: Expat

Files: usr/libexec/voxlet/whisper
Copyright: 2023-2024 The ggml authors
License: Expat

License: Expat
 Permission is hereby granted, free of charge, to any person obtaining a copy
 of this software and associated documentation files (the "Software"), to deal
 in the Software without restriction, including without limitation the rights
 to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
 copies of the Software, and to permit persons to whom the Software is
 furnished to do so, subject to the following conditions:
 .
 The above copyright notice and this permission notice shall be included in
 all copies or substantial portions of the Software.
 .
 THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
 IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
 FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
 AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
 LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
 OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN
 THE SOFTWARE.

COPYRIGHT
  echo "Comment:"
  echo " The NOTICE file of /usr/share/voxlet:"
  sed -e 's/^$/./' -e 's/^/ /' Resources/NOTICE
} >"$doc/copyright"
date=$(date -R -u ${SOURCE_DATE_EPOCH:+-d "@$SOURCE_DATE_EPOCH"})
printf 'voxlet (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- The Voxlet developers <support@voxlet.app>  %s\n' \
  "$version" "$version" "$date" | gzip -9n >"$doc/changelog.gz"

# The program's libraries and onnxruntime are private to it, found through the
# programs' relative run paths, not through the system's library path.
cat >"$root/usr/share/lintian/overrides/voxlet" <<'OVERRIDES'
# The private library folder /usr/lib/voxlet is reached through a run path.
voxlet: custom-library-search-path *
# onnxruntime is the prebuilt library of its publisher, which carries its own
# copies of curl and mbedtls; Debian has no onnxruntime package to use instead.
voxlet: embedded-library curl [usr/lib/voxlet/libonnxruntime.so.1]
voxlet: embedded-library mbedtls [usr/lib/voxlet/libonnxruntime.so.1]
OVERRIDES

cat >"$work/debian/control" <<CONTROL
Source: voxlet
Maintainer: The Voxlet developers <support@voxlet.app>

Package: voxlet
Architecture: any
CONTROL
binaries=()
while IFS= read -r file; do
  file -b "$file" | grep -q '^ELF' && binaries+=("$file")
done < <(find "$root/usr/bin" "$root/usr/lib/voxlet" "$root/usr/libexec/voxlet" -type f | sort)
depends=$(cd "$work" && dpkg-shlibdeps -O -l"$root/usr/lib/voxlet" "${binaries[@]}" 2>"$work/shlibdeps.log" |
  sed -n 's/^shlibs:Depends=//p') || { cat "$work/shlibdeps.log" >&2; exit 1; }
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: voxlet
Version: $version
Architecture: $arch
Maintainer: The Voxlet developers <support@voxlet.app>
Installed-Size: $size
Depends: $depends
Section: sound
Priority: optional
Homepage: https://voxlet.app/
Description: offline dictation and read-aloud for the desktop
 Voxlet lives in the panel's tray: press its hot key, speak, and the words
 are typed into the window you were working in; select text anywhere and
 Voxlet reads it aloud. Recognition and speech run on this computer.
CONTROL
find "$root" -type d -exec chmod 0755 {} +
out="$build/voxlet_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >/dev/null
echo "$out"
