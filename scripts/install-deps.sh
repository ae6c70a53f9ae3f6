#!/bin/bash
# Installs, from Debian's packages, everything the build, the tests and the demo need.
# Run as root; a package that is already there is left alone.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    libsqlite3-dev sqlite3 libssl-dev libelf-dev liblzma-dev xz-utils
    libglib2.0-dev qtbase5-dev nlohmann-json3-dev libcli11-dev libfmt-dev
    googletest libgtest-dev libbenchmark-dev
    python3 python3-dbusmock dbus attr util-linux mount e2fsprogs rpm
    clang libclang-rt-14-dev valgrind
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
