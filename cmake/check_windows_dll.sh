#!/usr/bin/env bash
# Checks a built ZEPRTL.DLL without running it, from what the cross binutils'
# objdump reads out of its headers:
#   - the file is a PE image for the expected machine, and a DLL;
#   - it exports exactly DllCanUnloadNow, DllGetClassObject, DllRegisterServer
#     and DllUnregisterServer, undecorated, at ordinals 1 to 4 in that order;
#   - it imports only from DLLs that every Windows has (the compiler's own
#     runtimes are linked in, so nothing else has to lie beside it);
#   - it is stripped: no DWARF section is left in it, and its debug link
#     names DLL.debug, which lies beside it with the checksum the link holds.
#
#   check_windows_dll.sh OBJDUMP DLL i386|x86-64
#
# Prints one line per fault found and exits 1 when there is any, 2 on a usage
# error or a file objdump cannot read.
set -uo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 OBJDUMP DLL i386|x86-64" >&2
  exit 2
fi
objdump=$1 dll=$2 machine=$3

case "$machine" in
  i386) format=pei-i386 architecture=i386 ;;
  x86-64) format=pei-x86-64 architecture=i386:x86-64 ;;
  *) echo "$0: unknown machine '$machine'" >&2; exit 2 ;;
esac

readonly EXPORTS="DllCanUnloadNow@1 DllGetClassObject@2 DllRegisterServer@3 DllUnregisterServer@4"
readonly IMPORTS="ADVAPI32.DLL KERNEL32.DLL MSVCRT.DLL OLE32.DLL OLEAUT32.DLL USER32.DLL"

if ! fileHeader=$("$objdump" -f "$dll" 2>&1) ||
   ! privateHeaders=$("$objdump" -p "$dll" 2>&1); then
  echo "$dll: objdump cannot read it: $fileHeader" >&2
  exit 2
fi

faults=0
fault() {
  echo "$dll: $*" >&2
  faults=$((faults + 1))
}

# The format and architecture lines of objdump -f.
grep -q "file format $format\$" <<<"$fileHeader" ||
  fault "not a $format image: $(grep -o 'file format .*' <<<"$fileHeader")"
grep -q "^architecture: $architecture," <<<"$fileHeader" ||
  fault "architecture is not $architecture: $(grep -o '^architecture: [^,]*' <<<"$fileHeader")"

# The COFF characteristics, listed one flag a line below their value.
characteristics=$(sed -n '/^Characteristics /,/^$/p' <<<"$privateHeaders")
grep -qx $'\tDLL' <<<"$characteristics" || fault "its characteristics do not mark a DLL"

# Every exported function, named or not, has a slot in the address table;
# its count is the first such line, the table's address the second.
slots=$(sed -n 's/^\tExport Address Table[ \t]*\([0-9a-fA-F]\{1,\}\)$/\1/p' <<<"$privateHeaders" |
  head -n 1)
[ "$((16#${slots:-0}))" -eq 4 ] || fault "export address table has $((16#${slots:-0})) entries, not 4"

# The name table lists each name with its unbiased ordinal; the ordinal is
# that plus the ordinal base.
exports=$(awk '
  /^Export Address Table -- Ordinal Base/ { base = $NF }
  /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
  names && /^$/ { names = 0 }
  names { gsub(/[][]/, " "); printf "%s%s@%d", sep, $2, $1 + base; sep = " " }
' <<<"$privateHeaders")
[ "$exports" = "$EXPORTS" ] || fault "exports '$exports', not '$EXPORTS'"

# Imported DLL names, compared without regard to case.
while read -r imported; do
  upper=${imported^^}
  case " $IMPORTS " in
    *" $upper "*) ;;
    *) fault "imports $imported, which is not one of $IMPORTS" ;;
  esac
done < <(sed -n 's/^\tDLL Name: //p' <<<"$privateHeaders")

# Section names, from objdump -h: the index, then the name, on each
# section's first line.
debugSections=$("$objdump" -h "$dll" 2>/dev/null |
  awk '$1 ~ /^[0-9]+$/ && $2 ~ /^\.debug_/ { printf "%s%s", sep, $2; sep = " " }')
[ -z "$debugSections" ] || fault "is not stripped: it holds $debugSections"

# objdump follows the debug link only to a file whose checksum matches.
debugFile=$(basename "$dll").debug
links=$("$objdump" -Wk "$dll" 2>&1)
grep -qx "  Separate debug info file: $debugFile" <<<"$links" ||
  fault "has no debug link naming $debugFile"
grep -q "Found separate debug info file: .*$debugFile\$" <<<"$links" ||
  fault "its debug file $debugFile is not beside it, or not the one its link names"

[ "$faults" -eq 0 ] || exit 1
echo "$dll: $format DLL, exports $EXPORTS, imports only system DLLs, stripped, debug information in $debugFile"
