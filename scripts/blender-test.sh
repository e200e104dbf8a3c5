#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Blender add-on's test, opt-in: installs Debian's blender when it is missing (root), zips
# the add-on, and runs blender/tests/bake_test.py in Blender headless, with the add-on
# installed from the zip into a user folder of its own under a temporary folder (the user's
# own Blender settings are never read or written). The test bakes through the built tarnix
# and compares with tarnix bake bit for bit; it ends with `bake_test: N passed, N failed,
# N skipped`. BLENDER_KEEP=1 keeps the temporary folder.
#
#   bash scripts/blender-test.sh          TARNIX=path/to/tarnix, BLENDER=path/to/blender
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
tarnix=${TARNIX:-$root/build/cli/tarnix}
blender=${BLENDER:-blender}

if ! command -v "$blender" >/dev/null; then
    if [[ $(id -u) != 0 ]]; then
        echo "blender-test: installing blender needs root" >&2
        exit 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y blender
fi
if [[ ! -x $tarnix ]]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j4 --target tarnix tarnixer
fi
bash scripts/blender-addon-zip.sh build/tarnixer_bake.zip >&2

work=$(mktemp -d /tmp/tarnix-blender.XXXXXX)
finish() {
    if [[ ${BLENDER_KEEP:-0} == 1 ]]; then
        echo "blender-test: kept $work" >&2
    else
        rm -rf "$work"
    fi
}
trap finish EXIT
mkdir -p "$work/user/scripts" "$work/user/config" "$work/tmp" "$work/test"

echo "blender-test: $("$blender" --version 2>/dev/null | head -n 1), tarnix $tarnix" >&2
status=0
BLENDER_USER_SCRIPTS=$work/user/scripts BLENDER_USER_CONFIG=$work/user/config \
    BLENDER_USER_DATAFILES=$work/user/datafiles TMPDIR=$work/tmp \
    "$blender" --background --factory-startup --python-exit-code 1 \
    --python "$root/blender/tests/bake_test.py" -- \
    --tarnix "$tarnix" --zip "$root/build/tarnixer_bake.zip" \
    --example "$root/examples/panel_block.obj" --work "$work/test" || status=$?
if ((status != 0)); then
    echo "blender-test: failed (status $status)" >&2
    exit 1
fi
echo "blender-test: passed" >&2
