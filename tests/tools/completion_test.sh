#!/usr/bin/env bash
# The manual page and the bash completion are generated, and the completion
# offers each command's subcommands and options, and leaves an option's
# value (a file) to bash's own completion.
#
#   completion_test.sh COMPLETION_FILE MAN_FILE
set -euo pipefail
completion=$1
man=$2
trap 'echo "completion test failed at line $LINENO" >&2' ERR

grep -q '^\.TH ZEPRTL "1"' "$man"
grep -q 'typelib' "$man"
grep -qF '\-\-registry' "$man"

# shellcheck source=/dev/null
source "$completion"
# Prints what completing the last of the words offers, one line.
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _zeprtl
  echo "${COMPREPLY[*]:-}"
}
# Fails unless every one of WORDS... is among what completing offers.
expect_all() {
  local offered=" $1 " word
  shift
  for word in "$@"; do
    [[ $offered == *" $word "* ]] || { echo "'$word' not offered: $offered" >&2; return 1; }
  done
}

expect_all "$(offers zeprtl '')" register unregister info reg script typelib
expect_all "$(offers zeprtl reg '')" query add delete export import protect where
expect_all "$(offers zeprtl register --)" --user --registry
expect_all "$(offers zeprtl unregister --)" --user
expect_all "$(offers zeprtl --registry r.db script '')" apply remove check
expect_all "$(offers zeprtl typelib '')" dump register unregister
test "$(offers zeprtl reg ex)" = "export"
test "$(offers zeprtl --reg)" = "--registry"
expect_all "$(offers zeprtl script apply --)" --dry-run --registry --help
expect_all "$(offers zeprtl reg add --)" --value --type --data --registry
test "$(offers zeprtl --registry '')" = ""
test "$(offers zeprtl reg import '')" = ""
if [[ " $(offers zeprtl --) " == *" --bash-completion "* ]]; then
  echo "the hidden --bash-completion is offered" >&2
  exit 1
fi
echo "completion test passed"
