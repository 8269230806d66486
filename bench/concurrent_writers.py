#!/usr/bin/env python3
"""Load figures for zeprtl commands that write while others write and read.

For 1, 2, 4 and 8 writer processes plus 2 readers on one registry file, each
writer runs `zeprtl reg add` on keys of its own, one command after another;
the readers run `zeprtl reg query` over the same keys until the writers are
done. Prints, and writes to FOLDER/concurrency.md, per number of writers:
writer commands per second, the slowest command's wall time (writer and
reader), the false failures (a command that did not exit 0) and the lost
changes (a key whose command exited 0 but which the registry lacks).

    bench/concurrent_writers.py ZEPRTL FOLDER [COMMANDS_PER_WRITER]

The registry file lives in FOLDER (on disk, so that every flush syncs).
"""

import os
import shutil
import subprocess
import sys
import threading
import time

WRITERS = (1, 2, 4, 8)
READERS = 2


def timed(command, env):
    """Runs `command`; returns (exit status, wall seconds, standard error)."""
    start = time.monotonic()
    done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    return done.returncode, time.monotonic() - start, done.stderr


def measure(tool, folder, writers, commands):
    """One run with `writers` writers; returns its row of figures."""
    registry = os.path.join(folder, "concurrency.db")
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(registry + suffix):
            os.remove(registry + suffix)
    env = dict(os.environ, ZEPRTL_REGISTRY=registry)
    # The file exists before the run: making it is not what is measured.
    subprocess.run([tool, "reg", "add", "HKCR\\Bench"], env=env, check=True)
    release = threading.Event()
    writing = threading.Event()
    outcomes = {"write": [], "read": []}
    kept = set()
    lock = threading.Lock()

    def writer(number):
        release.wait()
        for i in range(commands):
            key = "HKCR\\Bench\\W%d\\K%d" % (number, i)
            status, seconds, err = timed(
                [tool, "reg", "add", key, "--value", "v", "--data", str(i)],
                env)
            with lock:
                outcomes["write"].append((status, seconds, err))
                if status == 0:
                    kept.add(("W%d" % number, "K%d" % i))

    def reader():
        release.wait()
        while not writing.is_set():
            status, seconds, err = timed(
                [tool, "reg", "query", "HKCR\\Bench", "--recursive"], env)
            with lock:
                outcomes["read"].append((status, seconds, err))

    writer_threads = [threading.Thread(target=writer, args=(n,))
                      for n in range(writers)]
    reader_threads = [threading.Thread(target=reader) for _ in range(READERS)]
    for thread in writer_threads + reader_threads:
        thread.start()
    start = time.monotonic()
    release.set()
    for thread in writer_threads:
        thread.join()
    elapsed = time.monotonic() - start
    writing.set()
    for thread in reader_threads:
        thread.join()

    export = subprocess.run(
        [tool, "reg", "query", "HKCR\\Bench", "--recursive"], env=env,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
    present = set()
    for line in export.stdout.splitlines():
        parts = line.strip().split("\\")
        if len(parts) >= 2 and parts[-2].startswith("W") and \
                parts[-1].startswith("K"):
            present.add((parts[-2], parts[-1]))
    failures = [o for kind in outcomes.values() for o in kind if o[0] != 0]
    for status, _, err in failures[:3]:
        print("  failed (%d): %s" % (status, err.strip()), file=sys.stderr)
    return {
        "writers": writers,
        "commands": len(outcomes["write"]),
        "reads": len(outcomes["read"]),
        "rate": len(outcomes["write"]) / elapsed,
        "slowest_write": max(o[1] for o in outcomes["write"]),
        "slowest_read": max((o[1] for o in outcomes["read"]), default=0.0),
        "failures": len(failures),
        "lost": len(kept - present),
    }


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: concurrent_writers.py ZEPRTL FOLDER"
                 " [COMMANDS_PER_WRITER]")
    tool, folder = sys.argv[1], sys.argv[2]
    commands = int(sys.argv[3]) if len(sys.argv) == 4 else 40
    work = os.path.join(folder, "concurrency")
    os.makedirs(work, exist_ok=True)
    try:
        rows = [measure(tool, work, n, commands) for n in WRITERS]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    lines = [
        "| writers + readers | writer commands | commands/s | slowest write"
        " | slowest read | false failures | lost changes |",
        "|---|---|---|---|---|---|---|",
    ]
    for row in rows:
        lines.append(
            "| %d + %d | %d (reads: %d) | %.1f | %.0f ms | %.0f ms | %d | %d |"
            % (row["writers"], READERS, row["commands"], row["reads"],
               row["rate"], row["slowest_write"] * 1000,
               row["slowest_read"] * 1000, row["failures"], row["lost"]))
    table = "\n".join(lines)
    print(table)
    with open(os.path.join(folder, "concurrency.md"), "w") as out:
        out.write(table + "\n")
    if any(row["failures"] or row["lost"] for row in rows):
        sys.exit("concurrent writers: false failures or lost changes")


if __name__ == "__main__":
    main()
