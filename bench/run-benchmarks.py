#!/usr/bin/env python3
"""Runs every benchmark and prints one table of medians, beside what grep -ci and cp take.

usage: run-benchmarks.py BUILD_DIR [RUNS]
Hosts files are generated into a temporary folder from the real blocklists beside the project.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BLOCKLISTS = os.path.join(os.path.dirname(ROOT), "shared", "data", "blocklists")
SIZES = [10_000, 100_000, 1_000_000]
KEYWORD = "track"
TARGETS = {  # for the million-line UTF-8 file
    "start-up to a filled list": "<= 0.4 s",
    "search, ordinary keyword": "<= 3 x grep -ci",
    "search, pathological keyword": "<= 10 x ordinary search",
    "add (duplicate test and save)": "<= 0.25 s",
    "delete 10% selected (and save)": "<= 0.4 s",
    "save alone (delete with nothing selected)": "<= 4 x cp",
    "peak resident memory (MB)": "<= 250 MB",
}


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def window_bench(build, path, runs):
    """Median of each operation over fresh processes, one run each, as a user starts it."""
    samples = {}
    for _ in range(runs):
        out = subprocess.run([os.path.join(build, "bench", "velmora_window_bench"), path, KEYWORD, "1"],
                             check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            name, value = line.rsplit("\t", 1)
            samples.setdefault(name, []).append(float(value))
    return {name: statistics.median(values) for name, values in samples.items()}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory(prefix="velmora-bench-") as tmp:
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make-hosts-files.py"), BLOCKLISTS, tmp]
                       + [str(s) for s in SIZES], check=True, stdout=subprocess.DEVNULL)
        results = {size: window_bench(build, os.path.join(tmp, f"hosts-{size}-utf8-crlf"), runs)
                   for size in SIZES}
        million = os.path.join(tmp, "hosts-1000000-utf8-crlf")
        grep = statistics.median(timed(["grep", "-ci", KEYWORD, million]) for _ in range(runs))
        copy = statistics.median(timed(["cp", million, os.path.join(tmp, "copy")]) for _ in range(runs))
        variants = {v: window_bench(build, os.path.join(tmp, f"hosts-1000000-{v}"), runs)
                    for v in ("utf8-lf", "utf8bom-crlf", "utf16le-crlf")}

        print(f"Medians of {runs} runs, each a fresh process; keyword '{KEYWORD}'.\n")
        print("| operation | 10,000 lines | 100,000 lines | 1,000,000 lines | target (1,000,000) |")
        print("|---|---|---|---|---|")
        for name in results[SIZES[0]]:
            cells = []
            for size in SIZES:
                value = results[size][name]
                cells.append(f"{value:.0f} MB" if "MB" in name else f"{value * 1000:.1f} ms")
            print(f"| {name} | " + " | ".join(cells) + f" | {TARGETS.get(name, '')} |")
        m = results[1_000_000]
        print(f"\nOn the million-line file ({os.path.getsize(million) / 1e6:.1f} MB): "
              f"grep -ci {grep * 1000:.1f} ms, cp {copy * 1000:.1f} ms.")
        print(f"- search / grep -ci: {m['search, ordinary keyword'] / grep:.2f} x")
        print(f"- pathological / ordinary search: "
              f"{m['search, pathological keyword'] / m['search, ordinary keyword']:.2f} x")
        print(f"- save alone / cp: {m['save alone (delete with nothing selected)'] / copy:.2f} x")
        for variant, values in variants.items():
            print(f"- start-up, 1,000,000 lines, {variant}: "
                  f"{values['start-up to a filled list'] * 1000:.1f} ms, "
                  f"peak {values['peak resident memory (MB)']:.0f} MB")

        print("\nCore micro benchmarks (Google Benchmark) on the million-line file:\n")
        sys.stdout.flush()
        subprocess.run([os.path.join(build, "bench", "velmora_core_bench"), "--benchmark_min_time=0.2"],
                       env=dict(os.environ, VELMORA_BENCH_HOSTS=million), check=True)


if __name__ == "__main__":
    main()
