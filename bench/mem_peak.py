"""Peak memory of each library loading one JSON file, each in a process of
its own.

For every loader a child interpreter imports the library and loads the file
(reading it into bytes first, unless the loader reads the file itself),
keeping the result alive; a second child of the same interpreter only
imports the library. The peak is the first child's ru_maxrss minus the
second's, so it counts the input bytes the loader needed plus everything
the parse built, and not the interpreter or the library itself.

    python bench/mem_peak.py FILE [--repeat N] [--json OUT]

--json also writes the figures, in bytes, to OUT (bench/charts.py reads it).
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys

# name -> (module to import, what the child runs with `path` bound)
LOADERS = {
    "quarvo.read_file": ("quarvo", "r = quarvo.read_file(path)"),
    "quarvo.parse(bytes)": ("quarvo", "data = open(path, 'rb').read(); r = quarvo.parse(data)"),
    # Every record of the top-level array read by position, with the table
    # of element positions that a for loop makes and the Document keeps.
    "quarvo.read_file + for loop": ("quarvo",
                                    "r = quarvo.read_file(path); n = sum(1 for x in r.root)"),
    # The command line checking the file, as `quarvo FILE` does.
    "quarvo FILE": ("quarvo_cli.cli", "status = quarvo_cli.cli.main([path])"),
    "orjson.loads": ("orjson", "data = open(path, 'rb').read(); r = orjson.loads(data)"),
    "json.loads": ("json", "data = open(path, 'rb').read(); r = json.loads(data)"),
    "msgspec.json.decode": ("msgspec.json", "data = open(path, 'rb').read(); r = msgspec.json.decode(data)"),
    "ujson.loads": ("ujson", "data = open(path, 'rb').read(); r = ujson.loads(data)"),
    "pysimdjson Parser.parse": ("simdjson",
                                "data = open(path, 'rb').read(); p = simdjson.Parser(); r = p.parse(data)"),
}


def child(module: str, code: str, path: str) -> None:
    import importlib
    mod = importlib.import_module(module)
    env = {"path": path, module.split(".")[0]: importlib.import_module(module.split(".")[0])}
    env[module] = mod
    if code:
        exec(code, env)
    # KiB on Linux.
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)


def measure(module: str, code: str, path: str) -> int | None:
    """Peak RSS, in KiB, of one child running code."""
    cmd = [sys.executable, os.path.abspath(__file__), "--child", module, code, path]
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        print(f"  {module}: child failed: {p.stderr.strip().splitlines()[-1:]}", file=sys.stderr)
        return None
    return int(p.stdout.strip().splitlines()[-1])


def main(argv: list[str] | None = None) -> int:
    if argv is None:
        argv = sys.argv[1:]
    if argv and argv[0] == "--child":
        child(argv[1], argv[2], argv[3])
        return 0
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("file")
    ap.add_argument("--repeat", type=int, default=3, help="children per loader; the median is kept")
    ap.add_argument("--json", default="", help="also write the peaks (bytes) and the file size here")
    args = ap.parse_args(argv)
    if not os.path.exists(args.file):
        print(f"skipping memory: {args.file} not found (run bench/gen_mixed.py)", file=sys.stderr)
        return 0
    size = os.path.getsize(args.file)
    print(f"\n== peak RSS loading {os.path.basename(args.file)} ({size / 1e6:.1f} MB), "
          f"median of {args.repeat} children each")
    print(f"{'loader':26} {'peak MB':>9} {'x file':>7}")
    peaks: dict[str, float] = {}
    for name, (module, code) in LOADERS.items():
        loaded, base = [], []
        for _ in range(args.repeat):
            a = measure(module, code, args.file)
            b = measure(module, "", args.file)
            if a is None or b is None:
                break
            loaded.append(a)
            base.append(b)
        if not loaded:
            print(f"{name:26} {'n/a':>9}")
            continue
        peak = (statistics.median(loaded) - statistics.median(base)) * 1024
        peaks[name] = peak
        print(f"{name:26} {peak / 1e6:9.1f} {peak / size:7.2f}")
    if args.json:
        os.makedirs(os.path.dirname(os.path.abspath(args.json)), exist_ok=True)
        with open(args.json, "w") as f:
            json.dump({"file": os.path.basename(args.file), "file_bytes": size, "peak_bytes": peaks}, f, indent=1)
    rf = peaks.get("quarvo.read_file")
    if rf is not None:
        others = {k: v for k, v in peaks.items() if not k.startswith("quarvo")}
        lowest = all(rf < v for v in others.values())
        print("Targets:")
        verdict = "met " if rf <= 2.5 * size else "MISS"
        print(f"  {verdict}  quarvo.read_file peak / file size: {rf / size:.2f} (target <= 2.5)")
        verdict = "met " if lowest else "MISS"
        low = min(others, key=others.get) if others else "none"
        print(f"  {verdict}  quarvo.read_file lowest of all loaders (lowest peer: {low}"
              f" {others.get(low, 0) / 1e6:.1f} MB)")
    cli = peaks.get("quarvo FILE")
    if cli is not None:
        verdict = "met " if cli <= 2.6 * size else "MISS"
        print(f"  {verdict}  quarvo FILE peak / file size: {cli / size:.2f} (target <= 2.6)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
