"""The core as a C/C++ library, as `cmake --install` left it in the prefix
named by QUARVO_INSTALL_PREFIX (`make test-install` builds and installs it
there): the files installed, the public header on its own, and a program
(consumer.c) built against the prefix through the CMake package and through
pkg-config, in C and in C++, then run."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

if sys.version_info >= (3, 11):
    import tomllib
else:  # the same reader, before it joined the standard library
    import tomli as tomllib

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
VERSION = tomllib.loads((REPO / "pyproject.toml").read_text())["project"]["version"]
PREFIX = Path(os.environ.get("QUARVO_INSTALL_PREFIX", REPO / "build-install" / "prefix"))
CONSUMER = HERE / "consumer.c"
EXPECTED = (
    "name: quarvo\n"
    "sizes: 3 numbers, sum 19.5, second 2.5\n"
    "stable: false, notes null: 1, missing: 1\n"
    "broken: valid 0, error 9 (missing comma separator) at byte 9\n"
)

if not (PREFIX / "include" / "quarvo.h").is_file():
    pytest.skip(f"no core installed in {PREFIX}: run make test-install", allow_module_level=True)


def run(cmd: list[str | Path], **kwargs: object) -> str:
    result = subprocess.run(cmd, capture_output=True, text=True, check=False, **kwargs)  # type: ignore[call-overload]
    assert result.returncode == 0, f"{cmd}:\n{result.stdout}{result.stderr}"
    return str(result.stdout)


def moved_prefix(tmp_path: Path) -> Path:
    """A copy of the prefix somewhere else: both the CMake package and the
    pkg-config file must find the library from where they lie."""
    moved = tmp_path / "moved-prefix"
    shutil.copytree(PREFIX, moved, symlinks=True)
    return moved


def test_installs_the_public_header_library_and_package_files_only() -> None:
    files = sorted(str(p.relative_to(PREFIX)) for p in PREFIX.rglob("*") if p.is_file())
    pc = [f for f in files if f.endswith("pkgconfig/quarvo.pc")]
    assert len(pc) == 1, files
    libdir = pc[0].removesuffix("/pkgconfig/quarvo.pc")
    cmakedir = f"{libdir}/cmake/quarvo"
    assert files == sorted([
        "include/quarvo.h", f"{libdir}/libquarvo.a", pc[0],
        f"{cmakedir}/quarvoConfig.cmake", f"{cmakedir}/quarvoConfigVersion.cmake",
        f"{cmakedir}/quarvoTargets.cmake", f"{cmakedir}/quarvoTargets-release.cmake",
    ])
    # The installed header is the core's public one, unchanged.
    assert (PREFIX / "include" / "quarvo.h").read_bytes() == (REPO / "core" / "quarvo.h").read_bytes()


@pytest.mark.parametrize("compiler, language, standard", [
    ("cc", "c", "c11"), ("cc", "c", "c17"), ("c++", "c++", "c++17"), ("c++", "c++", "c++20"),
])
def test_header_compiles_alone(tmp_path: Path, compiler: str, language: str, standard: str) -> None:
    source = tmp_path / "only_header.c"
    source.write_text("#include <quarvo.h>\nint main(void) { return quarvo_type(quarvo_null_handle()); }\n")
    run([compiler, "-x", language, f"-std={standard}", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
         f"-I{PREFIX / 'include'}", "-c", source, "-o", tmp_path / "only_header.o"])


def test_cmake_package_builds_the_consumer_in_c_and_cxx(tmp_path: Path) -> None:
    prefix = moved_prefix(tmp_path)
    build = tmp_path / "build"
    cmake = shutil.which("cmake", path=os.path.dirname(sys.executable)) or "cmake"
    run([cmake, "-S", HERE, "-B", build, f"-DCMAKE_PREFIX_PATH={prefix}"])
    run([cmake, "--build", build])
    for program in ["consumer_c", "consumer_cxx"]:
        assert run([build / program]) == EXPECTED


@pytest.mark.parametrize("compiler, language", [("cc", "c"), ("c++", "c++")])
def test_pkg_config_builds_the_consumer(tmp_path: Path, compiler: str, language: str) -> None:
    prefix = moved_prefix(tmp_path)
    env = {**os.environ, "PKG_CONFIG_PATH": str(next(prefix.rglob("pkgconfig")))}
    assert run(["pkg-config", "--modversion", "quarvo"], env=env).strip() == VERSION
    flags = run(["pkg-config", "--cflags", "--libs", "quarvo"], env=env).split()
    assert all(str(PREFIX) not in f for f in flags), flags
    program = tmp_path / "consumer"
    run([compiler, "-x", language, CONSUMER, "-x", "none", *flags, "-o", program])
    assert run([program]) == EXPECTED
