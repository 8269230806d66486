#!/usr/bin/env bash
# The manual page and the bash completion are generated. The page has the
# tool's options, each command's, the environment, the files and examples;
# the completion offers each command's subcommands and options, the values
# of an option that names them, a root key's name where a KEY goes, command
# names after `zeprtl help`, and leaves a file to bash's own completion.
#
#   completion_test.sh COMPLETION_FILE MAN_FILE
set -euo pipefail
completion=$1
man=$2
trap 'echo "completion test failed at line $LINENO" >&2' ERR

grep -q '^\.TH ZEPRTL "1"' "$man"
grep -q 'typelib' "$man"
grep -qF '\-\-registry' "$man"

# Prints the manual's section .SH NAME, or subsection .SS NAME, up to the
# next heading of either kind.
section() {
  awk -v heading="$1" '
    /^\.S[HS] / { inside = ($0 == heading) ; if (inside) found = 1 ; next }
    inside { print }
    END { exit !found }' "$man"
}
# Fails unless the manual's SECTION holds every one of the FIXED strings.
expect_in() {
  local heading=$1 text fixed
  text=$(section "$heading") || { echo "no section $heading" >&2; return 1; }
  shift
  for fixed in "$@"; do
    [[ $text == *"$fixed"* ]] || { echo "'$fixed' not in $heading" >&2; return 1; }
  done
}
# The page is made in the build tree but installed: it names no path there
# (roff writes each hyphen of a path as \-).
build=$(cd "$(dirname "$man")/.." && pwd)
if sed 's/\\-/-/g' "$man" | grep -qF "$build"; then
  echo "the manual page names the build tree $build" >&2
  exit 1
fi
expect_in '.SH OPTIONS' '\-\-registry' '\-\-version'
expect_in '.SH ENVIRONMENT' ZEPRTL_REGISTRY ZEPRTL_MACHINE_REGISTRY \
  ZEPRTL_USER_REGISTRY XDG_DATA_HOME ZEPRTL_ACP ZEPRTL_REGISTRY_BUSY_TIMEOUT_MS \
  /var/lib/zeprtl/machine.db
expect_in '.SH FILES' /var/lib/zeprtl/machine.db .local/share/zeprtl/user.db \
  .local/share/zeprtl/registry.db
expect_in '.SH EXAMPLES' 'zeprtl register' 'zeprtl help reg add'
# Each environment variable and each file is one tagged paragraph.
[[ $(section '.SH ENVIRONMENT' | grep -c '^\.') == 6 ]]
[[ $(section '.SH ENVIRONMENT' | grep -cx '\.TP') == 6 ]]
[[ $(section '.SH FILES' | grep -c '^\.') == 4 ]]
[[ $(section '.SH FILES' | grep -cx '\.TP') == 4 ]]
expect_in '.SH COMMANDS' 'Every command but harvest and help also takes'
expect_in '.SS "zeprtl register [OPTIONS] [SERVER]"' '\fISERVER\fR' '\fB\-\-user\fR'
expect_in '.SS "zeprtl info [OPTIONS]"' '\fB\-\-json\fR' '\fB\-\-progid\fR \fITEXT\fR'
expect_in '.SS "zeprtl harvest [OPTIONS] FILE"' '\fB\-\-module\-path\fR' \
  '\fB\-D\fR' '\fB\-\-format\fR \fITEXT:{reg,json,wix,manifest}\fR' '\fB\-\-windows\fR' \
  '\fB\-\-assembly\-name\fR' '\fB\-\-assembly\-version\fR' '\fB\-\-file\-name\fR'
expect_in '.SS "zeprtl reg query [OPTIONS] KEY"' '\fB\-r\fR, \fB\-\-recursive\fR'
expect_in '.SS "zeprtl reg add [OPTIONS] KEY"' '\fB\-\-value\fR' '\fB\-\-data\fR' \
  '\fB\-\-type\fR \fI{REG_SZ,REG_EXPAND_SZ,REG_MULTI_SZ,REG_DWORD,REG_QWORD,REG_BINARY}\fR' \
  'HKEY_...), then \epath\eto\ekey'
expect_in '.SS "zeprtl reg export [OPTIONS] KEY [FILE]"' '\fIFILE\fR' '\fB\-\-windows\fR'
expect_in '.SS "zeprtl reg import FILE"' '\fIFILE\fR'
expect_in '.SS "zeprtl reg where"' 'print the registry files in use'
expect_in '.SS "zeprtl script apply [OPTIONS] FILE"' '\fB\-\-dry\-run\fR'
expect_in '.SS "zeprtl typelib dump FILE"' 'a .tlb file'
expect_in '.SS "zeprtl help [COMMAND...]"' '\fICOMMAND\fR'
for sub in 'zeprtl harvest [OPTIONS] FILE' 'zeprtl reg add [OPTIONS] KEY'; do
  if [[ $(section ".SS \"$sub\"") == *registry\\fR* ]]; then
    echo "--registry is listed under $sub" >&2
    exit 1
  fi
done

# shellcheck source=/dev/null
source "$completion"
# bash's own compopt works only inside a completion bash runs; here it notes
# what was asked of it.
compopt() { nospace="$*"; }
# Prints what completing the last of the words offers, one line.
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  nospace=''
  _zeprtl
  echo "${COMPREPLY[*]:-}"
}
# Prints what completing the last of the words asked of compopt.
asks() {
  offers "$@" >/dev/null
  echo "$nospace"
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
for hidden in --bash-completion --manual-commands; do
  if [[ " $(offers zeprtl --) " == *" $hidden "* ]]; then
    echo "the hidden $hidden is offered" >&2
    exit 1
  fi
done

# The values of an option that names them, after it.
types='REG_SZ REG_EXPAND_SZ REG_MULTI_SZ REG_DWORD REG_QWORD REG_BINARY'
test "$(offers zeprtl reg add 'HKCU\A' --type '')" = "$types"
test "$(offers zeprtl reg add --value v --type REG_D)" = "REG_DWORD"
test "$(offers zeprtl --registry r.db reg add --type REG_)" = "$types"
test "$(offers zeprtl harvest --format '')" = "reg json wix manifest"
test "$(offers zeprtl harvest f.so --format j)" = "json"
test "$(offers zeprtl reg add --data '')" = ""
test "$(offers zeprtl reg add --type REG_SZ '')" = "HKCR HKCU HKLM HKU HKCC HKPD HKDD HKEY_CLASSES_ROOT HKEY_CURRENT_USER HKEY_LOCAL_MACHINE HKEY_USERS HKEY_CURRENT_CONFIG HKEY_PERFORMANCE_DATA HKEY_DYN_DATA"

# A root's name where a KEY goes, with no space after it; not where the key
# has gone by, nor past its root.
test "$(offers zeprtl reg query HKC)" = "HKCR HKCU HKCC"
test "$(asks zeprtl reg query HKC)" = "-o nospace"
test "$(offers zeprtl reg query -r HKEY_L)" = "HKEY_LOCAL_MACHINE"
test "$(offers zeprtl --registry r.db reg delete --value v HKL)" = "HKLM"
test "$(offers zeprtl reg export HKCU '')" = ""
test "$(offers zeprtl reg query 'HKCU\So')" = ""
test "$(offers zeprtl reg protect --off HKU)" = "HKU"
test "$(offers zeprtl typelib dump '')" = ""
test "$(asks zeprtl reg import '')" = ""
test "$(asks zeprtl reg query -)" = ""

# Command names after `zeprtl help`, and nothing else.
expect_all "$(offers zeprtl help '')" register reg script typelib harvest help
test "$(offers zeprtl help reg ex)" = "export"
test "$(offers zeprtl help typelib '')" = "dump register unregister"
test "$(offers zeprtl help reg add '')" = ""
test "$(offers zeprtl help --)" = ""

# harvest and help take no --registry.
for command in harvest help; do
  if [[ " $(offers zeprtl $command -) " == *" --registry "* ]]; then
    echo "$command offers --registry" >&2
    exit 1
  fi
done
expect_all "$(offers zeprtl harvest -)" --module-path --format --windows -D --help \
  --assembly-name --assembly-version --file-name
echo "completion test passed"
