#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/), runs each pair side by
# side, prints the table of ratios against the targets, and writes it with a
# plot (gnuplot) into build-bench/results/; then the load figures of writing
# commands run at once (concurrency.md there). Ratios come from the median
# of three repetitions, on CPU time (the child's wall time for imports and
# the tool's listings); the tool's peak memory comes from /usr/bin/time
# (package time).
#
#   bench/run.sh            the whole run (a few minutes)
#   bench/run.sh FILTER     only the benchmarks whose names match FILTER
set -euo pipefail
cd "$(dirname "$0")/.."
results=build-bench/results
mkdir -p "$results"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-bench -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build build-bench -j"$(nproc)" --target zeprtl_bench zeprtl_tool
# A little more priority on a shared machine, where allowed.
priority=()
nice -n -5 true 2>/dev/null && priority=(nice -n -5)
filter=${1:-.}
run() {
  "${priority[@]}" build-bench/bin/zeprtl_bench --benchmark_repetitions=3 \
    --benchmark_min_time=0.2 --benchmark_out_format=json "$@"
}
ZEPRTL_BENCH_KEEP_IMPORT="$results/import-100000.reg" \
  run --benchmark_filter="$filter" --benchmark_out="$results/main.json"
# The tool's peak memory on the 100,000-class import, into a fresh registry.
if [ -f "$results/import-100000.reg" ]; then
  rm -f "$results/import.db" "$results/import.db-wal" "$results/import.db-shm"
  /usr/bin/time -v build-bench/bin/zeprtl reg --registry "$results/import.db" \
    import "$results/import-100000.reg" 2> "$results/import-peak.txt"
  rm -f "$results/import.db" "$results/import-100000.reg"
fi
# The tool's peak memory on one 16 MB hex value, on one line and wrapped as
# the registry editor wraps it, and on an empty file (the tool alone).
for form in one-line wrapped; do
  python3 - "$form" "$results/hex-$form.reg" <<'PYTHON'
import sys
form, path = sys.argv[1], sys.argv[2]
items = ["%02x" % (i & 0xFF) for i in range(16000000)]
if form == "wrapped":
    lines = [",".join(items[i:i + 25]) for i in range(0, len(items), 25)]
    data = ",\\\n  ".join(lines)
else:
    data = ",".join(items)
with open(path, "w") as f:
    f.write("Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Hex]\n\"blob\"=hex:" + data + "\n")
PYTHON
done
printf 'Windows Registry Editor Version 5.00\n' > "$results/hex-none.reg"
for form in none one-line wrapped; do
  rm -f "$results/hex.db" "$results/hex.db-wal" "$results/hex.db-shm"
  /usr/bin/time -v build-bench/bin/zeprtl reg --registry "$results/hex.db" \
    import "$results/hex-$form.reg" 2> "$results/hex-peak-$form.txt"
  rm -f "$results/hex-$form.reg"
done
rm -f "$results/hex.db" "$results/hex.db-wal" "$results/hex.db-shm"
# The tokenizer again in a double-byte code page.
ZEPRTL_ACP=932 run --benchmark_filter='Tokenize' --benchmark_out="$results/cp932.json" >/dev/null
# Writing commands at once on one registry: rates, slowest commands, and no
# false failure or lost change (the script fails the run otherwise).
if [[ concurrent =~ $filter ]]; then
  "${priority[@]}" python3 bench/concurrent_writers.py build-bench/bin/zeprtl "$results"
fi
python3 bench/report.py "$results" "$(uname -srm); $(nproc) cores; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
if command -v gnuplot >/dev/null; then
  gnuplot -e "folder='$results'" bench/plot.gp
  echo "plot: $results/plot.png"
else
  echo "gnuplot is not installed: no plot" >&2
fi
