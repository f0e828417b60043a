#!/usr/bin/env bash
# install_tree_test.sh install CMAKE BUILD_DIR VERSION
#   installs the build tree into a fresh prefix and checks it;
# install_tree_test.sh check ROOT PREFIX VERSION
#   checks a tree at ROOT made to live at PREFIX (a package unpacked: ROOT is
#   the folder's usr, PREFIX /usr).
# The checks: that the tree stands on its own, what is installed (and what is
# not), where every installed binary finds its libraries, the desktop's files,
# and the program started from the tree in an environment that names neither
# the build folder nor the dependency cache.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/voxlet-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
case "${1:-}" in
  install)
    cmake_program=$2 build=$3 version=$4
    prefix="$work/prefix" named=$prefix
    "$cmake_program" --install "$build" --prefix "$prefix" >"$work/install.log" || {
      cat "$work/install.log" >&2; exit 1; }
    ;;
  check) prefix=$2 named=$3 version=$4 ;;
  *) echo "usage: install_tree_test.sh install CMAKE BUILD_DIR VERSION | check ROOT PREFIX VERSION" >&2; exit 2 ;;
esac
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

# What a user runs is installed; the test programs and benchmarks are not.
expected_bin="voxlet voxlet-models voxlet-permissions voxlet-record voxlet-say"
actual_bin=$(find "$prefix/bin" -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ' | sed 's/ $//')
[[ "$actual_bin" == "$expected_bin" ]] || fail "bin holds '$actual_bin', expected '$expected_bin'"
for file in lib/voxlet/libVoxletCore.so lib/voxlet/libVoxletApp.so lib/voxlet/libonnxruntime.so.1 \
            lib/voxlet/libwhisper.so.1 lib/voxlet/libggml.so.0 lib/voxlet/libggml-base.so.0 \
            libexec/voxlet/whisper libexec/voxlet/libggml-cpu-x64.so libexec/voxlet/libggml-cpu-haswell.so \
            share/voxlet/NOTICE \
            share/applications/com.voxlet.Voxlet.desktop share/metainfo/com.voxlet.Voxlet.metainfo.xml \
            share/dbus-1/services/com.voxlet.Voxlet.service share/icons/hicolor/scalable/apps/com.voxlet.Voxlet.svg; do
  [[ -f "$prefix/$file" ]] || fail "$file is not installed"
done

# A manual page for the program and each tool (compressed in the package).
for page in $expected_bin; do
  [[ -f "$prefix/share/man/man1/$page.1" || -f "$prefix/share/man/man1/$page.1.gz" ]] || fail "$page has no manual page"
done

# Every installed binary finds each library in the prefix or the system, never
# in the build folder or the dependency cache, and its run path is relative.
clean_env=(env -i PATH=/usr/bin:/bin HOME="$HOME")
while IFS= read -r binary; do
  file -b "$binary" | grep -q '^ELF' || continue
  name=${binary#"$prefix"/}
  runpath=$(readelf -d "$binary" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
  # shellcheck disable=SC2016 # the run path's own $ORIGIN, not a variable of this script
  case "$runpath" in
    "" | '$ORIGIN'*) ;;
    *) fail "$name has the run path '$runpath'" ;;
  esac
  while IFS= read -r line; do
    case "$line" in
      *"not found"*) fail "$name: $line" ;;
      *"=> $prefix/"* | *"=> /lib/"* | *"=> /usr/lib/"* | *"=> /lib64/"*) ;;
      *"=>"*) fail "$name finds a library outside the prefix and the system: $line" ;;
    esac
  done < <("${clean_env[@]}" ldd "$binary")
done < <(find "$prefix" -type f \( -path "$prefix/bin/*" -o -path "$prefix/lib/*" -o -path "$prefix/libexec/*" \))

# The desktop's files validate and name the installed program.
desktop_entry="$prefix/share/applications/com.voxlet.Voxlet.desktop"
desktop-file-validate "$desktop_entry" >"$work/desktop.log" 2>&1 || { cat "$work/desktop.log" >&2; fail "the application entry does not validate"; }
grep -q ': hint:\|: error:\|: warning:' "$work/desktop.log" && { cat "$work/desktop.log" >&2; fail "the application entry has remarks"; }
appstreamcli validate --no-net "$prefix/share/metainfo/com.voxlet.Voxlet.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "the AppStream description does not validate"; }
grep -qx "Exec=$named/bin/voxlet" "$desktop_entry" || fail "the entry's Exec is not the installed program"
grep -qx "Exec=$named/bin/voxlet --toggle-listen" "$desktop_entry" || fail "the Listen action does not toggle listening"
grep -qx "Exec=$named/bin/voxlet --read-selection" "$desktop_entry" || fail "the Read Selection action does not read the selection"
grep -qx "Exec=$named/bin/voxlet" "$prefix/share/dbus-1/services/com.voxlet.Voxlet.service" ||
  fail "the D-Bus service does not start the installed program"
grep -qx "Name=com.voxlet.Voxlet" "$prefix/share/dbus-1/services/com.voxlet.Voxlet.service" ||
  fail "the D-Bus service does not own the program's name"
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/com.voxlet.Voxlet.metainfo.xml" ||
  fail "the AppStream description does not name version $version"
# The release's date is the source's (SOURCE_DATE_EPOCH, else its last
# commit's), not the day of the build.
release_date=$(sed -n 's/.*<release version="[^"]*" date="\([^"]*\)".*/\1/p' "$prefix/share/metainfo/com.voxlet.Voxlet.metainfo.xml")
[[ "$release_date" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] || fail "the AppStream release has the date '$release_date'"

# Each PNG of the icon theme is as large as its folder says.
pngs=0
for png in "$prefix"/share/icons/hicolor/*x*/apps/com.voxlet.Voxlet.png; do
  size=${png#"$prefix"/share/icons/hicolor/}; size=${size%%/*}
  actual=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$png")
  [[ "$actual" == "$size" ]] || fail "the ${size} icon is $actual"
  pngs=$((pngs + 1))
done
(( pngs >= 5 )) || fail "the icon theme holds $pngs PNG sizes"

# The program runs from the prefix alone: another working folder, no library
# path, and the build folder and the dependency cache named nowhere.
mkdir "$work/elsewhere"
output=$(cd "$work/elsewhere" && env -i PATH=/usr/bin:/bin HOME="$HOME" XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-}" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-}" "$prefix/bin/voxlet" --version) || fail "the installed program does not start"
[[ "$output" == "Voxlet $version "* ]] || fail "the installed program says '$output'"

(( failures == 0 )) || exit 1
echo "the tree in $prefix stands on its own"
