#!/usr/bin/env bash
# Builds the Debian package of a built tree:
#
#   bash scripts/package.sh [--output DIR] [--version VERSION] [BUILD_DIR]
#
# BUILD_DIR is a built tree (build/release by default; any preset's serves);
# it is only read, never built or written, so a read-only tree can be
# packaged. The package goes into DIR (the working folder by default) as
# voxlet_<version>_<arch>.deb, whose path is printed; VERSION defaults to the
# project's. The package holds what `cmake --install --prefix /usr --strip`
# installs, its manual pages compressed, its dependencies computed from the
# binaries by dpkg-shlibdeps (told about the private library folder,
# /usr/lib/voxlet) beside what the program loads or talks to at run time, and
# in /usr/share/doc/voxlet a copyright file and a changelog.
#
# The bytes follow the tree and SOURCE_DATE_EPOCH (by default the date of the
# source's last commit): every time stamp inside is that date, so the same
# tree packaged twice gives the same file.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage() { echo "usage: package.sh [--output DIR] [--version VERSION] [BUILD_DIR]" >&2; exit 2; }
output=$PWD version= build=
while (($#)); do
  case "$1" in
    -o | --output) (($# >= 2)) || usage; output=$2; shift 2 ;;
    -v | --version) (($# >= 2)) || usage; version=$2; shift 2 ;;
    -h | --help) sed -n '2,18p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) usage ;;
    *) [[ -z "$build" ]] || usage; build=$1; shift ;;
  esac
done
build=${build:-$source_dir/build/release}
[[ -f "$build/CMakeCache.txt" && -f "$build/cmake_install.cmake" ]] ||
  { echo "package: no configured tree in $build (cmake --preset release)" >&2; exit 1; }
[[ -x "$build/bin/voxlet" && -x "$build/libexec/voxlet/whisper" ]] ||
  { echo "package: $build is not built (cmake --build --preset release)" >&2; exit 1; }
build=$(cd "$build" && pwd)
mkdir -p "$output" && output=$(cd "$output" && pwd)
[[ -n "$version" ]] || version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ "$version" =~ ^[0-9][A-Za-z0-9.+~]*$ ]] || { echo "package: '$version' is no package version" >&2; exit 1; }
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || stat -c %Y "$source_dir/CMakeLists.txt")
fi
export SOURCE_DATE_EPOCH
arch=$(dpkg --print-architecture)

work=$(mktemp -d "${TMPDIR:-/tmp}/voxlet-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
# dpkg-shlibdeps reads debian/control and knows debian/<package>/ as the
# package being built, whose own libraries need no dependency.
root="$work/debian/voxlet"
# cmake --install writes its list of installed files into the tree: the
# tree's install script runs with that list going to the work folder.
sed "s|file(WRITE \"$build/\${CMAKE_INSTALL_MANIFEST}\"|file(WRITE \"$work/\${CMAKE_INSTALL_MANIFEST}\"|" \
  "$build/cmake_install.cmake" >"$work/install.cmake"
grep -q "file(WRITE \"$work/" "$work/install.cmake" || { echo "package: cannot read $build's install script" >&2; exit 1; }
DESTDIR="$root" cmake -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_DO_STRIP=1 -P "$work/install.cmake" >"$work/install.log" ||
  { cat "$work/install.log" >&2; exit 1; }
# --strip leaves alone what is installed as a plain file: the whisper
# program, its CPU modules and libraries.
strip --strip-unneeded "$root"/usr/libexec/voxlet/* "$root"/usr/lib/voxlet/lib{whisper,ggml,ggml-base}.so.*
# Debian's manual pages are compressed.
[[ ! -d "$root/usr/share/man" ]] || find "$root/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +

doc="$root/usr/share/doc/voxlet"
mkdir -p "$doc" "$root/usr/share/lintian/overrides" "$root/DEBIAN"
# The NOTICE goes into the header paragraph, as its comment.
{
  sed '/^$/q' "$source_dir/scripts/debian/copyright.in" | sed '$d'
  echo "Comment:"
  echo " The NOTICE file of /usr/share/voxlet:"
  sed -e 's/^$/./' -e 's/^/ /' "$source_dir/Resources/NOTICE"
  sed -n '/^$/,$p' "$source_dir/scripts/debian/copyright.in"
} >"$doc/copyright"
date=$(date -R -u -d "@$SOURCE_DATE_EPOCH")
printf 'voxlet (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- The Voxlet developers <support@voxlet.app>  %s\n' \
  "$version" "$version" "$date" | gzip -9n >"$doc/changelog.gz"

cat >"$root/usr/share/lintian/overrides/voxlet" <<'OVERRIDES'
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
shlibs=$(cd "$work" && dpkg-shlibdeps -O -l"$root/usr/lib/voxlet" "${binaries[@]}" 2>"$work/shlibdeps.log" |
  sed -n 's/^shlibs:Depends=//p') || { cat "$work/shlibdeps.log" >&2; exit 1; }
# What no binary links but the program needs where it runs: Qt's platform
# plugins (without one it cannot open a window on any display).
depends="$shlibs, qt6-qpa-plugins"
# What a desktop usually has, without which a part does not work: a sound
# server to record and play; Qt's Wayland platform, where a Wayland session
# has no XWayland; the portal, for the paste keys and hot keys on Wayland;
# the accessibility bus, for the text selected in other programs.
recommends="pulseaudio | pipewire-pulse, qt6-wayland, xdg-desktop-portal, at-spi2-core"
size=$(du -sk --apparent-size --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  -e "s/@RECOMMENDS@/$recommends/" "$source_dir/scripts/debian/control.in" >"$root/DEBIAN/control"

# The same bytes for the same tree: modes, owners (root, at build) and time
# stamps are fixed; dpkg-deb orders the files itself.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
out="$output/voxlet_${version}_${arch}.deb"
# xz, dpkg-deb's default (DPKG_DEB_COMPRESSOR_TYPE and _LEVEL choose another).
dpkg-deb --root-owner-group --build "$root" "$out" >/dev/null
echo "$out"
