#!/bin/sh
# org-parse x.org | org-render: the round trip on the command line, and the
# tool's refusals. Arguments: the bin folder, then the source root.
set -eu
bin=$1
data=$2/Tests/OrgCore/Parser/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for org in "$data"/*.org; do
    "$bin/org-parse" "$org" | "$bin/org-render" > "$work/rendered.org"
    "$bin/org-parse" "$org" > "$work/first.json"
    "$bin/org-parse" "$work/rendered.org" > "$work/second.json"
    cmp "$work/first.json" "$work/second.json" || { echo "FAIL: $org renders as another tree"; exit 1; }
    # A file argument reads the same as standard input.
    "$bin/org-render" "$work/first.json" | cmp - "$work/rendered.org" || { echo "FAIL: FILE differs"; exit 1; }
done

expect_refusal() {
    status=0
    printf '%s' "$1" | "$bin/org-render" > "$work/out" 2> "$work/err" || status=$?
    [ "$status" = 1 ] || { echo "FAIL: exit $status for $1"; exit 1; }
    [ ! -s "$work/out" ] || { echo "FAIL: partial text for $1"; exit 1; }
    grep -qxF "$2" "$work/err" || { echo "FAIL: message '$(cat "$work/err")' for $1"; exit 1; }
}
expect_refusal '{"type":"section","children":[],"postBlank":0}' "root node is 'section', expected 'document'"
expect_refusal '{"type":"document","children":[{"type":"horizontal-rule","postBlank":0},{"type":"x"}],"postBlank":0}' \
    "renderElement: unsupported element type 'x'"
# JSON text deeper than the tree reader takes is refused by the reader.
deep=$(python3 -c 'print("[" * 2000 + "]" * 2000)')
status=0
printf '%s' "$deep" | "$bin/org-render" > /dev/null 2>&1 || status=$?
[ "$status" = 1 ] || { echo "FAIL: deep JSON exit $status"; exit 1; }
echo "org-render: ok"
