#!/usr/bin/env bash
# package_test.sh SOURCE_DIR CMAKE VERSION
# The Debian package of the release tree (scripts/package.sh): it holds the
# files an install of that tree gives, unpacked it stands on its own as the
# install tree does, and lintian finds no error in it. Skipped (77) where no
# release tree was configured: the test command builds the sanitizer trees.
set -euo pipefail
source_dir=$1 cmake_program=$2 version=$3
release="$source_dir/build/release"
[[ -f "$release/CMakeCache.txt" ]] || { echo "no release tree in $release: the package is not built"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/voxlet-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

deb=$(bash "$source_dir/scripts/package.sh" "$release" | tail -n 1)
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "the package's version is not $version"
[[ -n "$(dpkg-deb -f "$deb" Depends)" ]] || fail "the package depends on nothing"

# The same files as an install of the tree, beside the package's own papers.
dpkg-deb --contents "$deb" >"$work/contents"
awk '{print $6}' "$work/contents" | grep -v '/$' | sed 's#^\./##' |
  grep -v '^usr/share/doc/voxlet/\|^usr/share/lintian/overrides/voxlet$' | sort >"$work/package.list"
DESTDIR="$work/tree" "$cmake_program" --install "$release" --prefix /usr >/dev/null
(cd "$work/tree" && find . \( -type f -o -type l \) | sed 's#^\./##' | sort) >"$work/tree.list"
diff -u "$work/tree.list" "$work/package.list" >&2 || fail "the package's files differ from the install tree's"
for paper in copyright changelog.gz; do
  grep -q "usr/share/doc/voxlet/$paper\$" "$work/contents" || fail "the package has no $paper"
done

# Unpacked, it runs as the install tree does.
dpkg -x "$deb" "$work/unpacked"
bash "$(dirname "$0")/install_tree_test.sh" check "$work/unpacked/usr" /usr "$version" || fail "the unpacked package does not stand on its own"

# No lintian error (its warnings are printed for the record).
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"

(( failures == 0 )) || exit 1
echo "the package $deb holds the install tree and stands on its own"
