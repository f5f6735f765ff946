"""The installed type stubs against the compiled module.

stubtest compares the stubs with what the module registers (what the stubs
declare beyond that is listed, with the reason, in stubtest-allowlist.txt);
as the module's functions carry no inspectable signatures, the result types are checked by
running typing_usage.py through mypy (its output must equal the file's
`# N:` / `# E:` comments) and then through Python, where each reveal_type
reports the type actually returned.
"""

from __future__ import annotations

import ast
import re
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("mypy", reason="mypy checks the stubs; install it with: pip install .[test]")

HERE = Path(__file__).resolve().parent
USAGE = HERE / "typing_usage.py"
ALLOWLIST = HERE / "stubtest-allowlist.txt"
CLI_SOURCE = HERE.parent.parent / "python" / "quarvo_cli"
EXPECTATION = re.compile(r"#\s*([NE]): (.*)$")


def run_python(args: list[str], cwd: Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, *args], cwd=cwd, capture_output=True, text=True, check=False)


def run_mypy(targets: list[str], cwd: Path, cache: Path) -> subprocess.CompletedProcess[str]:
    return run_python(
        ["-m", "mypy", "--strict", "--no-error-summary", "--no-pretty", "--no-color-output",
         "--hide-error-context", f"--cache-dir={cache}", *targets],
        cwd,
    )


def expected_mypy_lines() -> list[str]:
    lines = []
    for number, text in enumerate(USAGE.read_text(encoding="utf-8").splitlines(), start=1):
        found = EXPECTATION.search(text)
        if found:
            kind = "note" if found.group(1) == "N" else "error"
            lines.append(f"{USAGE.name}:{number}: {kind}: {found.group(2)}")
    return lines


def test_stubtest_finds_no_difference(tmp_path: Path) -> None:
    result = run_python(["-m", "mypy.stubtest", "quarvo", "--allowlist", str(ALLOWLIST)], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success: no issues found" in result.stdout


def test_mypy_reads_usage_as_annotated(tmp_path: Path) -> None:
    result = run_mypy([USAGE.name], HERE, tmp_path / "cache")
    assert result.stderr == ""
    assert result.stdout.splitlines() == expected_mypy_lines()


def test_revealed_types_are_the_runtime_types(tmp_path: Path) -> None:
    result = run_python([str(USAGE)], tmp_path)
    assert result.returncode == 0, result.stderr
    runtime = re.findall(r"Runtime type is '(\w+)'", result.stderr)
    revealed = [
        # "quarvo.Value" -> "Value", "list[tuple[str, quarvo.Value]]" -> "list"
        re.match(r"(?:\w+\.)*(\w+)", line.split('Revealed type is "')[1]).group(1)  # type: ignore[union-attr]
        for line in expected_mypy_lines()
        if ": note: Revealed type is" in line
    ]
    assert revealed, "the usage file reveals no types"
    assert runtime == revealed


def stub_members(body: list[ast.stmt], prefix: str = "") -> list[tuple[str, ast.stmt, ast.stmt | None]]:
    """Each function, property, class and annotated name of a stub body, with
    the statement after it (where an attribute's docstring stands)."""
    found = []
    for i, node in enumerate(body):
        following = body[i + 1] if i + 1 < len(body) else None
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            found.append((prefix + node.name, node, following))
            if isinstance(node, ast.ClassDef):
                found.extend(stub_members(node.body, f"{prefix}{node.name}."))
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            found.append((prefix + node.target.id, node, following))
    return found


def test_every_stub_member_has_a_one_line_docstring() -> None:
    # The installed stubs, found on the import path as type checkers and
    # editors find them (under test-leaks the module itself comes from a
    # build folder, the stubs still from the venv).
    found = [Path(p, "quarvo-stubs", "__init__.pyi") for p in sys.path]
    stub = next((f for f in found if f.is_file()), None)
    assert stub is not None, "quarvo-stubs is not installed"
    members = stub_members(ast.parse(stub.read_text(encoding="utf-8")).body)
    assert len(members) > 40
    missing = []
    for name, node, following in members:
        if isinstance(node, ast.AnnAssign):
            doc_node = following
            doc = doc_node.value.value if isinstance(doc_node, ast.Expr) and isinstance(
                doc_node.value, ast.Constant) else None
        else:
            doc = ast.get_docstring(node, clean=False)  # type: ignore[arg-type]
        if not isinstance(doc, str) or not doc.strip() or "\n" in doc.strip():
            missing.append(name)
    assert missing == []


def test_command_line_tool_type_checks_strictly(tmp_path: Path) -> None:
    result = run_mypy([str(CLI_SOURCE)], tmp_path, tmp_path / "cache")
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
