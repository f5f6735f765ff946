#!/usr/bin/env python3
"""Judge a memcheck log of the Python tests: fail on quarvo's own faults.

A record counts as quarvo's when one of its frames lies in quarvo: a source
file under the repository's core/ or python/ folder, or the extension module
itself. Counted are definite leaks and memory errors (invalid reads and
writes, uninitialised values, mismatched frees).

Not counted: the str objects CPython interns while the module body registers
its names. CPython 3.12 makes interned strings immortal and never frees them,
so every name interned during import shows up as definitely lost at exit,
whoever asked for it; they are a bounded, once-per-process cost, not a leak.
Nor the registry that pybind11 creates once per interpreter on import
(get_internals) and by design never frees: it turns up as lost only for a
sub-interpreter that refused the module and went away.

Usage: check_valgrind_log.py LOG REPO_ROOT
"""
import re
import sys
from pathlib import Path

FAULT = re.compile(r"are definitely lost|^Invalid (read|write|free)|uninitialised|^Mismatched free|"
                   r"^Source and destination overlap|^Argument .* of function .* has a fishy")
INTERNING = ("PyUnicode_InternFromString", "PyUnicode_InternInPlace", "PyDict_SetItemString",
             "PyObject_SetAttrString", "_PyUnicode_InternImmortal", "_PyUnicode_InternMortal")
INIT = "pybind11_exec_quarvo"
REGISTRY = "pybind11::detail::get_internals()"


def records(lines):
    """The log's error and loss records: lists of lines without the ==pid== prefix."""
    record = None
    for line in lines:
        body = re.sub(r"^==\d+== ?", "", line.rstrip("\n"))
        if FAULT.search(body):
            if record:
                yield record
            record = [body]
        elif record is not None:
            if body.strip():
                record.append(body)
            else:
                yield record
                record = None
    if record:
        yield record


def main():
    log, root = Path(sys.argv[1]), str(Path(sys.argv[2]).resolve())
    ours = (f"{root}/core/", f"{root}/python/", "quarvo.cpython-")
    text = log.read_text(errors="replace").splitlines()
    faults = []
    for rec in records(text):
        frames = rec[1:]
        if not any(any(o in f for o in ours) for f in frames):
            continue
        if "definitely lost" in rec[0] and any(INIT in f for f in frames) \
                and any(i in f for f in frames for i in INTERNING):
            continue
        if "definitely lost" in rec[0] and any(REGISTRY in f for f in frames):
            continue
        faults.append(rec)
    summary = [l for l in text if re.search(r"definitely lost:|ERROR SUMMARY:", l)]
    print("\n".join(summary))
    if not text or not summary:
        print(f"{log}: no memcheck summary; did the run finish?", file=sys.stderr)
        return 1
    for rec in faults:
        print("\n".join(rec[:40]), file=sys.stderr)
        print("", file=sys.stderr)
    print(f"quarvo's own faults: {len(faults)}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
