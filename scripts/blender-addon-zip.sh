#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Packs the Blender add-on blender/tarnixer_bake/ into build/tarnixer_bake.zip, the file that
# Edit > Preferences > Add-ons > Install takes: its Python files under tarnixer_bake/, in name
# order with one fixed date, so the same sources give the same bytes.
#
#   bash scripts/blender-addon-zip.sh [OUT.zip]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/tarnixer_bake.zip}
mkdir -p "$(dirname "$out")"
python3 - "$out" <<'PY'
import pathlib
import sys
import zipfile

out = pathlib.Path(sys.argv[1])
source = pathlib.Path("blender/tarnixer_bake")
files = sorted(p for p in source.rglob("*.py") if "__pycache__" not in p.parts)
partial = out.with_name(out.name + ".partial")
with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
    for path in files:
        entry = zipfile.ZipInfo(str(path.relative_to(source.parent)), (2024, 1, 1, 0, 0, 0))
        entry.external_attr = 0o644 << 16
        entry.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(entry, path.read_bytes())
partial.replace(out)
print("wrote %s: %d files" % (out, len(files)))
PY
