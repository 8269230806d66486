#!/usr/bin/env bash
# Checks that every C++ file of the source tree (*.cc and *.h) is as
# clang-format writes it with the tree's .clang-format. The files are found
# by walking the tree, so a copy without version control (an archive) is
# checked the same way; build folders (build*), hidden folders and the
# fuzzing folders of older instructions (corpus, tlb-corpus) are not the
# project's sources and are left out.
#
# clang-format leaves some lines as they are written (a statement it reads as
# a module import, for one: a variable named `import`), and --dry-run then
# passes them however they look. So the files are also formatted again as a
# copy whose lines lost their indentation, and the copy must come back as the
# file is: a line clang-format does not format keeps the lost indentation
# and is named. The copy keeps the lines of raw strings and the comment lines
# that continue a trailing comment, whose places are the text's own.
#
#   check_format.sh SOURCE_ROOT [CLANG_FORMAT]
#
# Prints clang-format's findings and exits 1 when a file differs or holds a
# line clang-format leaves unformatted, 2 on a usage error, a missing
# clang-format or a tree with no C++ file.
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

# Each line without its indentation, but for a raw string's lines and a
# comment line at the column of the trailing comment before it; each file
# is written to the same path under the folder `copy`.
unindent='
FNR == 1 { if (dest) close(dest); dest = copy "/" FILENAME; inraw = 0; trailing = 0 }
inraw { print > dest; if (index($0, ")\"")) inraw = 0; next }
{
  commentOnly = $0 ~ /^[ \t]*\/\//
  column = index($0, "//")
  if (commentOnly && column > 1 && column == trailing) { print > dest; next }
  trailing = commentOnly ? 0 : column
  line = $0
  sub(/^[ \t]+/, "", line)
  print line > dest
  open = index($0, "R\"(")
  if (open && !index(substr($0, open + 3), ")\"")) inraw = 1
}'
copy=$(mktemp -d "${TMPDIR:-/tmp}/zeprtl-format-XXXXXX") || exit 2
trap 'rm -rf "$copy"' EXIT
# The copy is formatted by the same style files, each in its folder. The
# files of a folder whose style file turns formatting off (test inputs kept
# byte for byte) are as written on purpose, and are left out.
unformattedFolders=()
while IFS= read -r -d '' style; do
  mkdir -p "$copy/$(dirname "$style")" && cp "$root/$style" "$copy/$style" ||
    exit 2
  if grep -q '^DisableFormat: *true' "$root/$style"; then
    unformattedFolders+=("$(dirname "$style")/")
  fi
done < <(cd "$root" && find . \( -type d -path './build*' -prune \) -o \
  -type f -name .clang-format -print0)
formatted=()
for file in "${files[@]}"; do
  for folder in "${unformattedFolders[@]}"; do
    [ "${file#"$folder"}" = "$file" ] || continue 2
  done
  formatted+=("$file")
done
if [ ${#formatted[@]} -gt 0 ]; then
  printf '%s\0' "${formatted[@]}" | xargs -0 dirname | sort -u |
    (cd "$copy" && xargs mkdir -p) &&
    (cd "$root" && awk -v copy="$copy" "$unindent" "${formatted[@]}") &&
    (cd "$copy" && "$clang_format" -i "${formatted[@]}") || exit 2
fi
unformatted=0
for file in "${formatted[@]}"; do
  first=$(diff "$root/$file" "$copy/$file" | head -n 1)
  if [ -n "$first" ]; then
    echo "$file:${first%%[,acd]*}: clang-format leaves this line as written;" \
      "write it so that it formats it (a name it reads as a keyword?)" >&2
    unformatted=1
  fi
done
[ "$unformatted" -eq 0 ] || exit 1
echo "${#files[@]} C++ files are formatted"
