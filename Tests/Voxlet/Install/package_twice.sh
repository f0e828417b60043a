#!/usr/bin/env bash
# package_twice.sh [BUILD_DIR]: packages the built tree BUILD_DIR
# (build/release by default) twice, the second time with the version given
# rather than the project's, and fails unless the two packages have the same
# bytes. Outside the test command: each packaging of a large tree takes
# minutes (dpkg-shlibdeps, the compression).
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
build=${1:-$source_dir/build/release}
work=$(mktemp -d "${TMPDIR:-/tmp}/voxlet-package-twice.XXXXXX")
trap 'rm -rf "$work"' EXIT
# One date for both (a commit made meanwhile would move the default one).
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct)}
mkdir "$work/first" "$work/second"
first=$(bash "$source_dir/scripts/package.sh" --output "$work/first" "$build" | tail -n 1)
version=$(dpkg-deb -f "$first" Version)
second=$(bash "$source_dir/scripts/package.sh" --output "$work/second" --version "$version" "$build" | tail -n 1)
if cmp -s "$first" "$second"; then
  echo "the same tree packaged twice gives the same bytes ($(sha256sum <"$first" | cut -c1-16))"
else
  echo "FAIL: the same tree packaged twice gives different bytes" >&2
  exit 1
fi
