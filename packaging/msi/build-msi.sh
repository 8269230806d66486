#!/usr/bin/env bash
# Builds the ZepRtl installer from a built ZEPRTL.DLL with wixl (msitools):
#
#   packaging/msi/build-msi.sh ZEPRTL_TOOL DLL ARCH OUTPUT.msi
#
# ARCH is x86 or x64. The DLL's registry entries are harvested from the DLL
# itself (`zeprtl harvest`, which loads nothing and runs none of its code),
# with [#ZEPRTL.DLL], the installed file's path, as the module path; the
# package carries them as data in its Registry table and registers nothing
# by running code.
set -euo pipefail

if [ $# -ne 4 ] || { [ "$3" != x86 ] && [ "$3" != x64 ]; }; then
  echo "usage: $0 ZEPRTL_TOOL DLL x86|x64 OUTPUT.msi" >&2
  exit 2
fi
tool=$1 dll=$2 arch=$3
output=$(realpath -m "$4")
here=$(cd "$(dirname "$0")" && pwd)

# wixl takes the file from the current folder, under the name it installs.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$dll" "$work/ZEPRTL.DLL"
"$tool" harvest "$dll" --module-path '[#ZEPRTL.DLL]' --format wix > "$work/registry.wxs"
(cd "$work" && wixl --arch "$arch" -D Arch="$arch" -o "$output" \
  "$here/ZepRtl.wxs" registry.wxs)
