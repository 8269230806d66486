#!/usr/bin/env bash
# Builds the Debian package zeprtl_VERSION_ARCH.deb in BUILD_DIR (default
# build-deb), a build tree of its own configured for /usr with Debian's
# compiler and linker flags (dpkg-buildflags, every hardening feature on),
# and prints the package's path. Needs dpkg-dev (dpkg-buildflags, and
# dpkg-shlibdeps for the package's Depends).
#
#   packaging/deb/build-deb.sh [BUILD_DIR [CMAKE_ARGS...]]
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "${1:-build-deb}")
shift $(( $# > 0 ? 1 : 0 ))

flags() {
  (cd "$source" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1")
}

cmake -S "$source" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
  -DCMAKE_C_FLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" "$@" > /dev/null
cmake --build "$build" -j2 --target zeprtl zeprtl_tool zeprtl_docs > /dev/null
(cd "$build" && cpack -G DEB > /dev/null)
ls "$build"/zeprtl_*.deb
