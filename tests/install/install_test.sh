#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds a small host against the
# installed header with pkg-config and with the CMake package, registers the
# installed server with the installed tool, and runs both hosts.
#
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d /tmp/zeprtl-install-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > /dev/null
libdir=$(dirname "$(find "$prefix" -name 'libzeprtl.so' | head -n 1)")
test -L "$libdir/libzeprtl.so"
test -f "$libdir/libzeprtl.so.1.0.0"
test -x "$prefix/bin/zeprtl"
test -f "$prefix/include/zeprtl/product/product_info.h"

export ZEPRTL_REGISTRY=$work/registry.db
export LD_LIBRARY_PATH=$libdir

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
sed -i "s|^prefix=.*|prefix=$prefix|; s|^libdir=.*|libdir=$libdir|; s|^includedir=.*|includedir=$prefix/include/zeprtl|" \
  "$libdir/pkgconfig/zeprtl.pc"
# shellcheck disable=SC2046
g++ -std=c++17 -o "$work/host-pkgconfig" "$source/tests/install/minimal_host.cc" \
  $(pkg-config --cflags --libs zeprtl)

# The CMake package
mkdir "$work/cmake-host"
cp "$source/tests/install/minimal_host.cc" "$work/cmake-host/"
cp "$source/tests/install/CMakeLists.txt.in" "$work/cmake-host/CMakeLists.txt"
cmake -S "$work/cmake-host" -B "$work/cmake-host/build" -G "Unix Makefiles" \
  -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/cmake-host/build" > /dev/null

# Registration records the unversioned name the server was loaded by.
"$prefix/bin/zeprtl" register "$libdir/libzeprtl.so" | grep -q 'result: 0x00000000 S_OK'
"$prefix/bin/zeprtl" info --json | grep -q "\"serverPath\": \"$libdir/libzeprtl.so\""

expected="00010000 Software\\Ombrix\\Corvexa For Plotwise\\1.0"
test "$("$work/host-pkgconfig")" = "$expected"
test "$("$work/cmake-host/build/minimal_host")" = "$expected"
echo "install test passed"
