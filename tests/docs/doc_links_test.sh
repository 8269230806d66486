#!/usr/bin/env bash
# The check of the pages' links, on a tree of its own: it passes links that
# resolve (a page, a heading's anchor, a repeated heading's, one in the same
# page, a web address, a link inside a code block), and names a link to a
# missing file, one to a missing heading, and one to a heading that only a
# code block's comment spells.
#
#   doc_links_test.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d /tmp/zeprtl-doc-links-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'echo "doc links test failed at line $LINENO" >&2' ERR
check="$source/cmake/check_doc_links.py"

mkdir -p "$work/docs"
cat > "$work/README.md" <<'PAGE'
# Project

See [the registry](docs/registry.md#the-registry-and-reg-files), its
[limits](docs/registry.md#limits-1), [below](#usage) and
[the site](https://example.org/x#y).

## Usage

```sh
echo "[not a link](docs/missing.md)"
```
PAGE
cat > "$work/docs/registry.md" <<'PAGE'
# The registry and `.reg` files

## Limits

## Limits

```sh
# Hidden
```
PAGE
python3 "$check" "$work" > "$work/out.txt"
grep -qx "2 pages, every link found" "$work/out.txt"

cat >> "$work/README.md" <<'PAGE'
[gone](docs/gone.md) and [no such part](docs/registry.md#limits-2)
and [a comment](docs/registry.md#hidden).
PAGE
status=0
python3 "$check" "$work" > "$work/out.txt" || status=$?
test "$status" -eq 1
grep -qx "README.md:12: docs/gone.md: no such file" "$work/out.txt"
grep -qx "README.md:12: docs/registry.md#limits-2: no heading with that anchor" "$work/out.txt"
grep -qx "README.md:13: docs/registry.md#hidden: no heading with that anchor" "$work/out.txt"
test "$(wc -l < "$work/out.txt")" -eq 3

# A tree without the README is no tree of pages.
rm "$work/README.md"
status=0
python3 "$check" "$work" 2> "$work/err.txt" || status=$?
test "$status" -eq 2
grep -q "no README.md" "$work/err.txt"
