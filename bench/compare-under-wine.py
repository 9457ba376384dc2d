#!/usr/bin/env python3
"""Times the window on the million-line files as the Linux build and as the Windows build under
Wine, round by round on the same machine, and prints their medians side by side.

usage: compare-under-wine.py LINUX_WINDOW_BENCH WINDOWS_WINDOW_BENCH WINE_RUN [RUNS]
WINE_RUN starts a Windows program under Wine (scripts/windows/wine-run.sh; the caller gives
WINEPREFIX). Each round runs each build once, one fresh process each, so a change in the
machine's load weighs on both. Files with a byte-order mark or in ASCII read alike whatever
the Windows code page is.
"""
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEYWORD = "track"
MILLION = 1_000_000
FILES = ["utf8-crlf", "zh-utf8bom-crlf", "utf16le-crlf"]
OPERATIONS = ["start-up to a filled list", "save alone (delete with nothing selected)",
              "search, ordinary keyword"]
BOUND = 1.3


def parse(out):
    """Each operation's time (the first figure after its name; a second is its page faults)."""
    return {fields[0]: float(fields[1]) for fields in (line.split("\t") for line in out.splitlines())}


def wine_path(path):
    return "Z:" + os.path.realpath(path).replace("/", "\\")


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    linux, windows, wine_run = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    with tempfile.TemporaryDirectory(prefix="velmora-bench-") as tmp:
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make-hosts-files.py"), tmp,
                        str(MILLION)], check=True, stdout=subprocess.DEVNULL)
        samples = {(f, side): [] for f in FILES for side in ("linux", "windows")}
        for _ in range(runs):
            for f in FILES:
                path = os.path.join(tmp, f"hosts-{MILLION}-{f}")
                samples[(f, "linux")].append(parse(subprocess.run(
                    [linux, path, KEYWORD, "1"], check=True, capture_output=True, text=True).stdout))
                samples[(f, "windows")].append(parse(subprocess.run(
                    [wine_run, windows, wine_path(path), KEYWORD, "1"], check=True,
                    capture_output=True, text=True).stdout))

    print(f"Medians of {runs} runs, each a fresh process; keyword '{KEYWORD}'; million-line files.\n")
    print(f"| file | operation | Linux | Windows under Wine | ratio | within {BOUND}x |")
    print("|---|---|---|---|---|---|")
    worst = 0.0
    for f in FILES:
        for op in OPERATIONS:
            lin = statistics.median(s[op] for s in samples[(f, "linux")])
            win = statistics.median(s[op] for s in samples[(f, "windows")])
            worst = max(worst, win / lin)
            print(f"| {f} | {op} | {lin * 1000:.1f} ms | {win * 1000:.1f} ms | {win / lin:.2f} | "
                  f"{'yes' if win <= BOUND * lin else '**no**'} |")
    print(f"\nLargest ratio: {worst:.2f}")


if __name__ == "__main__":
    main()
