#!/usr/bin/env bash
# Regenerates Sources/OrgCore/Parser/OrgCharacterTables.cpp from the Unicode 15.1 data.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
data=$("$here/fetch-unicode-data.sh")
node "$here/generate-org-tables.mjs" "$data" > "$root/Sources/OrgCore/Parser/OrgCharacterTables.cpp"
