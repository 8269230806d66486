#!/usr/bin/env python3
"""Reads the benchmark results of bench/run.sh and prints the table of ratios
against their targets (also written as ratios.md), and the data files of the
plot. Each figure is the median of the repetitions."""

import json
import os
import re
import statistics
import sys


def medians(path):
    """Median time (ns) and rate per benchmark run name, with counters."""
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        # "BM_Import_Ours/2000/1000/iterations:1/real_time": name and arguments
        name = re.sub(r"/(iterations|min_time|min_warmup_time|repeats|real_time|threads).*$", "",
                      b["run_name"])
        runs.setdefault(name, []).append(b)
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    out = {}
    for name, items in runs.items():
        # The tool's runs are other processes: their wall time counts.
        wall = any(tag in name for tag in ("BM_Import", "BM_Classes", "BM_Export"))
        times = [(b["real_time"] if wall else b["cpu_time"]) * scale[b["time_unit"]]
                 for b in items]
        entry = {"ns": statistics.median(times), "reps": len(items)}
        for key in ("items_per_second", "reads", "writes", "closes", "peak_kib"):
            values = [b[key] for b in items if key in b]
            if values:
                entry[key] = statistics.median(values)
        out[name] = entry
    return out


def main():
    folder, machine = sys.argv[1], sys.argv[2]
    main_runs = medians(os.path.join(folder, "main.json"))
    cp932 = medians(os.path.join(folder, "cp932.json"))

    def ns(name, runs=main_runs):
        entry = runs.get(name)
        return entry["ns"] if entry else None

    rows = []

    def ratio(label, top, bottom, limit, note="", show=None):
        show = show or fmt
        if top is None or bottom is None or bottom == 0:
            rows.append((label, "-", "-", "-", f"<= {limit}", "not run"))
            return
        value = top / bottom
        verdict = "met" if value <= limit else "MISSED"
        rows.append((label, show(top), show(bottom), f"{value:.2f}x", f"<= {limit}x",
                     verdict + (f" ({note})" if note else "")))

    for keys in (1000, 10000, 100000, 1000000):
        limit = 2 if keys in (1000, 1000000) else 2
        ratio(f"lookup (open+query+close), {keys:,} keys",
              ns(f"BM_Lookup_Ours/{keys}"), ns(f"BM_Lookup_Raw/{keys}"), limit)
    ratio("lookup growth, 1,000 -> 1,000,000 keys (ours)",
          ns("BM_Lookup_Ours/1000000"), ns("BM_Lookup_Ours/1000"), 1.5,
          "raw SQLite: %.2fx" % (ns("BM_Lookup_Raw/1000000") / ns("BM_Lookup_Raw/1000"))
          if ns("BM_Lookup_Raw/1000") else "")
    ratio("one RegSetValueExA (synchronous=NORMAL both)",
          ns("BM_SetValue_Ours"), ns("BM_SetValue_Raw"), 2)
    ratio("1,000 keys created in one batch",
          ns("BM_BatchKeys_Ours"), ns("BM_BatchKeys_Raw"), 4)
    registration = main_runs.get("BM_Registration_Ours", {})
    calls = ("%d reads, %d writes, %d closes" %
             (registration.get("reads", 0), registration.get("writes", 0),
              registration.get("closes", 0)))
    ratio("DllRegisterServer vs the same calls as raw transactions",
          ns("BM_Registration_Ours"), ns("BM_Registration_Raw"), 2, calls)
    ratio("DllRegisterServer vs one raw write transaction",
          ns("BM_Registration_Ours"), ns("BM_SetValue_Raw"), 150)
    peak = read_peak(os.path.join(folder, "import-peak.txt"))
    ratio("zeprtl reg import, 100,000 classes (tool process, wall)",
          ns("BM_Import_Ours/100000/1000"), ns("BM_Import_Raw/100000/1000"), 4,
          "peak memory %s, limit 40 MiB" % peak)
    ratio("DllGetClassObject vs virtual AddRef/Release",
          ns("BM_GetClassObject_Ours"), ns("BM_GetClassObject_Raw"), 3)
    ratio("instance life vs ModuleAlloc/Free + 2 critical sections",
          ns("BM_InstanceLife_Ours"), ns("BM_InstanceLife_Raw"), 2)
    ratio("GetInfo item 1 vs one raw point query",
          ns("BM_GetInfo_Ours/1"), ns("BM_GetInfo_Raw/1"), 3)
    ratio("GetInfo item 6 vs strncpy of the notice",
          ns("BM_GetInfo_Ours/6"), ns("BM_GetInfo_Raw/6"), 5)
    ratio("tokenizer vs CharNextA loop, code page 1252",
          ns("BM_Tokenize_Ours"), ns("BM_Tokenize_Raw"), 3)
    ratio("tokenizer vs CharNextA loop, code page 932",
          ns("BM_Tokenize_Ours", cp932), ns("BM_Tokenize_Raw", cp932), 3)
    small, large = ns("BM_Walk_Ours/100"), ns("BM_Walk_Ours/10000")
    shares = []
    for keys in (100, 1000, 10000):
        ours, direct = ns(f"BM_Walk_Ours/{keys}"), ns(f"BM_Walk_Raw/{keys}")
        if ours and direct:
            shares.append(f"{keys}: {100 * direct / ours:.0f}%")
    ratio("walk time per key, 10,000 vs 100 keys",
          large / 10000 if large else None, small / 100 if small else None, 1.5,
          "registry share " + ", ".join(shares))

    for keys in (1000, 10000, 100000, 1000000):
        ratio(f"RegEnumKeyExA per key, in order, {keys:,} sub-keys",
              ns(f"BM_Enum_Ours/{keys}"), ns(f"BM_Enum_Raw/{keys}"), 2)
    raw_growth = (ns("BM_Enum_Raw/1000000") / ns("BM_Enum_Raw/1000")
                  if ns("BM_Enum_Raw/1000") and ns("BM_Enum_Raw/1000000") else None)
    ratio("enumeration growth per key, 1,000 -> 1,000,000 sub-keys (ours)",
          ns("BM_Enum_Ours/1000000"), ns("BM_Enum_Ours/1000"),
          max(1.5, round(raw_growth, 2)) if raw_growth else 1.5,
          "raw SQLite: %.2fx" % raw_growth if raw_growth else "")
    for keys in (1000, 1000000):
        ratio(f"RegEnumKeyExA per key, merged HKCR view, {keys:,} sub-keys",
              ns(f"BM_EnumMerged_Ours/{keys}"), ns(f"BM_EnumMerged_Raw/{keys}"), 2,
              "baseline: both files stepped")
    ratio("zeprtl classes vs reg export 'HKCR\\CLSID', 100,000 classes (tool processes, wall)",
          ns("BM_Classes_Ours/100000"), ns("BM_Export_Ours/100000"), 2)
    ratio("zeprtl reg export 'HKCR\\CLSID' vs raw SQLite writing the same text",
          ns("BM_Export_Ours/100000"), ns("BM_Export_Raw/100000"), 4)
    for command in ("Classes", "Export"):
        few = main_runs.get(f"BM_{command}Peak/10000", {}).get("peak_kib")
        many = main_runs.get(f"BM_{command}Peak/100000", {}).get("peak_kib")
        label = "zeprtl classes" if command == "Classes" else "zeprtl reg export"
        ratio(f"{label}: peak memory, 100,000 vs 10,000 classes",
              many, few, 1.25, "/usr/bin/time -v",
              show=lambda kib: "%.1f MiB" % (kib / 1024))

    header = ("| path | ours | baseline | ratio | target | |\n"
              "|---|---|---|---|---|---|\n")
    table = header + "".join("| " + " | ".join(row) + " |\n" for row in rows)
    memory = ("\nPeak memory of `zeprtl reg import` of one 16 MB hex value: "
              "%s on one line, %s wrapped; the tool alone %s.\n" %
              tuple(read_peak(os.path.join(folder, f"hex-peak-{form}.txt"))
                    for form in ("one-line", "wrapped", "none")))
    text = f"Machine: {machine}\n\n{table}{memory}"
    print(text)
    with open(os.path.join(folder, "ratios.md"), "w") as f:
        f.write(text)

    with open(os.path.join(folder, "lookup.dat"), "w") as f:
        f.write("# keys ours_us raw_us ours_import_keys_per_s raw_import_keys_per_s\n")
        for keys in (1000, 10000, 100000, 1000000):
            ours_import = main_runs.get(f"BM_Import_Ours/2000/{keys}", {})
            raw_import = main_runs.get(f"BM_Import_Raw/2000/{keys}", {})
            f.write("%d %s %s %s %s\n" % (
                keys, value_us(ns(f"BM_Lookup_Ours/{keys}")),
                value_us(ns(f"BM_Lookup_Raw/{keys}")),
                ours_import.get("items_per_second", "nan"),
                raw_import.get("items_per_second", "nan")))
    with open(os.path.join(folder, "enum.dat"), "w") as f:
        f.write("# subkeys ours_us raw_us merged_us merged_raw_us\n")
        for keys in (1000, 10000, 100000, 1000000):
            f.write("%d %s %s %s %s\n" % (
                keys, value_us(ns(f"BM_Enum_Ours/{keys}")),
                value_us(ns(f"BM_Enum_Raw/{keys}")),
                value_us(ns(f"BM_EnumMerged_Ours/{keys}")),
                value_us(ns(f"BM_EnumMerged_Raw/{keys}"))))
    with open(os.path.join(folder, "walk.dat"), "w") as f:
        f.write("# keys ours_ms direct_calls_ms\n")
        for keys in (100, 1000, 10000):
            f.write("%d %s %s\n" % (keys, value_ms(ns(f"BM_Walk_Ours/{keys}")),
                                    value_ms(ns(f"BM_Walk_Raw/{keys}"))))


def read_peak(path):
    """The peak memory /usr/bin/time -v reported for the import, in MiB."""
    if not os.path.exists(path):
        return "not measured"
    with open(path) as f:
        for line in f:
            if "Maximum resident set size" in line:
                return "%.1f MiB" % (int(line.split(":")[1]) / 1024)
    return "not measured"


def value_us(v):
    return "nan" if v is None else "%.3f" % (v / 1e3)


def value_ms(v):
    return "nan" if v is None else "%.3f" % (v / 1e6)


def fmt(v):
    if v >= 1e6:
        return "%.2f ms" % (v / 1e6)
    if v >= 1e3:
        return "%.2f µs" % (v / 1e3)
    return "%.0f ns" % v


if __name__ == "__main__":
    main()
