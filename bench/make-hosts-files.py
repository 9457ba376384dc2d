#!/usr/bin/env python3
"""Makes benchmark hosts files from the real public blocklists.

The seed lines are shuffled; beyond their number, new host names are made by prefixing real
ones with a running label, so a million lines stay realistic and distinct. Files go into the
folder given, never into the repository.

usage: make-hosts-files.py BLOCKLIST_FOLDER OUTPUT_FOLDER [SIZES...]
"""
import os
import random
import sys

VARIANTS = {
    # name: (encoding, byte-order mark, line end)
    "utf8-lf": ("utf-8", b"", "\n"),
    "utf8-crlf": ("utf-8", b"", "\r\n"),
    "utf8bom-crlf": ("utf-8", b"\xef\xbb\xbf", "\r\n"),
    "utf16le-crlf": ("utf-16-le", b"\xff\xfe", "\r\n"),
}


def seed_lines(folder):
    lines = []
    for name in ("adservers-hosts", "pornography-hosts"):
        with open(os.path.join(folder, name), encoding="utf-8", errors="strict") as f:
            lines.extend(line.rstrip("\r\n") for line in f)
    comments = [l for l in lines if not l.split() or l.startswith("#")]
    entries = [l for l in lines if l.split() and not l.startswith("#")]
    return comments, entries


def make_lines(comments, entries, count, rng):
    shuffled = entries[:]
    rng.shuffle(shuffled)
    out = comments[: min(len(comments), count // 100)]
    i = 0
    while len(out) < count:
        base = shuffled[i % len(shuffled)]
        if i < len(shuffled):
            out.append(base)
        else:
            address, host = base.split()[0], base.split()[-1]
            out.append(f"{address} n{i // len(shuffled)}-{i % 997}.{host}")
        i += 1
    return out


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    seeds, out_dir = sys.argv[1], sys.argv[2]
    sizes = [int(s) for s in sys.argv[3:]] or [10_000, 100_000, 1_000_000]
    os.makedirs(out_dir, exist_ok=True)
    comments, entries = seed_lines(seeds)
    for size in sizes:
        lines = make_lines(comments, entries, size, random.Random(size))
        for variant, (encoding, mark, end) in VARIANTS.items():
            path = os.path.join(out_dir, f"hosts-{size}-{variant}")
            with open(path, "wb") as f:
                f.write(mark + end.join(lines).encode(encoding) + end.encode(encoding))
            print(path)


if __name__ == "__main__":
    main()
