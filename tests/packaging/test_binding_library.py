"""The module is built only with the pybind11 releases it is tested with:
python/library_checks.h names the range, and the build requirements name
the same one. A release outside it stops the compile with a message that
says why; one inside compiles."""

from __future__ import annotations

import re
import shutil
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

import pytest

if sys.version_info >= (3, 11):
    import tomllib
else:  # the same reader, before it joined the standard library (mypy needs it there)
    import tomli as tomllib

REPO = Path(__file__).resolve().parents[2]
CHECKS = REPO / "python" / "library_checks.h"
# The release just below the range, and the message its build must stop with.
BELOW = "3.0.1"
MESSAGE = "tested with pybind11 3.0.2 to 3.1.0 only"


def compile_checks(pybind11_include: Path) -> subprocess.CompletedProcess[str]:
    """Compile the checks alone against those pybind11 headers."""
    return subprocess.run(
        ["g++", "-std=c++20", "-fsyntax-only", "-x", "c++", f"-I{pybind11_include}",
         f"-I{sysconfig.get_paths()['include']}", str(CHECKS)],
        capture_output=True, text=True)


def test_the_range_is_named_alike_everywhere():
    text = CHECKS.read_text()
    oldest = re.search(r"QUARVO_PYBIND11_OLDEST (0x[0-9A-F]+)", text).group(1)
    newest = re.search(r"QUARVO_PYBIND11_NEWEST (0x[0-9A-F]+)", text).group(1)
    assert (oldest, newest) == ("0x030002F0", "0x030100F0")
    requires = tomllib.loads((REPO / "pyproject.toml").read_text())["build-system"]["requires"]
    assert "pybind11>=3.0.2,<=3.1.0" in requires
    makefile = (REPO / "Makefile").read_text()
    assert "PYBIND11_OLDEST := 3.0.2" in makefile and "PYBIND11_NEWEST := 3.1.0" in makefile


def test_a_release_in_the_range_compiles():
    pybind11 = pytest.importorskip("pybind11")
    result = compile_checks(Path(pybind11.get_include()))
    assert result.returncode == 0, result.stderr


def test_a_release_below_the_range_is_refused_saying_why(tmp_path):
    download = subprocess.run(
        [sys.executable, "-m", "pip", "--disable-pip-version-check", "-q", "download", "--no-deps",
         "--only-binary=:all:", "-d", str(tmp_path), f"pybind11=={BELOW}"],
        capture_output=True, text=True)
    if download.returncode != 0:
        pytest.skip(f"pybind11 {BELOW} could not be downloaded: {download.stderr.strip()[-300:]}")
    wheel = next(tmp_path.glob("pybind11-*.whl"))
    with zipfile.ZipFile(wheel) as archive:
        archive.extractall(tmp_path / "unpacked")
    result = compile_checks(tmp_path / "unpacked" / "pybind11" / "include")
    assert result.returncode != 0
    assert MESSAGE in result.stderr, result.stderr[-1000:]


@pytest.mark.parametrize("version", ["0x030001F0", "0x030101F0", "0x040000F0"], ids=["3.0.1", "3.1.1", "4.0.0"])
def test_a_version_outside_the_range_is_refused_saying_why(tmp_path, version):
    # The headers of the release at hand, their version alone changed to one
    # just below or above the range: the version check, not the layout
    # checks, must stop the compile, whether or not a release can be fetched.
    pybind11 = pytest.importorskip("pybind11")
    include = tmp_path / "include"
    shutil.copytree(pybind11.get_include(), include)
    common = include / "pybind11" / "detail" / "common.h"
    text, count = re.subn(r"#define PYBIND11_VERSION_HEX(?:[^\n]*\\\n)*[^\n]*",
                          f"#define PYBIND11_VERSION_HEX {version}", common.read_text())
    assert count == 1
    common.write_text(text)
    result = compile_checks(include)
    assert result.returncode != 0
    assert MESSAGE in result.stderr, result.stderr[-1000:]
