#!/usr/bin/env bash
# Builds the ZepRtl installer from a built ZEPRTL.DLL with wixl (msitools):
#
#   packaging/msi/build-msi.sh ZEPRTL_TOOL DLL ARCH OUTPUT.msi
#
# ARCH is x86 or x64, and the DLL must be one of that machine: a 32-bit
# (i386, PE32) DLL for x86, a 64-bit (x86-64, PE32+) one for x64. The DLL's
# registry entries are harvested from the DLL itself (`zeprtl harvest`, which
# loads nothing and runs none of its code), with [#ZEPRTL.DLL], the installed
# file's path, as the module path; the package carries them as data in its
# Registry table and registers nothing by running code.
#
# Exits 2 on a usage error, 1 when the DLL is refused (one line saying why)
# or a step fails.
set -euo pipefail

if [ $# -ne 4 ] || { [ "$3" != x86 ] && [ "$3" != x64 ]; }; then
  echo "usage: $0 ZEPRTL_TOOL DLL x86|x64 OUTPUT.msi" >&2
  exit 2
fi
tool=$1 dll=$2 arch=$3
output=$(realpath -m "$4")
here=$(cd "$(dirname "$0")" && pwd)

# The bytes of file $1 from offset $2, $3 of them, as one hexadecimal string
# (shorter when the file ends first).
hex_bytes() {
  { od -An -v -tx1 -j"$2" -N"$3" "$1" 2>/dev/null || true; } | tr -d ' \n'
}

# The package architecture that PE file $1 is a DLL for, from its headers:
# the DOS header's "MZ" and its little-endian pointer (at 0x3C) to the
# "PE\0\0" signature; after the signature the file header, whose machine
# (i386 0x014C, x86-64 0x8664) comes first and whose characteristics (the DLL
# flag 0x2000) end it at byte 22; then the optional header, whose magic
# (PE32 0x10B, PE32+ 0x20B) must agree with the machine. Prints x86, x64, or
# "none" for any other file.
dll_arch() {
  local pointer offset header
  if [ "$(hex_bytes "$1" 0 2)" != 4d5a ]; then echo none; return; fi
  pointer=$(hex_bytes "$1" 60 4)
  if [ ${#pointer} -ne 8 ]; then echo none; return; fi
  offset=$((16#${pointer:6:2}${pointer:4:2}${pointer:2:2}${pointer:0:2}))
  header=$(hex_bytes "$1" "$offset" 26)
  if [ ${#header} -ne 52 ] || [ "${header:0:8}" != 50450000 ] ||
     (( (16#${header:46:2} & 0x20) == 0 )); then
    echo none
    return
  fi
  case "${header:8:4}:${header:48:4}" in
    4c01:0b01) echo x86 ;;
    6486:0b02) echo x64 ;;
    *) echo none ;;
  esac
}

if [ ! -f "$dll" ] || [ ! -r "$dll" ]; then
  echo "$0: cannot read $dll" >&2
  exit 1
fi
dll_found=$(dll_arch "$dll")
if [ "$dll_found" = none ]; then
  echo "$0: $dll is not a Windows DLL for x86 (32-bit) or x64 (64-bit)" >&2
  exit 1
fi
if [ "$dll_found" != "$arch" ]; then
  width=32
  [ "$dll_found" = x64 ] && width=64
  echo "$0: $dll is a $width-bit DLL ($dll_found), not one for an $arch package" >&2
  exit 1
fi

# wixl takes the file from the current folder, under the name it installs.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$dll" "$work/ZEPRTL.DLL"
"$tool" harvest "$dll" --module-path '[#ZEPRTL.DLL]' --format wix > "$work/registry.wxs"
(cd "$work" && wixl --arch "$arch" -D Arch="$arch" -o "$output" \
  "$here/ZepRtl.wxs" registry.wxs)
