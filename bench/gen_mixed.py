"""Write mixed JSON documents of about 1, 10 and 100 MB for the benchmarks.

Each document is one array of records drawn in turn from the same fixed pool
(seeded, so every run writes the same bytes), so the mix of content is the
same at every size and only the length changes: nested objects and arrays,
ASCII and non-ASCII strings, strings with escapes, small and large integers,
decimals with exponents, booleans and nulls.

    python bench/gen_mixed.py OUT_DIR [--sizes 1,10,100]

Writes OUT_DIR/mixed_<n>mb.json; a file already of the right content is kept.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import random
import sys

POOL_SIZE = 1000
SEED = 20240601

WORDS = ["alpha", "beta", "gamma", "delta", "lorem", "ipsum", "dolor", "sit", "amet",
         "quarvo", "index", "node", "value", "array", "object", "string", "number"]
NON_ASCII = ["café", "naïve", "Größe", "東京", "日本語のテキスト", "😀", "Ωmega", "привет", "ĉapelo"]


def _text(rng: random.Random, lo: int, hi: int) -> str:
    words = []
    for _ in range(rng.randint(lo, hi)):
        words.append(rng.choice(NON_ASCII) if rng.random() < 0.15 else rng.choice(WORDS))
    return " ".join(words)


def _record(rng: random.Random) -> dict:
    rec = {
        "name": _text(rng, 1, 3),
        "active": rng.random() < 0.5,
        "score": round(rng.uniform(-1000, 1000), rng.randint(1, 6)),
        "count": rng.randint(0, 100000),
        "big": rng.randint(2**40, 2**60),
        "ratio": rng.uniform(0, 1) * 10 ** rng.randint(-20, 20),
        "note": None if rng.random() < 0.3 else _text(rng, 3, 20),
        "tags": [rng.choice(WORDS) for _ in range(rng.randint(0, 6))],
        "point": [round(rng.uniform(-180, 180), 7), round(rng.uniform(-90, 90), 7)],
        "path": "C:\\data\\" + rng.choice(WORDS) + "\\file.txt",      # escaped backslashes
        "quote": 'he said "' + rng.choice(WORDS) + '"\n\ttab',          # escaped quote, \n, \t
        "nested": {
            "level": rng.randint(1, 5),
            "items": [{"k": rng.choice(WORDS), "v": rng.randint(-50, 50)}
                      for _ in range(rng.randint(0, 4))],
            "empty_obj": {},
            "empty_arr": [],
        },
    }
    if rng.random() < 0.2:
        rec["unicode_escape"] = "\\u00e9 é \u2603"
    return rec


def pool() -> list[str]:
    """The pool of records, each already serialised without its id."""
    rng = random.Random(SEED)
    out = []
    for _ in range(POOL_SIZE):
        # ensure_ascii=False keeps raw UTF-8; a fifth of records use \u escapes.
        out.append(json.dumps(_record(rng), ensure_ascii=rng.random() < 0.2,
                              separators=(", ", ": ")))
    return out


def write(path: str, target_bytes: int, records: list[str]) -> None:
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(b"[\n")
        size = 2
        i = 0
        while True:
            rec = records[i % len(records)]
            chunk = ('{"id": %d, ' % i + rec[1:]).encode()
            sep = b",\n" if i else b""
            f.write(sep + chunk)
            size += len(sep) + len(chunk)
            i += 1
            if size + 2 >= target_bytes:
                break
        f.write(b"\n]")
    os.replace(tmp, path)


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out_dir")
    ap.add_argument("--sizes", default="1,10,100", help="sizes in MB, comma-separated")
    args = ap.parse_args(argv)
    os.makedirs(args.out_dir, exist_ok=True)
    records = pool()
    # A stamp of the generator's output, so a changed generator rewrites the files.
    stamp = hashlib.sha256("\n".join(records).encode()).hexdigest()[:16]
    for mb in (int(s) for s in args.sizes.split(",") if s):
        path = os.path.join(args.out_dir, f"mixed_{mb}mb.json")
        stamp_path = path + ".stamp"
        if os.path.exists(path) and os.path.exists(stamp_path):
            with open(stamp_path) as f:
                if f.read().strip() == stamp:
                    continue
        write(path, mb * 1000 * 1000, records)
        with open(stamp_path, "w") as f:
            f.write(stamp + "\n")
        print(f"wrote {path} ({os.path.getsize(path) / 1e6:.1f} MB)", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
