"""JSON Lines: lines per second checked or read by quarvo against a loop of
json.loads and of orjson.loads over the same file.

Writes OUT_DIR/mixed_100mb.jsonl (the records of gen_mixed.py, one per line,
seeded; kept when already of the right content), then times each case over
the whole file, reading it from the start each time (from the page cache
after the first round): the rounds rotate the order of the cases and the
figure is the median of the rounds.

Cases: "check" parses every line and looks at its validity (quarvo: the
`quarvo --lines FILE` command in this process, and the bare loop of
quarvo.parse); "field" also reads one number of each line ("seq"; for quarvo
by JSON Pointer, as `quarvo --lines FILE -p /seq` does, but into a float
rather than printed).

    python bench/bench_lines.py OUT_DIR [--mb 100] [--rounds 3]
"""

from __future__ import annotations

import argparse
import contextlib
import gc
import hashlib
import io
import os
import platform
import statistics
import sys
import time
from typing import Callable

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_mixed  # noqa: E402

import quarvo  # noqa: E402
from quarvo_cli.cli import main as quarvo_main  # noqa: E402

BUFFER = 1 << 20


def write_lines(path: str, target_bytes: int) -> None:
    records = gen_mixed.pool()
    stamp = hashlib.sha256(("\n".join(records) + str(target_bytes)).encode()).hexdigest()[:16]
    stamp_path = path + ".stamp"
    if os.path.exists(path) and os.path.exists(stamp_path):
        with open(stamp_path) as f:
            if f.read().strip() == stamp:
                return
    tmp = path + ".tmp"
    size = 0
    with open(tmp, "wb") as f:
        i = 0
        while size < target_bytes:
            line = ('{"seq": %d, ' % i + records[i % len(records)][1:] + "\n").encode()
            f.write(line)
            size += len(line)
            i += 1
    os.replace(tmp, path)
    with open(stamp_path, "w") as f:
        f.write(stamp + "\n")
    print(f"wrote {path} ({size / 1e6:.1f} MB, {i} lines)", file=sys.stderr)


def cases(path: str) -> dict[str, Callable[[], int]]:
    def quarvo_command() -> int:
        # stdout and stderr stay quiet for a valid file and no pointers.
        return quarvo_main(["--lines", path])

    def quarvo_check() -> int:
        bad = 0
        with open(path, "rb", buffering=BUFFER) as f:
            for line in f:
                if not quarvo.parse(line).is_valid:
                    bad += 1
        return bad

    def quarvo_field() -> int:
        total = 0.0
        with open(path, "rb", buffering=BUFFER) as f:
            for line in f:
                total += quarvo.parse(line).root.pointer("/seq").get_num()
        return int(total)

    def quarvo_field_command() -> int:
        # The command writes its values to sys.stdout.buffer: give it a sink
        # in memory, so that no terminal or pipe is timed.
        real = sys.stdout
        sys.stdout = io.TextIOWrapper(io.BytesIO())
        try:
            return quarvo_main(["--lines", path, "-p", "/seq"])
        finally:
            sys.stdout = real

    def stdlib_check() -> int:
        import json
        with open(path, "rb", buffering=BUFFER) as f:
            for line in f:
                json.loads(line)
        return 0

    def stdlib_field() -> int:
        import json
        total = 0
        with open(path, "rb", buffering=BUFFER) as f:
            for line in f:
                total += json.loads(line)["seq"]
        return total

    found = {
        "check: quarvo --lines FILE": quarvo_command,
        "check: quarvo.parse loop": quarvo_check,
        "check: json.loads loop": stdlib_check,
        "field: quarvo --lines FILE -p /seq": quarvo_field_command,
        "field: quarvo.parse + pointer loop": quarvo_field,
        "field: json.loads loop": stdlib_field,
    }
    try:
        import orjson
    except ImportError:
        print("skipping orjson: not installed (make bench-deps installs it)", file=sys.stderr)
    else:
        def orjson_check() -> int:
            with open(path, "rb", buffering=BUFFER) as f:
                for line in f:
                    orjson.loads(line)
            return 0

        def orjson_field() -> int:
            total = 0
            with open(path, "rb", buffering=BUFFER) as f:
                for line in f:
                    total += orjson.loads(line)["seq"]
            return total

        found["check: orjson.loads loop"] = orjson_check
        found["field: orjson.loads loop"] = orjson_field
    return dict(sorted(found.items(), key=lambda kv: kv[0].split(":")[0]))


def cpu_name() -> str:
    with contextlib.suppress(OSError):
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown CPU"


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out_dir")
    ap.add_argument("--mb", type=int, default=100, help="size of the generated file in MB")
    ap.add_argument("--rounds", type=int, default=3, help="times each case runs; the median is kept")
    ap.add_argument("--markdown", help="append the table to this file")
    args = ap.parse_args(argv)
    if args.rounds < 1:
        ap.error("--rounds must be at least 1")
    os.makedirs(args.out_dir, exist_ok=True)
    path = os.path.join(args.out_dir, f"mixed_{args.mb}mb.jsonl")
    write_lines(path, args.mb * 1000 * 1000)
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        lines = sum(1 for _ in f)

    table = cases(path)
    times: dict[str, list[float]] = {name: [] for name in table}
    names = list(table)
    for r in range(args.rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            gc.collect()
            gc.disable()
            start = time.perf_counter()
            result = table[name]()
            times[name].append(time.perf_counter() - start)
            gc.enable()
            if name.startswith("check: quarvo") and result != 0:
                print(f"{name}: the file did not check as valid ({result})", file=sys.stderr)
                return 1

    header = (f"JSON Lines, {os.path.basename(path)}: {size / 1e6:.1f} MB, {lines} lines; "
              f"median of {args.rounds} rounds; {cpu_name()}, {os.cpu_count()} CPUs; "
              f"python {platform.python_version()}")
    rows = ["| case | s | lines/s | MB/s |", "|---|---:|---:|---:|"]
    for name in names:
        t = statistics.median(times[name])
        rows.append(f"| {name} | {t:.2f} | {lines / t:,.0f} | {size / 1e6 / t:.0f} |")
    print("\n== " + header)
    print("\n".join(rows))
    if args.markdown:
        os.makedirs(os.path.dirname(os.path.abspath(args.markdown)), exist_ok=True)
        with open(args.markdown, "a") as f:
            f.write(f"\n{header}\n\n" + "\n".join(rows) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
