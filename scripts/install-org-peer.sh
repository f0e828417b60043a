#!/usr/bin/env bash
# Installs the peer Org parser that Benchmarks/OrgParser compares against
# (uniorg-parse, run with node) into the dependency cache. Only the benchmark
# uses it; package scripts do not run. Prints the install folder.
set -euo pipefail
version=3.2.2
. "$(dirname "$0")/versions.sh"
dest="$VOXLET_DEPS/uniorg-parse-$version"
if [ ! -f "$dest/.complete" ]; then
  rm -rf "$dest" && mkdir -p "$dest"
  (cd "$dest" && npm init -y >/dev/null && npm install --ignore-scripts --no-audit --no-fund --silent "uniorg-parse@$version" "unified@11")
  touch "$dest/.complete"
fi
echo "$dest"
