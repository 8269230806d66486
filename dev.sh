#!/usr/bin/env bash
# Sets up, builds and runs ZepRtl on a Debian machine.
#
#   ./dev.sh demo   install what is missing, build what the main job runs, run it
#   ./dev.sh test   install what is missing, build, and run every test
#   ./dev.sh bench  install what is missing, run the benchmarks (bench/run.sh)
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
  binutils-mingw-w64-x86-64 g++-mingw-w64-x86-64
  clang libclang-rt-14-dev python3
  help2man bash-completion gnuplot-nox time msitools wixl libxml2-utils
  dpkg-dev fakeroot lintian clang-format
  g++-multilib qemu-user-static
  libsqlite3-dev:i386 libffi-dev:i386 libgtest-dev:i386 libgmock-dev:i386
)
JOBS=$(nproc 2>/dev/null || echo 2)
SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi

install_missing() {
  local missing=() package
  for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  # The 32-bit build's libraries are packages of Debian's i386 architecture.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${SUDO[@]}" dpkg --add-architecture i386
  fi
  echo "Installing: ${missing[*]}"
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

# What the main job runs: the server library and the tool, with the platform
# library that both load. The rest (tests, benchmarks, the Windows DLLs, the
# manual page) is the test command's to build.
readonly DEMO_TARGETS=(zeprtl_platform zeprtl zeprtl_tool)

# Configures build/ and builds the targets named, or everything.
build() {
  cmake -S . -B build -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j"$JOBS" ${1:+--target "$@"}
}

# The server folders compiled and linked as ZEPRTL.DLL for 32-bit Windows
# (build-win/bin) and for 64-bit Windows (build-win64/bin). The POSIX build
# builds them there too, for its tests; this builds them on their own.
build_windows() {
  build_windows_dll build-win mingw-i686
  build_windows_dll build-win64 mingw-x86_64
}

# Builds ZEPRTL.DLL in folder $1 with toolchain file cmake/$2.cmake: the
# stripped DLL in $1/bin, its debug information in $1/bin/ZEPRTL.DLL.debug,
# which the DLL's debug link names.
build_windows_dll() {
  cmake -S . -B "$1" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$2.cmake" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$1" -j"$JOBS" --target zeprtl
}

# Each DLL is a DLL of its machine, exports the four server functions by name
# at ordinals 1 to 4, imports only from system DLLs, and is stripped, with its
# debug file beside it. Its resources are
# compared with libzeprtl.so's by the test suite (resources_tests).
check_windows_dlls() {
  cmake/check_windows_dll.sh i686-w64-mingw32-objdump build-win/bin/ZEPRTL.DLL i386
  cmake/check_windows_dll.sh x86_64-w64-mingw32-objdump build-win64/bin/ZEPRTL.DLL x86-64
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

# Every C++ file is as clang-format (.clang-format) writes it. The files are
# found by walking the tree, so an archive of the project is checked too.
check_format() {
  cmake/check_format.sh .
}

run_tests() {
  ctest --test-dir build --output-on-failure -j"$JOBS" --timeout 300
}

# binfmt_misc's entry for i386 ELF programs (executables and shared objects,
# any OS/ABI byte): the kernel hands each to qemu-i386-static. With the F
# flag the interpreter is opened once, when registered, so it serves every
# mount namespace and root, and CTest runs 32-bit programs as any other.
readonly I386_BINFMT=':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F'

# Whether a 32-bit program built here runs.
i386_programs_run() {
  local probe status=0
  probe=$(mktemp -d)
  printf 'int main(void) { return 0; }\n' > "$probe/probe.c"
  gcc -m32 -o "$probe/probe" "$probe/probe.c" && "$probe/probe" 2>/dev/null || status=1
  rm -rf "$probe"
  return "$status"
}

# Makes 32-bit programs run: natively where the kernel runs them (IA-32
# emulation on), and nothing is changed; elsewhere through qemu-i386-static,
# registered with binfmt_misc (mounted first when it is not).
enable_i386_programs() {
  i386_programs_run && return 0
  local binfmt=/proc/sys/fs/binfmt_misc
  echo "32-bit programs do not run natively: running them with qemu-i386-static"
  if [ ! -e "$binfmt/register" ]; then
    "${SUDO[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  if [ -e "$binfmt/qemu-i386" ]; then
    echo 1 | "${SUDO[@]}" tee "$binfmt/qemu-i386" > /dev/null
  else
    printf '%s' "$I386_BINFMT" | "${SUDO[@]}" tee "$binfmt/register" > /dev/null
  fi
  if ! i386_programs_run; then
    echo "32-bit programs do not run, not even with qemu-i386-static" >&2
    return 1
  fi
}

# The whole project built for 32-bit Linux (build-i386, cmake/linux-i386.cmake)
# and its suite run once, without the sanitizers: the data model of neither
# other build (32-bit long and pointers; 64-bit integers and doubles aligned
# to 4 inside records). The install and package tests are the machine's own
# architecture's and are not registered there.
run_i386_tests() {
  enable_i386_programs
  cmake -S . -B build-i386 -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/linux-i386.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build-i386 -j"$JOBS"
  ctest --test-dir build-i386 --output-on-failure -j"$JOBS" --timeout 600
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
                 product_thread_tests com_tests)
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

# One fuzz target of the clang build for about 30 seconds, on a copy of its
# seed corpus (fuzz/corpus/NAME, and any further seed files given) in
# build-fuzz/ci/: an input that once failed is in the corpus, so failing
# again fails the run.
run_fuzz_target() {
  local target=$1 work=build-fuzz/ci/$1
  rm -rf "$work" && mkdir -p "$work"
  cp fuzz/corpus/"$2"/* "$work"/
  # Further seeds are named by their whole path: both DLLs are ZEPRTL.DLL.
  local seed
  for seed in "${@:3}"; do cp "$seed" "$work/${seed//\//_}"; done
  if ! build-clang/bin/"$target" -max_total_time=30 -timeout=25 \
      -artifact_prefix="$work-" "$work" 2>"$work.log"; then
    echo "== $target FAILED" >&2
    tail -n 40 "$work.log" >&2
    return 1
  fi
  echo "== $target"
}

# Every fuzz target, $JOBS at a time. Both code pages of the script engine
# share one corpus.
run_fuzz_targets() {
  local pair pid pids=() failed=0
  for pair in reg_file_fuzz:reg_file reg_store_fuzz:reg_store \
      resource_image_fuzz:resource_image \
      typelib_fuzz:typelib script_walk_1252_fuzz:script_walk \
      script_walk_932_fuzz:script_walk expand_script_fuzz:expand_script \
      variant_text_fuzz:variant_text elf_image_fuzz:elf_image \
      pe_loader_fuzz:pe_loader; do
    local seeds=()
    # The library check starts from the server library's own bytes, the PE
    # loader's decoding from both DLLs'.
    [ "$pair" = elf_image_fuzz:elf_image ] && seeds=(build-clang/bin/libzeprtl.so.1.0.0)
    [ "$pair" = pe_loader_fuzz:pe_loader ] && seeds=(build-win/bin/ZEPRTL.DLL build-win64/bin/ZEPRTL.DLL)
    run_fuzz_target "${pair%%:*}" "${pair#*:}" "${seeds[@]}" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$JOBS" ]; then
      wait "${pids[0]}" || failed=1
      pids=("${pids[@]:1}")
    fi
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  return "$failed"
}

readonly CLASS_KEY='HKCR\CLSID\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}'

# The main job: register the server into the default registry, show what a
# host reads, and the registry entries registration made.
demo() {
  # The default registry's machine hive is root's to write: anyone else
  # registers for themselves alone (--user), which needs no rights. With
  # ZEPRTL_REGISTRY (one file for every root) plain register is always right.
  local scope=()
  if [ "$(id -u)" != 0 ] && [ -z "${ZEPRTL_REGISTRY:-}" ]; then scope=(--user); fi
  echo "== zeprtl register${scope[*]:+ ${scope[*]}}"
  build/bin/zeprtl register "${scope[@]}"
  echo "== zeprtl info"
  build/bin/zeprtl info
  echo "== zeprtl reg export $CLASS_KEY"
  build/bin/zeprtl reg export "$CLASS_KEY"
}

case "${1:-}" in
  demo)
    install_missing
    build "${DEMO_TARGETS[@]}"
    demo
    ;;
  test)
    install_missing
    check_format
    build
    build_windows
    check_windows_dlls
    build_installers
    run_tests
    run_i386_tests
    run_sanitized_tests
    run_thread_sanitized_tests
    build_with_clang
    run_fuzz_targets
    ;;
  bench)
    install_missing
    bench/run.sh
    ;;
  *)
    echo "usage: $0 demo|test|bench" >&2
    exit 2
    ;;
esac
