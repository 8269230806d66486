#!/usr/bin/env bash
# Checks that every C++ file of the source tree (*.cc and *.h) is as
# clang-format writes it with the tree's .clang-format. The files are found
# by walking the tree, so a copy without version control (an archive) is
# checked the same way; build folders (build*), hidden folders and the
# fuzzing folders of older instructions (corpus, tlb-corpus) are not the
# project's sources and are left out.
#
#   check_format.sh SOURCE_ROOT [CLANG_FORMAT]
#
# Prints clang-format's findings and exits 1 when a file differs, 2 on a
# usage error, a missing clang-format or a tree with no C++ file.
set -uo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 SOURCE_ROOT [CLANG_FORMAT]" >&2
  exit 2
fi
root=$1
clang_format=${2:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
  echo "$0: $clang_format is not installed (apt-get install clang-format)" >&2
  exit 2
fi

files=()
while IFS= read -r -d '' file; do
  files+=("$file")
done < <(cd "$root" && find . -mindepth 1 \
  \( -type d \( -path './build*' -o -name '.*' -o -path ./corpus -o -path ./tlb-corpus \) -prune \) \
  -o -type f \( -name '*.cc' -o -name '*.h' \) -print0 | sort -z)
if [ ${#files[@]} -eq 0 ]; then
  echo "$root: no C++ files found" >&2
  exit 2
fi
(cd "$root" && "$clang_format" --dry-run --Werror "${files[@]}") || exit 1
echo "${#files[@]} C++ files are formatted"
