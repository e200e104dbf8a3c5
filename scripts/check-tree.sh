#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The tree's habits, checked: every source file formatted by .clang-format, every source and
# script file opening with its SPDX licence line, and the folders in their order
# (scripts/check-layers.py). Prints what is off and exits 1; silent when all holds.
#
#   bash scripts/check-tree.sh [--fix]    --fix formats the files in place first
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.h' '*.cpp' '*.c')
if [[ ${1:-} == --fix ]]; then
    clang-format -i "${sources[@]}"
fi

status=0
if ! clang-format --dry-run --Werror "${sources[@]}" 2>/tmp/check-tree.$$; then
    grep -o '^[^:]*' /tmp/check-tree.$$ | sort -u | sed 's/$/: not formatted (bash scripts\/check-tree.sh --fix)/'
    status=1
fi
rm -f /tmp/check-tree.$$

spdx='SPDX-License-Identifier: Apache-2.0'
while IFS= read -r file; do
    # A script's first line may be its #! line; the licence line comes first after it.
    head -n 2 "$file" | grep -q "$spdx" || { echo "$file: no SPDX line at the top"; status=1; }
done < <(git ls-files '*.h' '*.cpp' '*.c' '*.sh' '*.py' 'CMakeLists.txt' '*/CMakeLists.txt' '.ci/run')

python3 scripts/check-layers.py || status=1
exit $status
