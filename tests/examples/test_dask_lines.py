"""examples/dask_lines.py run as users run it, on a small generated folder
of JSON Lines files, against a plain loop over the same files with the
standard library's json. Dask's multiprocessing scheduler with two worker
processes does the work, so only what can be pickled comes back: quarvo's
documents and values cannot be."""

from __future__ import annotations

import json
import random
import subprocess
import sys
from pathlib import Path
from typing import Any

import pytest

pytest.importorskip("dask.bag", reason="needs Dask: pip install .[dask] (make test-dask does, in .venv-dask)")

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "dask_lines.py"
POINTERS = ["/id", "/user/name", "/tags/1", "/meta", "/missing"]


def write_folder(folder: Path) -> None:
    """Three files of seeded records: nested values, non-ASCII text, absent
    fields, blank lines, two broken lines, no final newline in one file;
    and a file of another kind that is left alone."""
    rng = random.Random(7)
    names = ["ada", "émile", "東京", 'q"uote']
    for f in range(3):
        lines = []
        for i in range(rng.randint(30, 60)):
            record: dict[str, Any] = {"id": f * 1000 + i}
            if rng.random() < 0.8:
                record["user"] = {"name": rng.choice(names), "age": rng.randint(1, 99)}
            if rng.random() < 0.7:
                record["tags"] = [rng.choice([True, None, 2.5, "t"]) for _ in range(rng.randint(0, 3))]
            if rng.random() < 0.3:
                record["meta"] = {"nested": [1, {"deep": "x"}], "ratio": rng.random()}
            lines.append(json.dumps(record, ensure_ascii=rng.random() < 0.5))
            if rng.random() < 0.1:
                lines.append("" if rng.random() < 0.5 else "   ")
        if f == 1:
            lines[5] = '{"id": 1005, "user": {"name": }'
            lines[17] = '[1, 2,]'
        (folder / f"part-{f}.jsonl").write_text("\n".join(lines) + ("" if f == 2 else "\n"), encoding="utf-8")
    (folder / "notes.txt").write_text("not a record\n")


def resolve(value: Any, pointer: str) -> Any:
    for token in pointer.split("/")[1:]:
        token = token.replace("~1", "/").replace("~0", "~")
        if isinstance(value, dict) and token in value:
            value = value[token]
        elif isinstance(value, list) and token.isdigit() and int(token) < len(value):
            value = value[int(token)]
        else:
            return None
    return value


def plain_loop(folder: Path) -> tuple[list[str], list[str]]:
    """What the example prints, made the plain way: output lines, and the
    file:line of each broken line. quarvo reads every number as a double."""
    out, broken = [], []
    for path in sorted(folder.glob("*.jsonl")):
        for number, line in enumerate(path.read_text(encoding="utf-8").split("\n"), 1):
            if not line.strip():
                continue
            try:
                record = json.loads(line, parse_int=float)
            except ValueError:
                broken.append(f"{path.name}:{number}")
                continue
            out.append(json.dumps([resolve(record, p) for p in POINTERS], ensure_ascii=False))
    return out, broken


def test_example_matches_a_plain_loop(tmp_path: Path) -> None:
    write_folder(tmp_path)
    run = subprocess.run([sys.executable, EXAMPLE, str(tmp_path), *POINTERS, "--workers", "2"],
                         capture_output=True, text=True, check=False)
    expected_out, expected_broken = plain_loop(tmp_path)
    assert len(expected_out) > 100 and len(expected_broken) == 2
    assert run.stdout.splitlines() == expected_out, run.stderr
    assert [line.split(": error: ")[0] for line in run.stderr.splitlines()] == expected_broken
    assert run.returncode == 1
