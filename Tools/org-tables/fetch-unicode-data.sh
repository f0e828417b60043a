#!/usr/bin/env bash
# Fetches the Unicode 15.1 character data the Org parser's class tables are
# generated from, into the dependency cache, checked against the registry's
# integrity digest (npm pack: no package script runs). Prints the data folder.
set -euo pipefail
name=@unicode/unicode-15.1.0
version=2.1.0
. "$(dirname "$0")/../../scripts/versions.sh"
dest="$VOXLET_DEPS/unicode-15.1.0-$version"
if [ ! -f "$dest/.complete" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  integrity=$(cd "$tmp" && npm view --silent "$name@$version" dist.integrity)
  [ -n "$integrity" ] || { echo "no integrity digest for $name@$version" >&2; exit 1; }
  (cd "$tmp" && npm pack --silent "$name@$version" >/dev/null)
  tgz=$(ls "$tmp"/*.tgz)
  algo=${integrity%%-*} expected=${integrity#*-}
  actual=$(openssl dgst "-$algo" -binary "$tgz" | base64 -w0)
  [ "$actual" = "$expected" ] || { echo "integrity mismatch for $name@$version" >&2; exit 1; }
  rm -rf "$dest" && mkdir -p "$dest"
  tar xzf "$tgz" -C "$dest" --strip-components=1 --wildcards 'package/General_Category/*/ranges.mjs' 'package/decode-ranges.mjs' 'package/package.json'
  touch "$dest/.complete"
fi
echo "$dest"
