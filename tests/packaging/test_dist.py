"""The distributions that `make dist` writes to dist/, installed as users
install them, each into a fresh venv: the sdist built there from its own
files alone (so a file it lacks fails the build), and each wheel, for its
own CPython release, with no compiler on PATH. smoke.py then runs in each
venv, from a folder outside the repository. Each wheel must be tagged for
glibc 2.28 or older, as auditwheel reads it, and one of them is installed
and smoke-tested once more on an older Linux than this one: the Debian 11
folder that QUARVO_OLD_GLIBC_ROOT names (make test-dist sets it)."""

from __future__ import annotations

import os
import platform
import re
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
# The newest glibc a wheel may ask for: those of Ubuntu 20.04, Debian 11,
# RHEL 8 and their like install it.
NEWEST_GLIBC = (2, 28)
OLD_GLIBC_ROOT = os.environ.get("QUARVO_OLD_GLIBC_ROOT", "")
OLD_GLIBC_RELEASE = "3.11"  # the CPython that scripts/old-glibc-root.sh builds there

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


def pip_install(python: Path, target: Path | str, cwd: Path, *options: str,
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


def glibc_of(wheel: Path) -> tuple[int, int]:
    """The oldest glibc a manylinux wheel's name admits."""
    found = re.search(r"[-.]manylinux_(\d+)_(\d+)_x86_64", wheel.name)
    assert found, wheel.name
    return int(found[1]), int(found[2])


def the_wheels(release: str) -> tuple[str, Path, Path]:
    """The interpreter of a release and its two wheels, the portable one
    (for glibc 2.28 or older) and this machine's; skips when this machine
    has no such interpreter (make dist then made no wheel for it)."""
    interpreter = find_python(release)
    if interpreter is None:
        pytest.skip(f"no CPython {release} on this machine, so make dist made no wheel for it")
    tag = "cp" + release.replace(".", "")
    wheels = sorted(DIST.glob(f"quarvo-{VERSION}-{tag}-{tag}-*.whl"), key=glibc_of)
    assert len(wheels) == 2, f"expected two wheels for CPython {release} in {DIST}: {wheels}"
    for wheel in wheels:
        assert "manylinux" in wheel.name and wheel.name.endswith("_x86_64.whl"), wheel.name
    portable, native = wheels
    assert glibc_of(portable) <= NEWEST_GLIBC < glibc_of(native), (portable.name, native.name)
    return interpreter, portable, native


def wheel_tags(wheel: Path) -> set[str]:
    """The tags a wheel's name carries (cp312-cp312-manylinux_2_17_x86_64, ...)."""
    _, _, python, abi, platforms = wheel.name.removesuffix(".whl").split("-")
    return {f"{python}-{abi}-{p}" for p in platforms.split(".")}


def installed_tags(python: Path) -> set[str]:
    """The tags of the quarvo wheel installed in a venv (its WHEEL record)."""
    read = run([python, "-c", "from importlib import metadata; "
                "print(metadata.distribution('quarvo').read_text('WHEEL'))"], Path("/"))
    tags = {line.split(":", 1)[1].strip() for line in read.stdout.splitlines() if line.startswith("Tag:")}
    assert tags, read.stdout + read.stderr
    return tags


@pytest.mark.parametrize("which", ["portable", "native"])
@pytest.mark.parametrize("release", RELEASES)
def test_wheel_installs_without_a_compiler_and_works(tmp_path: Path, release: str, which: str) -> None:
    interpreter, portable, native = the_wheels(release)
    wheel = portable if which == "portable" else native
    python = fresh_venv(interpreter, tmp_path / "venv")
    env = bare_env(python)
    assert [c for c in COMPILERS if shutil.which(c, path=env["PATH"])] == []
    installed = pip_install(python, wheel, tmp_path, "--no-index", "--only-binary", ":all:", env=env)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    smoke(python, tmp_path, env)


@pytest.mark.parametrize("release", RELEASES)
def test_wheels_carry_the_tags_auditwheel_reads(tmp_path: Path, release: str) -> None:
    """auditwheel reads a module's needs (the glibc symbol versions, the
    libraries it links) and names the oldest manylinux tag they allow: that
    is the tag each wheel carries. The portable wheel needs nothing beyond
    the C library: its C++ runtime is inside the module."""
    _, portable, native = the_wheels(release)
    for wheel in (portable, native):
        shown = run([sys.executable, "-m", "auditwheel", "show", wheel], tmp_path)
        assert shown.returncode == 0, shown.stdout + shown.stderr
        text = " ".join(shown.stdout.split())
        found = re.search(r'platform tag to "(manylinux_\d+_\d+_x86_64)"', text)
        assert found and found[1] in wheel.name, (wheel.name, text)
        if wheel is portable:
            assert "libstdc++" not in text and "libc++" not in text, text


def test_pip_chooses_this_machines_wheel_here(tmp_path: Path) -> None:
    """Offered both, pip takes the wheel of the newest glibc this system
    runs: here, the one built by g++."""
    interpreter, _, native = the_wheels("3.12")
    python = fresh_venv(interpreter, tmp_path / "venv")
    installed = pip_install(python, "quarvo", tmp_path, "--no-index", "--find-links", str(DIST),
                            "--only-binary", ":all:")
    assert installed.returncode == 0, installed.stdout + installed.stderr
    assert installed_tags(python) == wheel_tags(native), native.name


def test_wheel_installs_and_works_on_an_older_linux(tmp_path: Path) -> None:
    """On the Debian 11 folder (glibc 2.31, older than this machine's),
    through chroot: offered CPython 3.11's two wheels, pip there must take
    the portable one (the other's tag asks for a newer glibc), and the smoke
    test runs against that C library."""
    if not OLD_GLIBC_ROOT:
        pytest.skip("QUARVO_OLD_GLIBC_ROOT names no older Linux (make test-dist sets it)")
    root = Path(OLD_GLIBC_ROOT)
    _, portable, native = the_wheels(OLD_GLIBC_RELEASE)
    inside = root / "tmp" / f"quarvo-smoke-{os.getpid()}"
    shutil.rmtree(inside, ignore_errors=True)
    (inside / "wheels").mkdir(parents=True)
    try:
        for wheel in (portable, native):
            shutil.copy(wheel, inside / "wheels")
        shutil.copy(SMOKE, inside)
        here = "/" + str(inside.relative_to(root))

        def chroot(command: str) -> subprocess.CompletedProcess[str]:
            return run(["chroot", root, "/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=/tmp", "LANG=C.UTF-8",
                        "/bin/sh", "-c", f"cd {here} && {command}"], tmp_path)

        made = chroot(f"/opt/python{OLD_GLIBC_RELEASE}/bin/python{OLD_GLIBC_RELEASE} -m venv venv && "
                      "venv/bin/python -m pip --disable-pip-version-check install --no-index --no-cache-dir "
                      "--only-binary :all: --find-links wheels quarvo")
        assert made.returncode == 0, made.stdout + made.stderr
        assert portable.name in made.stdout, made.stdout
        libc = chroot("venv/bin/python -c 'import platform; print(*platform.libc_ver())'")
        name, version = libc.stdout.split()
        assert name == "glibc" and tuple(map(int, version.split("."))) < tuple(
            map(int, platform.libc_ver()[1].split("."))), (libc.stdout, platform.libc_ver())
        result = chroot(f"venv/bin/python smoke.py {VERSION}")
        assert (result.returncode, result.stdout) == (0, "smoke ok\n"), result.stdout + result.stderr
    finally:
        shutil.rmtree(inside, ignore_errors=True)
