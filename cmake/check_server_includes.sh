#!/usr/bin/env bash
# Checks the includes of the server folders:
# - they reach the operating system only through the one platform header:
#   every #include names either a header of this project (a path from the
#   source root, of platform/ only platform.h) or a header of the C++
#   standard library. A system header (windows.h, dlfcn.h, unistd.h, ...) or
#   another platform header included directly is a fault.
# - they run one way, from the top layer down: a file may include a header
#   of another server folder only along an edge of EDGES below. Any other
#   edge, one upwards above all, is a fault, and so is a header of the
#   project outside the server folders (tools/, tests/, ...).
#
#   check_server_includes.sh [--graph] SOURCE_ROOT
#
# Prints one line per fault (file, line, what is wrong) and exits 1 when
# there is any. With --graph it also prints the folder graph: each edge
# between two server folders that an include takes, with the number of
# includes that take it.
set -uo pipefail

graph=0
if [ "${1:-}" = --graph ]; then
  graph=1
  shift
fi
if [ $# -ne 1 ]; then
  echo "usage: $0 [--graph] SOURCE_ROOT" >&2
  exit 2
fi
root=$1
readonly FOLDERS=(module runtime registrar product registration server)
# The layers, each "FOLDER:FOLDERS IT MAY INCLUDE". module/ (the module
# record, heap, MakeObject, text helpers) is the bottom and includes only the
# platform header; server/ assembles the class table and the exports on top.
readonly EDGES=(
  "module:"
  "runtime:module"
  "registrar:module"
  "product:module runtime"
  "registration:module registrar product"
  "server:module runtime registrar product registration"
)
readonly STANDARD_HEADERS="algorithm any array atomic bitset cassert cctype cerrno cfloat
  charconv chrono cinttypes climits cmath complex condition_variable cstdarg
  cstddef cstdint cstdio cstdlib cstring ctime cwchar deque exception
  functional initializer_list iterator limits list map memory mutex new
  numeric optional queue set stdexcept string string_view thread tuple
  type_traits typeinfo unordered_map unordered_set utility variant vector"
# One space around every name, so a match is a whole name.
readonly STANDARD=" $(echo $STANDARD_HEADERS) "

# Sets `below` to the folders that folder $1 may include, one space around
# each.
allowed_below() {
  local edge
  below=" "
  for edge in "${EDGES[@]}"; do
    [ "${edge%%:*}" = "$1" ] && below=" ${edge#*:} "
  done
}

# Sets `fault` to what is wrong with including `header` (with its quotes or
# brackets) in a file of `folder`, or to "" when it is allowed.
include_fault() {
  local folder=$1 header=$2
  local name=${header:1:${#header}-2}
  fault=""
  case "$header" in
    \<*)
      [[ "$STANDARD" == *" $name "* ]] ||
        fault="includes the system header <$name>" ;;
    \"platform/platform.h\") ;;
    \"platform/*)
      fault="includes \"$name\" instead of platform/platform.h" ;;
    \"*)
      local target=${name%%/*}
      allowed_below "$folder"
      if [ "$target" != "$folder" ] && [[ " ${FOLDERS[*]} " == *" $target "* ]]; then
        edges["$folder -> $target"]=$((${edges["$folder -> $target"]:-0} + 1))
      fi
      if [ ! -f "$root/$name" ]; then
        fault="includes \"$name\", not a header of this project"
      elif [[ " ${FOLDERS[*]} " != *" $target "* ]]; then
        fault="includes \"$name\", outside the server folders"
      elif [ "$target" != "$folder" ] && [[ "$below" != *" $target "* ]]; then
        below=$(echo $below)
        fault="includes \"$name\": the edge $folder -> $target is not allowed"
        fault+=" ($folder may include ${below:-no other server folder})"
      fi ;;
    *)
      fault="an #include this check cannot read" ;;
  esac
}

readonly INCLUDE='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"][^>"]*[>"])'
faults=0
checked=0
declare -A edges=()
while IFS= read -r -d '' file; do
  checked=$((checked + 1))
  relative=${file#"$root"/}
  folder=${relative%%/*}
  while IFS= read -r line; do
    number=${line%%:*}
    header=""
    [[ "${line#*:}" =~ $INCLUDE ]] && header=${BASH_REMATCH[1]}
    include_fault "$folder" "$header"
    [ -z "$fault" ] && continue
    echo "$relative:$number: $fault" >&2
    faults=$((faults + 1))
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file")
done < <(find "${FOLDERS[@]/#/$root/}" -type f \( -name '*.h' -o -name '*.cc' \) -print0 2>/dev/null)

if [ "$graph" -eq 1 ]; then
  for edge in "${!edges[@]}"; do
    echo "$edge (${edges[$edge]})"
  done | sort
fi
if [ "$checked" -eq 0 ]; then
  echo "$root: no server sources found" >&2
  exit 1
fi
[ "$faults" -eq 0 ] || exit 1
echo "$checked server files include only project and standard headers, along the layers' edges"
