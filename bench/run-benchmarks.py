#!/usr/bin/env python3
"""Runs every benchmark and prints tables of medians beside fair floors, with the targets.

usage: run-benchmarks.py BUILD_DIR [RUNS] [--busy]
Hosts files are generated into a temporary folder from the blocklists in bench/data. With
--busy, a build runs beside the benchmark at nice 19 the whole time (the compiler over one of
the program's sources, again and again), as on a machine that is doing other work.

Floors, each timed with its output written or read where it would be:
- load:   iconv -f UTF-8 -t UTF-16LE FILE > /dev/null   (decodes every byte)
          (for a UTF-16 file, iconv and grep read the same text in UTF-8)
- save:   dd if=FILE of=COPY bs=1M conv=fsync           (writes and flushes, as a safe save must;
          COPY is a copy of the same file, replaced as a save replaces the file)
- search: grep -ci KEYWORD FILE, its output read through a pipe (to /dev/null, grep stops at
          the first match), in the C locale and in C.UTF-8
On the million-line files each round times the program and then its floors, RUNS rounds (9 by
default), so the ratios compare figures taken moments apart.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = [10_000, 100_000, 1_000_000]
KEYWORD = "track"
MILLION = 1_000_000
ASCII = "utf8-crlf"
VARIANTS = ["utf8-lf", "utf8bom-crlf", "utf16le-crlf",
            "zh-utf8-crlf", "zh-utf8bom-crlf", "zh-utf16le-crlf"]
# Each Chinese-comment file against the ASCII file of the same encoding and size.
ASCII_TWIN = {"zh-utf8-crlf": "utf8-crlf", "zh-utf8bom-crlf": "utf8bom-crlf",
              "zh-utf16le-crlf": "utf16le-crlf"}
STARTUP = "start-up to a filled list"
SAVE = "save alone (delete with nothing selected)"
SEARCH = "search, ordinary keyword"
PEAK = "peak resident memory (MB)"
LINES = "lines"
PEAK_ALL = "peak memory after a search that matches every line, then a mass delete (MB)"


def timed(command, **kwargs):
    start = time.perf_counter()
    subprocess.run(command, check=True, **kwargs)
    return time.perf_counter() - start


def window_once(build, path):
    """Every operation's time in one fresh process, one run each, as a user starts it; an
    operation's minor page faults under its name + " faults"."""
    out = subprocess.run([os.path.join(build, "bench", "velmora_window_bench"), path, KEYWORD, "1"],
                         check=True, capture_output=True, text=True).stdout
    sample = {}
    for line in out.splitlines():
        fields = line.split("\t")
        sample[fields[0]] = float(fields[1])
        if len(fields) > 2:
            sample[fields[0] + " faults"] = float(fields[2])
    return sample


def medians(samples):
    """The median of each name over a list of {name: value} samples."""
    return {name: statistics.median(s[name] for s in samples) for name in samples[0]}


def start_busy_build():
    """A build beside the benchmark at nice 19: the compiler over the search's source, again
    and again, until stopped. It runs in a session of its own (so that it can be stopped as a
    whole), and where the kernel groups the processes of each session (autogroup), a nice
    counts only within its own group: the group is given nice 19 too, else the build takes an
    equal share of the processors whatever its own nice."""
    compiler = shutil.which("c++") or shutil.which("g++")
    source = os.path.join(ROOT, "core", "HostsSearch.cpp")
    includes = ["-I", os.path.join(ROOT, "core"), "-I", os.path.join(ROOT, "search")]
    loop = (f"echo 19 > /proc/self/autogroup 2>/dev/null; "
            f"while :; do nice -n 19 {compiler} -std=c++20 -O2 {' '.join(includes)} "
            f"-c {source} -o /dev/null; done")
    return subprocess.Popen(["sh", "-c", loop], start_new_session=True)


def window_bench(build, path, runs):
    return medians([window_once(build, path) for _ in range(runs)])


def cell(name, value):
    return f"{value:.0f} MB" if "MB" in name else f"{value * 1000:.1f} ms"


def faults(r, name):
    return f"{r[name + ' faults']:,.0f}"


def verdict(ok):
    return "met" if ok else "**not met**"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    args = [a for a in sys.argv[1:] if a != "--busy"]
    busy = len(args) != len(sys.argv) - 1
    build = os.path.abspath(args[0])
    runs = int(args[1]) if len(args) > 1 else 9
    beside = start_busy_build() if busy else None
    try:
        run(build, runs, busy)
    finally:
        if beside:
            os.killpg(beside.pid, 9)
            beside.wait()


def run(build, runs, busy):
    with tempfile.TemporaryDirectory(prefix="velmora-bench-") as tmp:
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make-hosts-files.py"), tmp]
                       + [str(s) for s in SIZES], check=True, stdout=subprocess.DEVNULL)
        file_of = lambda size, variant: os.path.join(tmp, f"hosts-{size}-{variant}")
        empty = os.path.join(tmp, "hosts-empty")
        open(empty, "wb").close()

        results = {size: window_bench(build, file_of(size, ASCII), runs) for size in SIZES[:-1]}

        # The floors, on the same million-line files.
        def iconv(path, source):
            with open(os.devnull, "wb") as null:
                return timed(["iconv", "-f", source, "-t", "UTF-16LE", path], stdout=null)

        # A save replaces the file it read, whose blocks are given back (on a file system
        # mounted with discard, the disk is told so, at about 0.4 ms a MB here): dd replaces a
        # copy of the same file, made before the first round, never the last file's copy.
        def dd(path):
            copy = path + ".copy"
            return timed(["dd", f"if={path}", f"of={copy}", "bs=1M", "conv=fsync"],
                         stderr=subprocess.DEVNULL)

        for v in [ASCII] + VARIANTS:
            dd(file_of(MILLION, v))

        def grep(path, locale):
            env = dict(os.environ, LC_ALL=locale)
            return timed(["grep", "-ci", KEYWORD, path], env=env, stdout=subprocess.PIPE)

        # Each round times the program and its floors one after the other, so a change in the
        # machine's load during the run weighs on both sides of every ratio alike. iconv and grep
        # read UTF-8: a UTF-16 file is measured against the same text in UTF-8.
        empty_samples = []
        window_samples = {v: [] for v in [ASCII] + VARIANTS}
        floor_samples = {v: [] for v in [ASCII] + VARIANTS}
        for _ in range(runs):
            empty_samples.append(window_once(build, empty))
            for v in [ASCII] + VARIANTS:
                text = file_of(MILLION, v.replace("utf16le", "utf8"))
                window_samples[v].append(window_once(build, file_of(MILLION, v)))
                floor_samples[v].append({"iconv": iconv(text, "UTF-8"), "dd": dd(file_of(MILLION, v)),
                                         "grep C": grep(text, "C"), "grep UTF-8": grep(text, "C.UTF-8")})
        empty_startup = medians(empty_samples)[STARTUP]
        variants = {v: medians(samples) for v, samples in window_samples.items()}
        floors = {v: medians(samples) for v, samples in floor_samples.items()}
        results[MILLION] = variants[ASCII]

        empty = medians(empty_samples)
        print(f"Medians of {runs} runs, each a fresh process; keyword '{KEYWORD}'; "
              + ("a build beside at nice 19." if busy else "nothing else running.") + "\n")
        print(f"### Pure ASCII, UTF-8 without a mark, CR LF\n")
        print("Each time with the minor page faults it took.\n")
        print("| operation | 10,000 lines | 100,000 lines | 1,000,000 lines |")
        print("|---|---|---|---|")
        for name in results[SIZES[0]]:
            if name.endswith(" faults") or name == LINES:
                continue
            if "MB" in name:
                print(f"| {name} | " + " | ".join(cell(name, results[s][name]) for s in SIZES) + " |")
            else:
                print(f"| {name} | " + " | ".join(
                    f"{cell(name, results[s][name])} ({faults(results[s], name)})" for s in SIZES) + " |")

        print(f"\n### Million-line files: ASCII and with Chinese comments (one line in 100)\n")
        print("Memory is the peak over the empty program's; \"after all\" is after a search that "
              "matches every line and a delete of every line.\n")
        print("| file | MB | start-up (faults) | save alone (faults) | search (faults) | memory | "
              "memory after all | iconv | dd conv=fsync | grep -ci (C) | grep -ci (C.UTF-8) |")
        print("|---|---|---|---|---|---|---|---|---|---|---|")
        for v in [ASCII] + VARIANTS:
            r, f = variants[v], floors[v]
            size = os.path.getsize(file_of(MILLION, v)) / 1e6
            print(f"| {v} | {size:.1f} | {cell(STARTUP, r[STARTUP])} ({faults(r, STARTUP)}) | "
                  f"{cell(SAVE, r[SAVE])} ({faults(r, SAVE)}) | "
                  f"{cell(SEARCH, r[SEARCH])} ({faults(r, SEARCH)}) | "
                  f"{r[PEAK] - empty[PEAK]:.1f} MB | {r[PEAK_ALL] - empty[PEAK]:.1f} MB | "
                  f"{cell('', f['iconv'])} | {cell('', f['dd'])} | {cell('', f['grep C'])} | "
                  f"{cell('', f['grep UTF-8'])} |")

        print(f"\nEmpty program (a 0-byte hosts file): start-up {cell(STARTUP, empty_startup)} "
              f"({faults(empty, STARTUP)} faults), peak memory {empty[PEAK]:.1f} MB.\n")
        print("### Targets (million-line files)\n")
        print("| target | file | measured | bound | ratio | |")
        print("|---|---|---|---|---|---|")

        def row(target, v, measured, bound, unit="ms"):
            scale = 1000 if unit == "ms" else 1
            digits = 0 if unit == "faults" else 1
            print(f"| {target} | {v} | {measured * scale:,.{digits}f} {unit} | "
                  f"{bound * scale:,.{digits}f} {unit} | {measured / bound:.2f} | "
                  f"{verdict(measured <= bound)} |")

        for v in [ASCII] + VARIANTS:
            r, f = variants[v], floors[v]
            size = os.path.getsize(file_of(MILLION, v))
            lines = r[LINES]
            row("start-up <= empty start-up + 0.5 x iconv", v, r[STARTUP],
                empty_startup + 0.5 * f["iconv"])
            row("start-up faults beyond the empty start's < 1 per 64 KiB of file", v,
                r[STARTUP + " faults"] - empty[STARTUP + " faults"], size / 65536, "faults")
            row("save <= 1.0 x dd conv=fsync", v, r[SAVE], f["dd"])
            row("search <= 0.5 x grep -ci (C locale)", v, r[SEARCH], 0.5 * f["grep C"])
            row("memory <= file + 24 B a line", v, r[PEAK] - empty[PEAK],
                (size + 24 * lines) / 2**20, "MB")
            row("memory after all <= file + 32 B a line", v, r[PEAK_ALL] - empty[PEAK],
                (size + 32 * lines) / 2**20, "MB")
        for zh, twin in ASCII_TWIN.items():
            for name in (STARTUP, SAVE, SEARCH):
                row(f"{name}: Chinese within 15 % of ASCII", f"{zh} / {twin}",
                    variants[zh][name], 1.15 * variants[twin][name])

        print("\nCore micro benchmarks (Google Benchmark) on the million-line files:\n")
        for v in (ASCII, "zh-utf8-crlf"):
            print(f"{v}:")
            sys.stdout.flush()
            subprocess.run([os.path.join(build, "bench", "velmora_core_bench"), "--benchmark_min_time=0.2"],
                           env=dict(os.environ, VELMORA_BENCH_HOSTS=file_of(MILLION, v)), check=True)


if __name__ == "__main__":
    main()
