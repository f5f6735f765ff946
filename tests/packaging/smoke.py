"""What an installed quarvo must do, run by an interpreter that has nothing
else installed: parse and navigate, read a file, the `quarvo` command (a
check, a pointer, a broken file), the stubs beside the module, the version.

    python smoke.py VERSION

Exits 0 printing "smoke ok", or with an AssertionError naming what failed.
Run from a folder outside the repository, so only the installed files count.
"""

import os
import subprocess
import sys
import sysconfig
import tempfile
from importlib import metadata
from pathlib import Path

import quarvo

expected_version = sys.argv[1]
site = Path(sysconfig.get_paths()["platlib"]).resolve()

# The module is the installed one, built for this release.
module = Path(quarvo.__file__).resolve()
assert module.parent == site, module
assert module.name.startswith(f"quarvo.cpython-{sys.version_info.major}{sys.version_info.minor}-"), module.name
assert metadata.version("quarvo") == expected_version, metadata.version("quarvo")

# Parse and navigate.
doc = quarvo.parse('{"name": "quarvo", "list": [1, 2.5, "\\u00e9", null, true]}')
assert doc.is_valid
root = doc.root
assert root["name"].get_str() == "quarvo"
assert [v.type for v in root["list"].values()] == [quarvo.NUMBER, quarvo.NUMBER, quarvo.STRING,
                                                    quarvo.NULL, quarvo.BOOL]
assert root.pointer("/list/2").get_str() == "\u00e9"
assert root["list"][1].get_num() == 2.5
bad = quarvo.parse(b"[1 2]")
assert (bad.is_valid, bad.error, bad.error_offset) == (False, "missing comma separator", 3)

# Read files, and run the command on them.
command = Path(sys.executable).with_name("quarvo")
with tempfile.TemporaryDirectory() as tmp:
    good = os.path.join(tmp, "good.json")
    broken = os.path.join(tmp, "broken.json")
    with open(good, "wb") as f:
        f.write(b'{"a": {"b": [10, "x"]}}')
    with open(broken, "wb") as f:
        f.write(b'{"a": [1,]}\n')
    assert quarvo.read_file(good).root.pointer("/a/b/0").get_int() == 10

    run = subprocess.run([command, good, "-p", "/a/b", "-p", "/a/b/1"], capture_output=True, text=True, check=False)
    assert (run.returncode, run.stdout, run.stderr) == (0, '[10.0,"x"]\n"x"\n', ""), run
    run = subprocess.run([command, "-v", good], capture_output=True, text=True, check=False)
    assert (run.returncode, run.stdout) == (0, f"{good}: valid\n"), run
    run = subprocess.run([command, broken], capture_output=True, text=True, check=False)
    assert run.returncode == 1, run
    assert run.stderr.splitlines()[0] == f"{broken}:1:10: error: trailing comma is not allowed (byte 9)", run
    run = subprocess.run([command, "--version"], capture_output=True, text=True, check=False)
    assert run.stdout == f"quarvo {expected_version}\n", run

# The type stubs, where type checkers look for them.
stubs = site / "quarvo-stubs" / "__init__.pyi"
assert stubs.is_file(), stubs
assert "def read_file(" in stubs.read_text(encoding="utf-8")

print("smoke ok")
