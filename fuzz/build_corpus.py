#!/usr/bin/env python3
"""Build the seed corpora of the fuzz targets in fuzz/corpus-<target>/.

Seeds come from the shared conformance files and benchmark documents (read
from the data folder, never stored in the repository: the corpus folders are
git-ignored), from sub-documents cut out of the benchmark files so that seeds
stay small, and from a few hand-made edge inputs. The pointer target gets
each valid seed followed by a NUL and a pointer to one of its nodes.

Usage: build_corpus.py [--data-dir DIR] [--max-bytes N]
"""
import argparse
import hashlib
import json
import os
import random
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
TARGETS = ("parse", "pointer", "scan")

EDGE_SEEDS = [
    b"", b" \t\r\n", b"{}", b"[]", b'""', b"0", b"-0", b"-0.0e10", b"1e400", b"4.9e-324",
    b"12345678901234567890", b"9007199254740993", b"0.3", b"1e0000000005",
    b'{"a":[1,"x"]}', b'{"a":{"b":[1,2,3]}}', b'{"k":1,"k":2}', b'{"":0,"a/b":1,"~1":2}',
    b'["\\ud83d\\ude00","\\u0000","a\\nb","\\/"]', b'"\\ud83d"', b'"\\ude00"', b'"\xc3\xa9"',
    b'"\xed\xa0\x80"', b'"\xf4\x90\x80\x80"', b'"abc', b'["\x01"]', b"[1,]", b'{"a":1,}',
    b"[1 2]", b'{"a" 1}', b"tru", b"truex", b"true x", b"\xef\xbb\xbf{}", b"\f", b"[" * 1000 + b"]" * 1000,
    b"[" * 1001 + b"]" * 1001, b"[[[[", b'{"a"', b"1\v", b"NaN", b"-Infinity",
]

# Pointers tried on every valid seed in addition to one that names a node.
EXTRA_POINTERS = [b"", b"/", b"/0", b"/-", b"/00", b"/01", b"#/a", b"/~2", b"/~", b"/a/", b"/16777216"]


def default_data_dir():
    env = os.environ.get("QUARVO_DATA_DIR")
    return Path(env) if env else HERE.parent.parent / "shared" / "data"


def escape(key):
    return key.replace("~", "~0").replace("/", "~1")


def walk_paths(value):
    """Every pointer into value (first key occurrences only, as dicts keep the
    last), in document order. Iterative: seeds nest up to 1000 deep."""
    stack = [("", value)]
    while stack:
        path, v = stack.pop()
        yield path
        if isinstance(v, dict):
            stack.extend(reversed([(path + "/" + escape(k), c) for k, c in v.items()]))
        elif isinstance(v, list):
            stack.extend(reversed([(path + "/" + str(i), c) for i, c in enumerate(v)]))


def subvalues(value):
    """value and everything inside it, iteratively."""
    stack = [value]
    while stack:
        v = stack.pop()
        yield v
        if isinstance(v, dict):
            stack.extend(reversed(list(v.values())))
        elif isinstance(v, list):
            stack.extend(reversed(v))


def load(data):
    try:
        return True, json.loads(data.decode("utf-8"))
    except (ValueError, UnicodeDecodeError, RecursionError):
        return False, None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data-dir", type=Path, default=default_data_dir())
    ap.add_argument("--max-bytes", type=int, default=4096, help="largest seed cut from the benchmark files")
    ap.add_argument("--per-file", type=int, default=300, help="sub-documents taken from each benchmark file")
    args = ap.parse_args()
    rng = random.Random(20240601)

    seeds = list(EDGE_SEEDS)
    conf = args.data_dir / "conformance"
    corpus = args.data_dir / "corpus"
    if conf.is_dir():
        seeds += [p.read_bytes() for p in sorted(conf.rglob("*.json"))]
    else:
        print(f"no conformance folder at {conf}; hand-made seeds only", file=sys.stderr)
    if corpus.is_dir():
        for p in sorted(corpus.glob("*.json")):
            raw = p.read_bytes()
            seeds.append(raw[: args.max_bytes])  # a cut-off head: invalid, but realistic bytes
            ok, doc = load(raw)
            if not ok:
                continue
            small = []
            for v in subvalues(doc):
                if isinstance(v, (dict, list)):
                    text = json.dumps(v, ensure_ascii=False).encode()
                    if 16 <= len(text) <= args.max_bytes:
                        small.append(text)
            rng.shuffle(small)
            seeds += small[: args.per_file]
    else:
        print(f"no corpus folder at {corpus}; skipping benchmark seeds", file=sys.stderr)

    pointer_seeds = []
    for s in seeds:
        ok, doc = load(s) if len(s) < 200_000 else (False, None)
        if not ok:
            pointer_seeds.append(s + b"\0/0")
            continue
        paths = list(walk_paths(doc))
        chosen = [rng.choice(paths).encode("utf-8", "surrogatepass")] + rng.sample(EXTRA_POINTERS, 2)
        pointer_seeds += [s + b"\0" + p for p in chosen]

    for target in TARGETS:
        out = HERE / f"corpus-{target}"
        out.mkdir(exist_ok=True)
        items = pointer_seeds if target == "pointer" else seeds
        for s in items:
            (out / hashlib.sha1(s).hexdigest()).write_bytes(s)
        print(f"corpus-{target}: {len(list(out.iterdir()))} files")


if __name__ == "__main__":
    main()
