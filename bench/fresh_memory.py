"""How much a large parse depends on how recently its memory was freed.

A 100 MB document's node array (some 130 MB) is a mapping of its own: it is
taken from the system on every parse and given back when the document goes.
What the system charges for it differs by machine. Where the kernel reports
freed memory to a hypervisor (free page reporting, common in virtual
machines), memory freed a second or two before has already been handed
back, and touching it again costs a fault on the host as well.

This parses FILE with quarvo.parse(bytes) a number of times in a row for
each pause, waiting that long before every parse (0 s: straight after the
previous parse released its document), and prints the median, lowest and
highest MB/s of each row. The rows are not interleaved: each is a way of
using the parser, a steady loop or parses with other work between them. The
same code at the same size: any spread between the rows is the machine's.

    python bench/fresh_memory.py FILE [--pauses 0,2] [--rounds 7]
"""

from __future__ import annotations

import argparse
import gc
import os
import statistics
import sys
import time


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("file")
    ap.add_argument("--pauses", default="0,2", help="comma-separated pauses in seconds before each parse")
    ap.add_argument("--rounds", type=int, default=7)
    args = ap.parse_args(argv)
    pauses = [float(p) for p in args.pauses.split(",") if p]
    if args.rounds < 1 or not pauses or min(pauses) < 0:
        ap.error("--rounds must be at least 1, and --pauses a list of seconds, none negative")
    try:
        import quarvo
    except ImportError as e:
        print(f"quarvo is not importable ({e}): build it first (make module)", file=sys.stderr)
        return 1
    if not os.path.exists(args.file):
        print(f"skipping: {args.file} not found (run: python bench/gen_mixed.py)", file=sys.stderr)
        return 0
    with open(args.file, "rb") as f:
        data = f.read()
    mb = len(data) / 1e6
    rates: dict[float, list[float]] = {p: [] for p in pauses}
    gc.disable()
    try:
        for p in pauses:
            for _ in range(args.rounds):
                time.sleep(p)
                t = time.perf_counter()
                doc = quarvo.parse(data)
                dt = time.perf_counter() - t
                if not doc.is_valid:
                    print(f"{args.file}: not valid JSON ({doc.error} at {doc.error_offset})", file=sys.stderr)
                    return 1
                del doc
                rates[p].append(mb / dt)
    finally:
        gc.enable()
    print(f"quarvo.parse(bytes) of {os.path.basename(args.file)} ({mb:.1f} MB), {args.rounds} parses per row")
    print("| pause before each parse | median MB/s | lowest | highest |")
    print("|---:|---:|---:|---:|")
    for p in pauses:
        r = rates[p]
        print(f"| {p:g} s | {statistics.median(r):.0f} | {min(r):.0f} | {max(r):.0f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
