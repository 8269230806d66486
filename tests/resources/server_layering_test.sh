#!/usr/bin/env bash
# The include check holds the server folders to their layers: a scratch copy
# of the server folders passes it as they are, and fails it once one include
# against the layers is planted, with one line naming the file, the line and
# the edge.
#
#   server_layering_test.sh SOURCE_ROOT SCRATCH_FOLDER
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 SOURCE_ROOT SCRATCH_FOLDER" >&2
  exit 2
fi
readonly SOURCE=$1 SCRATCH=$2
readonly CHECK=$SOURCE/cmake/check_server_includes.sh
readonly FOLDERS=(module runtime registrar product registration server)

# Each case: the file the include is planted in, the header it names, and
# what the check must say of it: the edge it refuses (upwards, between
# siblings, from the bottom to the top), or a header of the project outside
# the server folders.
readonly NOT_ALLOWED="is not allowed ("
readonly CASES=(
  "module/server_module.cc|server/class_table.h|the edge module -> server $NOT_ALLOWED"
  "module/module_heap.h|runtime/interface_table.h|the edge module -> runtime $NOT_ALLOWED"
  "runtime/interface_table.h|product/zep_prod.h|the edge runtime -> product $NOT_ALLOWED"
  "runtime/class_factory.cc|registrar/owned_key.h|the edge runtime -> registrar $NOT_ALLOWED"
  "registrar/script_parser.h|registration/server_registration.h|the edge registrar -> registration $NOT_ALLOWED"
  "product/zep_prod.cc|registrar/script_resource.h|the edge product -> registrar $NOT_ALLOWED"
  "registration/server_registration.cc|server/class_table.h|the edge registration -> server $NOT_ALLOWED"
  "server/exports.cc|tools/host_command.h|outside the server folders"
)

fresh_copy() {
  rm -rf "$SCRATCH"
  mkdir -p "$SCRATCH"
  local folder
  for folder in "${FOLDERS[@]}"; do cp -R "$SOURCE/$folder" "$SCRATCH/"; done
  # A header of the project that no server file may include.
  mkdir -p "$SCRATCH/tools"
  touch "$SCRATCH/tools/host_command.h"
}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

fresh_copy
"$CHECK" "$SCRATCH" >/dev/null 2>"$SCRATCH.err" ||
  fail "the unchanged copy is refused: $(cat "$SCRATCH.err")"

for entry in "${CASES[@]}"; do
  IFS='|' read -r file header said <<<"$entry"
  fresh_copy
  line=$(($(wc -l <"$SCRATCH/$file") + 1))
  echo "#include \"$header\"" >>"$SCRATCH/$file"
  status=0
  "$CHECK" "$SCRATCH" >/dev/null 2>"$SCRATCH.err" || status=$?
  expected="$file:$line: includes \"$header\"*$said*"
  if [ "$status" -ne 1 ]; then
    fail "$file with $header: exit status $status, not 1"
  elif [ "$(wc -l <"$SCRATCH.err")" -ne 1 ] ||
       [[ "$(cat "$SCRATCH.err")" != $expected ]]; then
    fail "$file with $header: said '$(cat "$SCRATCH.err")', not '$expected'"
  fi
done

rm -rf "$SCRATCH" "$SCRATCH.err"
[ "$failures" -eq 0 ] || exit 1
echo "${#CASES[@]} includes against the layers refused, each named"
