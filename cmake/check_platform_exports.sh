#!/bin/sh
# Fails when the platform library exports a symbol its version script does not
# name, or names an entry the library does not export: every defined dynamic
# symbol, demangled, must equal a plain entry of the script or match one of
# its extern "C++" patterns (NAME*, qualified names included), and every entry
# must name at least one of them.
# Usage: check_platform_exports.sh LIBRARY MAP
set -euf
library=$1
map=$2
plain=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$map" | grep -v '^local$')
patterns=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_:]*\*\);$/\1/p' "$map")
names=$(nm -D --defined-only "$library" | awk '{print $3}' | c++filt)
bad=0
# Demangled names hold spaces; split on newlines only.
newline='
'
IFS=$newline
for name in $names; do
  known=0
  for entry in $plain; do [ "$name" = "$entry" ] && known=1 && break; done
  if [ $known = 0 ]; then
    for pattern in $patterns; do
      case "$name" in $pattern) known=1; break ;; esac
    done
  fi
  if [ $known = 0 ]; then
    echo "$library exports $name, which $map does not list" >&2
    bad=1
  fi
done
for entry in $plain $patterns; do
  found=0
  for name in $names; do
    case "$name" in $entry) found=1; break ;; esac
  done
  if [ $found = 0 ]; then
    echo "$map lists $entry, which $library does not export" >&2
    bad=1
  fi
done
exit $bad
