#!/usr/bin/env bash
# Checks that the server folders reach the operating system only through the
# one platform header: every #include in them names either a header of this
# project (a path from the source root, of platform/ only platform.h) or a
# header of the C++ standard library. A system header (windows.h, dlfcn.h,
# unistd.h, ...) or another platform header included directly is a fault.
#
#   check_server_includes.sh SOURCE_ROOT
#
# Prints one line per fault and exits 1 when there is any.
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 SOURCE_ROOT" >&2
  exit 2
fi
root=$1
readonly FOLDERS=(module runtime product registrar registration)
readonly STANDARD_HEADERS="algorithm any array atomic bitset cassert cctype cerrno cfloat
  charconv chrono cinttypes climits cmath complex condition_variable cstdarg
  cstddef cstdint cstdio cstdlib cstring ctime cwchar deque exception
  functional initializer_list iterator limits list map memory mutex new
  numeric optional queue set stdexcept string string_view thread tuple
  type_traits typeinfo unordered_map unordered_set utility variant vector"
# One space around every name, so a match is a whole name.
readonly STANDARD=" $(echo $STANDARD_HEADERS) "

faults=0
checked=0
while IFS= read -r -d '' file; do
  checked=$((checked + 1))
  while IFS= read -r line; do
    number=${line%%:*}
    header=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*\([<"][^>"]*[>"]\).*/\1/p' <<<"${line#*:}")
    name=${header:1:${#header}-2}
    case "$header" in
      \<*)
        [[ "$STANDARD" == *" $name "* ]] && continue
        echo "${file#"$root"/}:$number: includes the system header <$name>" >&2 ;;
      \"platform/platform.h\") continue ;;
      \"platform/*)
        echo "${file#"$root"/}:$number: includes \"$name\" instead of platform/platform.h" >&2 ;;
      \"*)
        [ -f "$root/$name" ] && continue
        echo "${file#"$root"/}:$number: includes \"$name\", not a header of this project" >&2 ;;
      *)
        echo "${file#"$root"/}:$number: an #include this check cannot read" >&2 ;;
    esac
    faults=$((faults + 1))
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file")
done < <(find "${FOLDERS[@]/#/$root/}" -type f \( -name '*.h' -o -name '*.cc' \) -print0 2>/dev/null)

if [ "$checked" -eq 0 ]; then
  echo "$root: no server sources found" >&2
  exit 1
fi
[ "$faults" -eq 0 ] || exit 1
echo "$checked server files include only project and standard headers"
