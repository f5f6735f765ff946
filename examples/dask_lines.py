"""Pull fields out of a folder of JSON Lines files with Dask, parsing with
quarvo in the workers.

    python examples/dask_lines.py FOLDER POINTER... [--workers 2]

A Dask bag holds the folder's *.jsonl files, one partition per file. Each
worker reads its files line by line, parses each line with quarvo, and keeps
only what the JSON Pointers select, turned into plain Python values (str,
float, bool, None, lists and dicts of them): the parsed documents never
leave the worker that made them, only those values travel back. Blank lines
are skipped; a line that is not valid JSON gives an error row naming its
file, line and error instead of values. Prints one JSON array per record,
and the errors on standard error.

Runs here on Dask's multiprocessing scheduler with two worker processes.
The same `extract` runs unchanged on a Dask cluster: connect a
dask.distributed Client to its scheduler, pass the client as `scheduler`,
and give a folder that every worker can read at the same path (a shared
file system); quarvo must be installed on the workers.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from collections.abc import Iterable
from typing import Any

import dask.bag as db

import quarvo

Plain = Any  # str | float | bool | None | list[Plain] | dict[str, Plain]


def to_plain(value: quarvo.Value) -> Plain:
    """A quarvo value as plain Python data, safe to send between processes."""
    kind = value.type
    if kind == quarvo.OBJECT:
        return {key: to_plain(member) for key, member in value.items()}
    if kind == quarvo.ARRAY:
        return [to_plain(element) for element in value.values()]
    if kind == quarvo.STRING:
        return value.get_str()
    if kind == quarvo.NUMBER:
        return value.get_num()
    if kind == quarvo.BOOL:
        return value.get_bool()
    return None


def extract_files(paths: Iterable[str], pointers: list[str]) -> list[dict[str, Plain]]:
    """Runs in a worker, on its share of the files: each line read and
    parsed on its own; for each valid record, the values at `pointers` (None
    where a pointer does not resolve); for each invalid one, where and why."""
    rows: list[dict[str, Plain]] = []
    for path in paths:
        name = os.path.basename(path)
        with open(path, "rb") as f:
            for number, line in enumerate(f, 1):
                document = quarvo.parse(line)  # bytes, parsed in place
                if not document.is_valid:
                    if line.strip(b" \t\r\n"):
                        rows.append({"file": name, "line": number, "error": document.error,
                                     "offset": document.error_offset})
                    continue
                root = document.root
                values: list[Plain] = []
                for pointer in pointers:
                    try:
                        values.append(to_plain(root.pointer(pointer)))
                    except RuntimeError:
                        values.append(None)
                rows.append({"file": name, "line": number, "values": values})
    return rows


def extract(folder: str, pointers: list[str], scheduler: Any = "processes",
            workers: int = 2) -> list[dict[str, Plain]]:
    """The rows of every *.jsonl file of `folder`, files in name order and
    lines in file order. `scheduler` is a Dask scheduler name ("processes":
    a local pool of `workers` processes) or a dask.distributed Client."""
    files = sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".jsonl"))
    if not files:
        return []
    # One partition per file: each worker reads and parses whole files.
    rows = db.from_sequence(files, npartitions=len(files)).map_partitions(extract_files, pointers)
    if isinstance(scheduler, str):
        return list(rows.compute(scheduler=scheduler, num_workers=workers))
    return list(rows.compute(scheduler=scheduler))


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("folder")
    ap.add_argument("pointers", nargs="+", metavar="POINTER")
    ap.add_argument("--workers", type=int, default=2)
    args = ap.parse_args(argv)
    status = 0
    for row in extract(args.folder, args.pointers, workers=args.workers):
        if "error" in row:
            print(f"{row['file']}:{row['line']}: error: {row['error']} (byte {row['offset']} of the line)",
                  file=sys.stderr)
            status = 1
        else:
            print(json.dumps(row["values"], ensure_ascii=False))
    return status


if __name__ == "__main__":
    sys.exit(main())
