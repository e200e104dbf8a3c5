#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages the build needs, when they are missing.
set -euo pipefail

packages=(cmake g++ clang lld libclang-rt-14-dev make libgtest-dev libgmock-dev googletest
          libbenchmark-dev libembree-dev libtinyobjloader-dev libstb-dev libcli11-dev libassimp-dev libtinygltf-dev libopenexr-dev libpng-dev zlib1g-dev clang-format python3
          pybind11-dev python3-dev python3-numpy python3-pytest)
if [[ "${1:-}" == "--bench" ]]; then
    packages+=(libcgal-dev gnuplot-nox)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}" >&2
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
