#!/bin/sh
# Fails when the platform library exports a symbol its version script does not
# name: every defined dynamic symbol, demangled, must equal a plain entry of
# the script or match one of its extern "C++" patterns (NAME*).
# Usage: check_platform_exports.sh LIBRARY MAP
set -euf
library=$1
map=$2
plain=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$map" | grep -v '^local$')
patterns=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_:]*\*\);$/\1/p' "$map")
bad=0
for symbol in $(nm -D --defined-only "$library" | awk '{print $3}'); do
  name=$(echo "$symbol" | c++filt)
  known=0
  for entry in $plain; do [ "$name" = "$entry" ] && known=1 && break; done
  if [ $known = 0 ]; then
    for pattern in $patterns; do
      case "$name" in $pattern) known=1; break ;; esac
    done
  fi
  if [ $known = 0 ]; then
    echo "$library exports $symbol ($name), which $map does not list" >&2
    bad=1
  fi
done
exit $bad
