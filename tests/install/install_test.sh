#!/usr/bin/env bash
# Builds the project in a build tree of its own and installs it into a fresh
# prefix other than /usr/local, leaving the install manifest of the build a
# user installs from alone. Then builds a small host against the installed
# header with pkg-config and with the CMake package (and installs that one),
# registers the installed server with the installed tool's default server,
# and runs the hosts with no LD_LIBRARY_PATH: they find the platform library
# by the run-time search path the package gave them.
#
#   install_test.sh SOURCE_DIR MAIN_BUILD_DIR TEST_BUILD_DIR [CMAKE_ARGS...]
set -euo pipefail
source=$1
main_build=$2
build=$3
shift 3
work=$(mktemp -d /tmp/zeprtl-install-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
trap 'echo "install test failed at line $LINENO" >&2' ERR
unset LD_LIBRARY_PATH
export ZEPRTL_REGISTRY=$work/registry.db

manifest_before=$(cat "$main_build/install_manifest.txt" 2>/dev/null || echo none)
cmake -S "$source" -B "$build" -G "Unix Makefiles" -DBUILD_TESTING=OFF "$@" > /dev/null
cmake --build "$build" -j2 --target zeprtl zeprtl_tool zeprtl_docs > /dev/null
cmake --install "$build" --prefix "$prefix" > /dev/null
test "$(cat "$main_build/install_manifest.txt" 2>/dev/null || echo none)" = "$manifest_before"
grep -qx "$prefix/bin/zeprtl" "$build/install_manifest.txt"

libdir=$(dirname "$(find "$prefix" -name 'libzeprtl.so' | head -n 1)")
test -L "$libdir/libzeprtl.so"
test -f "$libdir/libzeprtl.so.1.0.0"
test -x "$prefix/bin/zeprtl"
test -f "$prefix/include/zeprtl/product/product_info.h"
test -f "$prefix/share/man/man1/zeprtl.1"
grep -q 'complete .*-F _zeprtl zeprtl' "$prefix/share/bash-completion/completions/zeprtl"

# pkg-config: the file names the prefix it was installed under, and its
# folders relative to it, so a moved copy works with --define-prefix.
export PKG_CONFIG_PATH=$libdir/pkgconfig
test "$(pkg-config --variable=prefix zeprtl)" = "$prefix"
test "$(pkg-config --variable=server zeprtl)" = "$libdir/libzeprtl.so"
# shellcheck disable=SC2046
g++ -std=c++17 -o "$work/host-pkgconfig" "$source/tests/install/minimal_host.cc" \
  $(pkg-config --cflags --libs zeprtl)
cp -a "$prefix" "$work/moved"
PKG_CONFIG_PATH=${libdir/$prefix/$work/moved}/pkgconfig \
  pkg-config --define-prefix --cflags zeprtl | grep -q -- "-I$work/moved/include/zeprtl"

# The CMake package, its host built and installed.
mkdir "$work/cmake-host"
cp "$source/tests/install/minimal_host.cc" "$work/cmake-host/"
cp "$source/tests/install/CMakeLists.txt.in" "$work/cmake-host/CMakeLists.txt"
cmake -S "$work/cmake-host" -B "$work/cmake-host/build" -G "Unix Makefiles" \
  -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/cmake-host/build" > /dev/null
cmake --install "$work/cmake-host/build" --prefix "$work/host-prefix" > /dev/null

# The installed tool's default server is the installed one, and its help
# says so; registration records the unversioned name it was loaded by.
"$prefix/bin/zeprtl" register --help | tr -s ' \n' ' ' | grep -qF "this tool loads $libdir/libzeprtl.so."
"$prefix/bin/zeprtl" register | grep -q 'result: 0x00000000 S_OK'
"$prefix/bin/zeprtl" info --json | grep -q "\"serverPath\": \"$libdir/libzeprtl.so\""

expected="00010000 Software\\Ombrix\\Corvexa For Plotwise\\1.0"
test "$("$work/host-pkgconfig")" = "$expected"
test "$("$work/cmake-host/build/minimal_host")" = "$expected"
test "$("$work/host-prefix/bin/minimal_host")" = "$expected"
echo "install test passed"
