#!/usr/bin/env bash
# package_test.sh SOURCE_DIR CMAKE VERSION BUILD_DIR
# The Debian package of the built tree BUILD_DIR (scripts/package.sh), made
# with the source and the tree read-only: it holds the files an install of
# the tree gives, with its manual pages; its control file declares what the
# program needs where it runs (that the same tree packaged twice gives the
# same bytes is package_twice.sh's, outside the test command: it costs a
# second packaging);
# unpacked into a throw-away root it stands on its own as the install tree
# does, every tool answers --help and --version and has a manual page, the
# program's windows carry the class and app id its entry names
# (window_test.sh), the whisper program transcribes on a CPU without AVX;
# lintian reports no error and no warning beyond the ones listed below with
# their reasons.
set -euo pipefail
source_dir=$1 cmake_program=$2 version=$3 build=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/voxlet-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

# The source and the tree are read-only while they are packaged (a mount
# namespace of their own): the package script builds and writes nothing there.
read_only() {
  unshare --mount bash -c 'for folder in "$1" "$2"; do
      mount --bind "$folder" "$folder" && mount -o remount,bind,ro "$folder" || exit 99
    done; shift 2; exec "$@"' package "$source_dir" "$build" "$@"
}
# The sanitizer tree's binaries are large: compressed lightly here (the
# compression is dpkg-deb's, not the package script's).
export DPKG_DEB_COMPRESSOR_TYPE=gzip DPKG_DEB_COMPRESSOR_LEVEL=1
deb=$(read_only bash "$source_dir/scripts/package.sh" --output "$work" --version "$version" "$build" | tail -n 1) ||
  { echo "FAIL: the read-only tree was not packaged" >&2; exit 1; }
[[ "$(basename "$deb")" == "voxlet_${version}_$(dpkg --print-architecture).deb" ]] || fail "the package is named $(basename "$deb")"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "the package's version is not $version"

# What the program needs where it runs: the libraries its binaries link, Qt's
# platform plugins, and, recommended, a sound server, Qt's Wayland platform,
# the portal and the accessibility bus.
depends=$(dpkg-deb -f "$deb" Depends) recommends=$(dpkg-deb -f "$deb" Recommends)
for needed in libc6 libqt6widgets6 libpulse0 libgomp1 qt6-qpa-plugins; do
  [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] || fail "the package does not depend on $needed"
done
for wanted in 'pulseaudio | pipewire-pulse' qt6-wayland xdg-desktop-portal at-spi2-core; do
  [[ ", $recommends," == *", $wanted,"* ]] || fail "the package does not recommend $wanted (Recommends: $recommends)"
done

# The same files as an install of the tree (its manual pages compressed),
# beside the package's own papers.
dpkg-deb --contents "$deb" >"$work/contents"
awk '{print $6}' "$work/contents" | grep -v '/$' | sed 's#^\./##' |
  grep -v '^usr/share/doc/voxlet/\|^usr/share/lintian/overrides/voxlet$' | sort >"$work/package.list"
DESTDIR="$work/tree" "$cmake_program" --install "$build" --prefix /usr >/dev/null
(cd "$work/tree" && find . \( -type f -o -type l \) | sed -e 's#^\./##' -e 's#^usr/share/man/.*\.[0-9]$#&.gz#' | sort) >"$work/tree.list"
diff -u "$work/tree.list" "$work/package.list" >&2 || fail "the package's files differ from the install tree's"
for paper in copyright changelog.gz; do
  grep -q "usr/share/doc/voxlet/$paper\$" "$work/contents" || fail "the package has no $paper"
done

# Unpacked, it runs as the install tree does.
dpkg -x "$deb" "$work/unpacked"
root="$work/unpacked/usr"
bash "$here/install_tree_test.sh" check "$root" /usr "$version" || fail "the unpacked package does not stand on its own"

# Every installed program answers --help (its usage, then what it does) and
# --version with status 0, and has a manual page that renders cleanly and
# describes every option its help names.
clean_env=(env -i PATH=/usr/bin:/bin HOME="$HOME" ASAN_OPTIONS="${ASAN_OPTIONS:-}" LSAN_OPTIONS="${LSAN_OPTIONS:-}")
for program in voxlet voxlet-models voxlet-permissions voxlet-record voxlet-say; do
  help=$("${clean_env[@]}" "$root/bin/$program" --help 2>&1) || fail "$program --help exits with status $?"
  [[ "$(head -n 1 <<<"$help")" == [Uu]"sage: $program"* ]] || fail "$program --help begins '$(head -n 1 <<<"$help")'"
  answer=$("${clean_env[@]}" "$root/bin/$program" --version 2>&1) || fail "$program --version exits with status $?"
  [[ "$answer" == *"$version"* ]] || fail "$program --version says '$answer'"
  page="$root/share/man/man1/$program.1.gz"
  if [[ ! -f "$page" ]]; then
    fail "$program has no manual page"
    continue
  fi
  rendered=$(MANWIDTH=200 man --warnings -l -Tutf8 "$page" 2>"$work/man.log" | col -b) || fail "the manual page of $program does not render"
  [[ -s "$work/man.log" ]] && { cat "$work/man.log" >&2; fail "the manual page of $program renders with warnings"; }
  [[ "$rendered" == *"$version"* ]] || fail "the manual page of $program does not name version $version"
  while IFS= read -r option; do
    grep -qF -- "$option" <<<"$rendered" || fail "the manual page of $program does not describe $option"
  done < <(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
done

# The entry names the windows' class and is skipped where the program is gone.
entry="$root/share/applications/com.voxlet.Voxlet.desktop"
grep -qx 'StartupWMClass=Voxlet' "$entry" || fail "the entry names no StartupWMClass=Voxlet"
grep -qx 'TryExec=/usr/bin/voxlet' "$entry" || fail "the entry's TryExec is not the installed program"
# The program's windows under Xvfb carry that class, and the login item its
# first start writes names it in TryExec.
bash "$source_dir/scripts/with-desktop.sh" bash "$here/window_test.sh" "$root" "$work/window" ||
  fail "the unpacked program's windows or login item do not name their entry"

# On a CPU without AVX (an emulated Nehalem: SSE 4.2 and no more) the
# packaged whisper program, with the whisper and ggml libraries the core
# shares, loads its SSE 4.2 module and transcribes (the random-weight model's
# words are meaningless, but they come).
sox -n -r 16000 -c 1 -b 16 "$work/second.wav" synth 1 sine 440 vol 0.5
transcript=$(qemu-x86_64 -cpu Nehalem "$root/libexec/voxlet/whisper" --model "$build/fixtures/whisper-random.bin" \
  --file "$work/second.wav" --no-timestamps --suppress-nst --threads 1 --language en -nf -bs 1 -bo 1 -ac 64 \
  2>"$work/nehalem.log") || { tail -n 5 "$work/nehalem.log" >&2; fail "the whisper program fails on a CPU without AVX"; }
grep -q 'loaded CPU backend from .*/libggml-cpu-sse42\.so' "$work/nehalem.log" ||
  fail "the whisper program did not take its SSE 4.2 module: $(grep -m1 'CPU backend' "$work/nehalem.log")"
[[ -n "${transcript//[[:space:]]/}" ]] || fail "the whisper program transcribed nothing on a CPU without AVX"
# The libraries the program loads hold no instruction of a level above
# SSE 4.2 (AVX and its VEX forms, BMI1/2, LZCNT): only ggml's CPU modules
# do, each loaded where the CPU has it. (A sanitizer build cannot start
# under the emulator, so the core is read rather than run; onnxruntime
# chooses its own kernels at run time.)
for library in "$root"/lib/voxlet/lib{VoxletCore.so,VoxletApp.so,whisper.so.1,ggml.so.0,ggml-base.so.0}; do
  above=$(objdump -d --no-show-raw-insn "$library" | awk -F'\t' 'NF >= 2 {split($2, w, " "); print w[1]}' |
    grep -E '^(v[a-z0-9.]*|shlx|shrx|sarx|rorx|pdep|pext|mulx|andn|bextr|blsi|blsr|blsmsk|lzcnt)$' | grep -cvE '^ver[rw]$') || true
  ((above == 0)) || fail "$(basename "$library") holds $above instructions above SSE 4.2"
done

# No lintian error, and no warning but these (each with its reason):
#   - none so far.
allowed_warnings='^$'
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"
grep '^W: ' "$work/lintian.log" | sed 's/^W: voxlet[^:]*: //' | grep -Ev "$allowed_warnings" >"$work/warnings" &&
  fail "lintian warns: $(tr '\n' ';' <"$work/warnings")"

(( failures == 0 )) || exit 1
echo "the package $(basename "$deb") holds the install tree, stands on its own and names its entry"
