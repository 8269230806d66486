#!/usr/bin/env bash
# Sets up, builds and runs ZepRtl on a Debian machine.
#
#   ./dev.sh demo   install what is missing, build, and run the main job
#   ./dev.sh test   install what is missing, build, and run every test
#
# Packages are installed with apt-get (as root, or through sudo when not).
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  cmake make g++ pkg-config
  libsqlite3-dev libffi-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  binutils-mingw-w64-i686 mingw-w64-tools g++-mingw-w64-i686 faketime
  clang libclang-rt-14-dev python3
  msitools wixl
)
JOBS=$(nproc 2>/dev/null || echo 2)

install_missing() {
  local missing=() package
  for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

build() {
  cmake -S . -B build -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j"$JOBS"
}

# The server folders compiled and linked as the 32-bit Windows ZEPRTL.DLL.
build_windows() {
  cmake -S . -B build-win -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release
  cmake --build build-win -j"$JOBS"
}

# The library exports the four server functions by name at ordinals 1 to 4.
check_windows_exports() {
  local exports
  exports=$(i686-w64-mingw32-objdump -p build-win/bin/ZEPRTL.DLL |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -o 'Dll[A-Za-z]*' | tr '\n' ' ')
  if [ "$exports" != "DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer " ]; then
    echo "ZEPRTL.DLL exports '$exports'" >&2
    return 1
  fi
}

# The Windows installers, built with msitools from the cross-built DLLs and
# read back: build-win/ZepRtl-1.0.0-x86.msi, and build-win64/ZepRtl-1.0.0-x64.msi
# when the 64-bit DLL was built.
build_installers() {
  if ! command -v wixl >/dev/null; then
    echo "wixl (msitools) is not installed: no installer built" >&2
    return 0
  fi
  local arch folder package
  for arch in x86 x64; do
    folder=build-win
    [ "$arch" = x64 ] && folder=build-win64
    [ "$arch" = x64 ] && [ ! -f "$folder/bin/ZEPRTL.DLL" ] && continue
    package="$folder/ZepRtl-1.0.0-$arch.msi"
    packaging/msi/build-msi.sh build/bin/zeprtl "$folder/bin/ZEPRTL.DLL" "$arch" "$package"
    packaging/msi/check-msi.py build/bin/zeprtl "$folder/bin/ZEPRTL.DLL" "$package"
  done
}

run_tests() {
  ctest --test-dir build --output-on-failure -j"$JOBS" --timeout 300
}

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
# The install test is left out: it builds a host without the sanitizers
# against the installed (here: instrumented) platform library.
run_sanitized_tests() {
  cmake -S . -B build-asan -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Debug \
    -DZEPRTL_SANITIZE=address,undefined
  cmake --build build-asan -j"$JOBS"
  ctest --test-dir build-asan --output-on-failure -j"$JOBS" --timeout 300 \
    -E '^install\.'
}

# The suites with tests of several threads, under ThreadSanitizer. Each test
# makes a registry of its own; the variable keeps any other test off the
# user's registry.
run_thread_sanitized_tests() {
  local targets=(kernel_tests registry_tests automation_tests module_tests
                 product_thread_tests)
  cmake -S . -B build-tsan -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Debug \
    -DZEPRTL_SANITIZE=thread
  cmake --build build-tsan -j"$JOBS" --target "${targets[@]}"
  local target
  for target in "${targets[@]}"; do
    ZEPRTL_REGISTRY="$PWD/build-tsan/unused-registry.db" \
      build-tsan/bin/"$target" --gtest_brief=1
  done
}

# clang, with warnings as errors (tautological comparisons included), builds
# everything: the server, the tool, the tests, the benchmarks and the fuzz
# targets.
build_with_clang() {
  CC=clang CXX=clang++ cmake -S . -B build-clang -G "Unix Makefiles" \
    -DCMAKE_BUILD_TYPE=Debug -DZEPRTL_WERROR=ON -DZEPRTL_FUZZ=ON
  cmake --build build-clang -j"$JOBS"
}

readonly CLASS_KEY='HKCR\CLSID\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}'

# The main job: register the server into the default registry, show what a
# host reads, and the registry entries registration made.
demo() {
  echo "== zeprtl register"
  build/bin/zeprtl register
  echo "== zeprtl info"
  build/bin/zeprtl info
  echo "== zeprtl reg export $CLASS_KEY"
  build/bin/zeprtl reg export "$CLASS_KEY"
}

case "${1:-}" in
  demo)
    install_missing
    build
    demo
    ;;
  test)
    install_missing
    build
    build_windows
    check_windows_exports
    build_installers
    run_tests
    run_sanitized_tests
    run_thread_sanitized_tests
    build_with_clang
    ;;
  *)
    echo "usage: $0 demo|test" >&2
    exit 2
    ;;
esac
