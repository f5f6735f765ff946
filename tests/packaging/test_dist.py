"""The distributions that `make dist` writes to dist/, installed as users
install them, each into a fresh venv: the sdist built there from its own
files alone (so a file it lacks fails the build), and each wheel, for its
own CPython release, with no compiler on PATH. smoke.py then runs in each
venv, from a folder outside the repository."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

if sys.version_info >= (3, 11):
    import tomllib
else:  # the same reader, before it joined the standard library (mypy needs it there)
    import tomli as tomllib

REPO = Path(__file__).resolve().parents[2]
DIST = Path(os.environ.get("QUARVO_DIST_DIR", REPO / "dist"))
SMOKE = Path(__file__).with_name("smoke.py")
VERSION = tomllib.loads((REPO / "pyproject.toml").read_text())["project"]["version"]
RELEASES = ["3.10", "3.11", "3.12", "3.13"]
COMPILERS = ["cc", "gcc", "g++", "c++", "clang", "clang++"]

if not DIST.is_dir():
    pytest.skip(f"no {DIST}: run make dist first", allow_module_level=True)


def find_python(release: str) -> str | None:
    run = subprocess.run([REPO / "scripts" / "find-python.sh", release], capture_output=True, text=True)
    return run.stdout.strip() if run.returncode == 0 else None


def fresh_venv(python: str, where: Path) -> Path:
    subprocess.run([python, "-m", "venv", where], check=True, capture_output=True)
    return where / "bin" / "python"


def bare_env(venv_python: Path) -> dict[str, str]:
    """The environment with only the venv's own commands on PATH: no
    compiler, and nothing else of this machine's Python set-up."""
    env = {k: v for k, v in os.environ.items()
           if k not in {"CC", "CXX", "PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV"}}
    env["PATH"] = str(venv_python.parent)
    return env


def run(cmd: list[str | Path], cwd: Path, env: dict[str, str] | None = None) -> subprocess.CompletedProcess[str]:
    return subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True, check=False)


def pip_install(python: Path, target: Path, cwd: Path, *options: str,
                env: dict[str, str] | None = None) -> subprocess.CompletedProcess[str]:
    # No cache: a wheel cached from an earlier sdist of the same name would
    # be installed instead of building this one.
    return run([python, "-m", "pip", "--disable-pip-version-check", "install", "--no-cache-dir",
                *options, target], cwd, env)


def smoke(python: Path, cwd: Path, env: dict[str, str] | None = None) -> None:
    result = run([python, SMOKE, VERSION], cwd, env)
    assert (result.returncode, result.stdout) == (0, "smoke ok\n"), result.stdout + result.stderr


def the_sdist() -> Path:
    found = sorted(DIST.glob("quarvo-*.tar.gz"))
    assert [p.name for p in found] == [f"quarvo-{VERSION}.tar.gz"]
    return found[0]


def test_sdist_builds_in_a_fresh_venv_and_works(tmp_path: Path) -> None:
    python = fresh_venv(sys.executable, tmp_path / "venv")
    installed = pip_install(python, the_sdist(), tmp_path)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    # Built here, from the sdist, not taken from anywhere else.
    assert "Building wheel for quarvo" in installed.stdout
    smoke(python, tmp_path)


def test_sdist_missing_a_source_file_fails_to_build(tmp_path: Path) -> None:
    """What the test above rests on: the build sees the sdist's files only."""
    lacking = tmp_path / the_sdist().name
    missing = f"quarvo-{VERSION}/python/document.cpp"
    with tarfile.open(the_sdist()) as source, tarfile.open(lacking, "w:gz") as copy:
        members = source.getmembers()
        assert missing in [m.name for m in members]
        for member in members:
            if member.name != missing:
                copy.addfile(member, source.extractfile(member) if member.isfile() else None)
    python = fresh_venv(sys.executable, tmp_path / "venv")
    installed = pip_install(python, lacking, tmp_path)
    assert installed.returncode != 0
    assert "document.cpp" in installed.stdout + installed.stderr


@pytest.mark.parametrize("release", RELEASES)
def test_wheel_installs_without_a_compiler_and_works(tmp_path: Path, release: str) -> None:
    interpreter = find_python(release)
    if interpreter is None:
        pytest.skip(f"no CPython {release} on this machine, so make dist made no wheel for it")
    tag = "cp" + release.replace(".", "")
    wheels = sorted(DIST.glob(f"quarvo-{VERSION}-{tag}-{tag}-*.whl"))
    assert len(wheels) == 1, f"expected one wheel for CPython {release} in {DIST}: {wheels}"
    assert "manylinux" in wheels[0].name and wheels[0].name.endswith("_x86_64.whl"), wheels[0].name
    python = fresh_venv(interpreter, tmp_path / "venv")
    env = bare_env(python)
    assert [c for c in COMPILERS if shutil.which(c, path=env["PATH"])] == []
    installed = pip_install(python, wheels[0], tmp_path, "--no-index", "--only-binary", ":all:", env=env)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    smoke(python, tmp_path, env)
