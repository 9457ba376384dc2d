#!/usr/bin/env python3
"""Makes benchmark hosts files from the public blocklists in bench/data.

The seed lines are shuffled; beyond their number, new host names are made by prefixing real
ones with a running label, so a million lines stay realistic and distinct. The "zh" variants
have one line in 100 annotated in Chinese (a comment line, or a comment after a host), as
blocklists kept by Chinese users are. Files go into the folder given, never into the repository.

usage: make-hosts-files.py OUTPUT_FOLDER [SIZES...]
"""
import os
import random
import sys

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")

VARIANTS = {
    # name: (encoding, byte-order mark, line end, Chinese annotations)
    "utf8-lf": ("utf-8", b"", "\n", False),
    "utf8-crlf": ("utf-8", b"", "\r\n", False),
    "utf8bom-crlf": ("utf-8", b"\xef\xbb\xbf", "\r\n", False),
    "utf16le-crlf": ("utf-16-le", b"\xff\xfe", "\r\n", False),
    "zh-utf8-crlf": ("utf-8", b"", "\r\n", True),
    "zh-utf8bom-crlf": ("utf-8", b"\xef\xbb\xbf", "\r\n", True),
    "zh-utf16le-crlf": ("utf-16-le", b"\xff\xfe", "\r\n", True),
}

NOTES = ["广告", "弹窗广告", "追踪统计", "色情网站", "恶意软件", "钓鱼网站", "视频贴片广告",
         "手机应用内广告", "已失效, 待确认", "用户举报"]


def seed_lines():
    lines = []
    for name in ("adservers-hosts", "pornography-hosts"):
        with open(os.path.join(DATA, name), encoding="utf-8", errors="strict") as f:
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


def annotate(lines, rng):
    """Every 100th line annotated in Chinese: half as a comment line, half after the host."""
    out = lines[:]
    for k in range(50, len(out), 100):
        note = NOTES[rng.randrange(len(NOTES))]
        out[k] = f"# {note}: {out[k]}" if (k // 100) % 2 else f"{out[k]} # {note}"
    return out


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]] or [10_000, 100_000, 1_000_000]
    os.makedirs(out_dir, exist_ok=True)
    comments, entries = seed_lines()
    for size in sizes:
        lines = make_lines(comments, entries, size, random.Random(size))
        chinese = annotate(lines, random.Random(size + 1))
        for variant, (encoding, mark, end, zh) in VARIANTS.items():
            path = os.path.join(out_dir, f"hosts-{size}-{variant}")
            with open(path, "wb") as f:
                body = chinese if zh else lines
                f.write(mark + end.join(body).encode(encoding) + end.encode(encoding))
            print(path)


if __name__ == "__main__":
    main()
