#!/bin/bash
# Stages `cmake --install` of a build tree and checks it against the manifest that the
# install functions wrote (cmake/TarvoInstall.cmake): exactly the registered files, a
# soname equal to the file name for each library, no RPATH or RUNPATH in any installed
# file, a pkg-config file that works for each library, and, for each library, a small
# C program built against its installed headers and run against the installed library.
#   install-check.sh BUILD_DIR MANIFEST RUNTIME_DIR CC CXX
# RUNTIME_DIR holds the outside libraries the deliverables load (the interpreter
# stand-in). Manifest records are tab-separated:
#   file PATH | library PATH PKG EXPORTS | c_header PKG HEADER | cxx_header PKG HEADER
#   | program PATH
set -euo pipefail
build=$1 manifest=$2 runtime=$3 cc=$4 cxx=$5

work=$(mktemp -d /tmp/install-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
cmake --install "$build" --prefix "$stage" >/dev/null

status=0
fail() {
    echo "install_check: $*" >&2
    status=1
}
records() { awk -F'\t' -v kind="$1" '$1 == kind { sub(/^[^\t]*\t/, ""); print }' "$manifest"; }

if ! diff -u --label registered --label installed <(records file | sort -u) \
        <(cd "$stage" && find . ! -type d | sed 's|^\./||' | sort); then
    fail "the staged install differs from the registered files"
fi

while read -r path; do
    [[ -f $stage/$path ]] || continue
    if [[ $(head -c 4 "$stage/$path") == $'\x7fELF' ]] && readelf -d "$stage/$path" | grep -Eq 'RPATH|RUNPATH'; then
        fail "$path carries a run-time search path: $(readelf -d "$stage/$path" | grep -E 'RPATH|RUNPATH')"
    fi
done < <(records file)

while read -r path; do
    [[ -x $stage/$path ]] || fail "$path is not executable"
done < <(records program)

while IFS=$'\t' read -r path package exports; do
    library=$stage/$path
    libdir=${library%/*}
    [[ -f $library ]] || continue
    soname=$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    [[ $soname == "${path##*/}" ]] || fail "$path: soname '$soname' is not its file name"

    export PKG_CONFIG_PATH=$libdir/pkgconfig
    if ! flags=$(pkg-config --cflags --libs "$package"); then
        fail "pkg-config --cflags --libs $package fails"
        continue
    fi

    # Every C name the library exports, referenced through its installed C headers.
    program=$work/$package.c
    {
        records c_header | awk -F'\t' -v p="$package" '$1 == p { print "#include <" $2 ">" }'
        echo "#include <stdio.h>"
        echo "static const void *const exported[] = {"
        grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' -e '::' -e '(' "$exports" | sed 's/.*/    (const void *)\&&,/'
        echo "};"
        echo "int main(void) {"
        echo "    for (size_t i = 0; i < sizeof exported / sizeof exported[0]; ++i)"
        echo "        if (!exported[i]) return 1;"
        echo "    puts(\"$package: linked and loaded\");"
        echo "    return 0;"
        echo "}"
    } > "$program"
    # shellcheck disable=SC2086 # pkg-config's flags are words
    if ! "$cc" -Wall -Werror -o "$work/$package" "$program" $flags "-Wl,-rpath-link,$libdir:$runtime"; then
        fail "$package: a C program does not build against the installed headers and library"
    elif ! LD_BIND_NOW=1 LD_LIBRARY_PATH=$libdir:$runtime "$work/$package"; then
        fail "$package: a C program built against the installed library does not run"
    fi

    # C++ callers include the C headers and the C++ ones.
    # shellcheck disable=SC2086
    if ! { records c_header; records cxx_header; } | awk -F'\t' -v p="$package" '$1 == p && $2 ~ /\.h$/ { print "#include <" $2 ">" }' |
            "$cxx" -std=c++23 -Wall -Werror -fsyntax-only -x c++ - $(pkg-config --cflags "$package"); then
        fail "$package: the installed headers do not compile as C++"
    fi
done < <(records library)

exit $status
