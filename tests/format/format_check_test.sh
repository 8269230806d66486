#!/usr/bin/env bash
# The formatting check on a tree of its own that is no version-controlled
# checkout (as an archive of the project is): it passes a formatted tree,
# names a file that differs, leaves build, hidden and old fuzzing folders
# alone, checks a deeper folder whose name only starts with "build", names a
# line clang-format leaves as written (which its own check passes), keeps to
# a folder's own style file, and refuses a tree with no C++ file.
#
#   format_check_test.sh SOURCE_DIR CLANG_FORMAT
set -euo pipefail
source=$1
clang_format=$2
work=$(mktemp -d /tmp/zeprtl-format-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'echo "format check test failed at line $LINENO" >&2' ERR
check="$source/cmake/check_format.sh"
formatted='int Answer() { return 42; }'
unformatted='int  Answer( ){return 42;}'

tree=$work/tree
mkdir -p "$tree"
cp "$source/.clang-format" "$tree/"

# No C++ file at all: a check that checked nothing must not pass.
status=0
"$check" "$tree" "$clang_format" > /dev/null 2> "$work/err.txt" || status=$?
test "$status" -eq 2
grep -q "no C++ files found" "$work/err.txt"

# Formatted sources pass; what is not the project's is not looked at.
mkdir -p "$tree/module" "$tree/tools/build_helpers" "$tree/build/gen" \
  "$tree/build-win" "$tree/.cache" "$tree/corpus" "$tree/tlb-corpus"
echo "$formatted" > "$tree/module/answer.cc"
echo "$formatted" > "$tree/tools/build_helpers/answer.h"
for folder in build/gen build-win .cache corpus tlb-corpus; do
  echo "$unformatted" > "$tree/$folder/stray.cc"
done
"$check" "$tree" "$clang_format" > "$work/out.txt"
grep -qx "2 C++ files are formatted" "$work/out.txt"

# A file that differs fails the check, named, wherever it sits in the tree.
for file in module/answer.cc tools/build_helpers/answer.h; do
  echo "$unformatted" > "$tree/$file"
  status=0
  "$check" "$tree" "$clang_format" > /dev/null 2> "$work/err.txt" || status=$?
  test "$status" -eq 1
  grep -q "$file:1:.*code should be clang-formatted" "$work/err.txt"
  echo "$formatted" > "$tree/$file"
done
# A line clang-format leaves as written: it reads a statement that starts
# with `import` as a module import, and its own check passes the file.
printf '%s\n' 'void Wire(App* import) {' '  import->callback([] {' \
  '      Run(  1);' '});' '}' > "$tree/module/wire.cc"
(cd "$tree" && "$clang_format" --dry-run --Werror module/wire.cc)
status=0
"$check" "$tree" "$clang_format" > /dev/null 2> "$work/err.txt" || status=$?
test "$status" -eq 1
grep -q "module/wire.cc:2: clang-format leaves this line as written" \
  "$work/err.txt"
rm "$tree/module/wire.cc"

# What the formatter places by the text, not by the indentation, passes: a
# raw string's lines and a comment continuing a trailing comment; and so
# does a folder whose own style file turns formatting off.
printf '%s\n' 'const char kText[] = R"(first' '    indented line' \
  ')";' 'int value = 0;  // a trailing comment' \
  '                // that goes on here' > "$tree/module/placed.cc"
mkdir -p "$tree/fixtures"
printf 'DisableFormat: true\n' > "$tree/fixtures/.clang-format"
printf '%s\n' 'int f() {' '      return 1; }' > "$tree/fixtures/as_is.cc"
"$check" "$tree" "$clang_format" > "$work/out.txt"
grep -qx "4 C++ files are formatted" "$work/out.txt"
echo "format check test passed"
