"""The pre-commit hooks of .pre-commit-hooks.yaml, run by the real
pre-commit against this checkout (`pre-commit try-repo`) in a new git
repository holding valid and broken files: each broken file's report must
come back with exit status 1, and nothing about the valid ones.

pre-commit installs this package into an environment of its own, building
the module there; PRE_COMMIT_HOME (default build-precommit/ in this
checkout) keeps that environment for the next run of the same commit."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("pre_commit", reason="needs pre-commit: pip install .[test]")
if shutil.which("git") is None:
    pytest.skip("needs git", allow_module_level=True)

REPO = Path(__file__).resolve().parents[2]

FILES = {
    "ok.json": b'{"a": [1, 2]}\n',
    "broken.json": b'{\n  "a": [1 2]\n}\n',
    "unclosed.json": b'{\n  "a": "b,\n  "c": 1\n}\n',
    "data/ok.geojson": b'{"type": "Point", "coordinates": [1.5, 2]}',
    "ok.jsonl": b'{"a": 1}\n\n[2]\n',
    "broken.jsonl": b'{"a": 1}\n{"a": }\n[3]\n[4,]\n["\t"]\n',
    "notes.txt": b"[not json, and not checked\n",
}
REPORTS = [
    "broken.json:2:11: error: missing comma separator (byte 12)",
    "broken.jsonl:2:7: error: unexpected token (byte 15)",  # 9 + 6
    "broken.jsonl:4:4: error: trailing comma is not allowed (byte 24)",  # 9 + 8 + 4 + 3
    # Stopped at the end of the input, reported at the cause.
    "unclosed.json:2:8: error: string never closed on its line; unexpected token (byte 24)",
    "broken.jsonl:5:3: error: raw control character U+0009 in a string; unexpected token (byte 31)",  # 26 + 5
]


def git(cwd: Path, *args: str) -> None:
    subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True)


def test_hooks_report_broken_files_through_pre_commit(tmp_path: Path) -> None:
    project = tmp_path / "project"
    for name, content in FILES.items():
        (project / name).parent.mkdir(parents=True, exist_ok=True)
        (project / name).write_bytes(content)
    git(project, "init", "-q")
    git(project, "add", *FILES)
    env = dict(os.environ)
    env.setdefault("PRE_COMMIT_HOME", str(REPO / "build-precommit"))
    env.update({"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@example.invalid",
                "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@example.invalid"})
    run = subprocess.run([sys.executable, "-m", "pre_commit", "try-repo", str(REPO), "--all-files",
                          "--color", "never"], cwd=project, env=env, capture_output=True, text=True)
    output = run.stdout + run.stderr
    assert run.returncode == 1, output
    reports = [line for line in output.splitlines() if ": error: " in line]
    assert sorted(reports) == sorted(REPORTS), output
    # Both hooks ran.
    assert "check JSON with quarvo" in output and "check JSON Lines with quarvo" in output
