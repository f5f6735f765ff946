"""The `quarvo` command: reports, printed values and exit statuses, run as a
user runs it (a separate process) on small files made for each test. The
reports of broken files are tabled in test_cli_reports.py."""

from __future__ import annotations

import io
import os
import pty
import subprocess
import sys
from importlib import metadata
from pathlib import Path

import pytest

import quarvo as module
from quarvo_cli import cli

if sys.version_info >= (3, 11):
    import tomllib
else:  # the same reader, before it joined the standard library (mypy needs it there)
    import tomli as tomllib

REPO = Path(__file__).resolve().parents[2]


def quarvo(cwd: Path, *args: str, stdin: bytes = b"") -> tuple[int, list[str], list[str]]:
    """Exit status, standard output lines and standard error lines (split at
    "\n" only, so a stray "\r" shows)."""
    result = subprocess.run(
        [sys.executable, "-m", "quarvo_cli", *args], cwd=cwd, input=stdin, capture_output=True, check=False
    )
    return result.returncode, lines(result.stdout), lines(result.stderr)


def lines(output: bytes) -> list[str]:
    text = output.decode()
    assert text == "" or text.endswith("\n")
    return text.split("\n")[:-1]


def test_standard_input_is_named_in_reports(tmp_path: Path) -> None:
    assert quarvo(tmp_path, "-", stdin=b"[1 2]") == (
        1,
        [],
        ["<stdin>:1:4: error: missing comma separator (byte 3)", "[1 2]", "   ^"],
    )


def test_valid_files_print_nothing_unless_verbose(tmp_path: Path) -> None:
    (tmp_path / "a.json").write_bytes(b'{"a": [1, 2.5, "x"]}')
    assert quarvo(tmp_path, "a.json", "-", stdin=b"null") == (0, [], [])
    assert quarvo(tmp_path, "-v", "a.json", "-", stdin=b"null") == (0, ["a.json: valid", "<stdin>: valid"], [])


@pytest.mark.parametrize(
    ("files", "status"),
    [
        (["ok.json"], 0),
        (["ok.json", "bad.json", "ok.json"], 1),
        (["bad.json", "missing.json", "ok.json", "bad.json"], 2),
    ],
)
def test_every_file_is_checked_and_the_worst_status_wins(tmp_path: Path, files: list[str], status: int) -> None:
    (tmp_path / "ok.json").write_bytes(b"[]")
    (tmp_path / "bad.json").write_bytes(b"[,]")
    headers = {
        "bad.json": "bad.json:1:2: error: unexpected token (byte 1)",
        "missing.json": "quarvo: error: cannot read missing.json: No such file or directory",
    }
    code, out, err = quarvo(tmp_path, *files)
    assert (code, out) == (status, [])
    assert [line for line in err if line.startswith(("bad.json:", "quarvo:"))] == [
        headers[f] for f in files if f in headers
    ]


@pytest.mark.parametrize(("kind", "reason"), [("missing", "No such file or directory"), ("directory", "Is a directory")])
def test_unreadable_file_is_one_line_and_status_2(tmp_path: Path, kind: str, reason: str) -> None:
    if kind == "directory":
        (tmp_path / "x.json").mkdir()
    assert quarvo(tmp_path, "x.json") == (2, [], [f"quarvo: error: cannot read x.json: {reason}"])


def test_file_too_large_to_parse_is_refused_without_reading(tmp_path: Path) -> None:
    with open(tmp_path / "big.json", "wb") as f:
        f.truncate(1 << 32)  # sparse: nothing is written
    assert quarvo(tmp_path, "big.json") == (
        1,
        [],
        ["big.json: error: file of 4294967296 bytes is too large (inputs must be under 4 GiB)"],
    )


DOCUMENT = (
    '{"s": "a\\"b\\\\c\\n\\u0001é\\ud83d\\ude00", "n": [1205, 0.3, -0, 1e400, -1e400, 1e16, 5e-324],'
    ' "k": 1, "k": 2, "e": [{}, []], "t": true, "f": false, "z": null,'
    ' "a/b": "slash", "m~n": "tilde", "": "empty key", "é": {"x": [true]}}'
).encode()

POINTERS = [
    (
        "",
        '{"s":"a\\"b\\\\c\\n\\u0001é😀","n":[1205.0,0.3,-0.0,Infinity,-Infinity,1e+16,5e-324],'
        '"k":1.0,"k":2.0,"e":[{},[]],"t":true,"f":false,"z":null,'
        '"a/b":"slash","m~n":"tilde","":"empty key","é":{"x":[true]}}',
    ),
    ("/s", '"a\\"b\\\\c\\n\\u0001é😀"'),
    ("/n/1", "0.3"),
    ("/k", "1.0"),  # the first of duplicate keys
    ("/e", "[{},[]]"),
    ("/z", "null"),
    ("/a~1b", '"slash"'),
    ("/m~0n", '"tilde"'),
    ("/", '"empty key"'),
    ("/é/x/0", "true"),
]


def test_pointers_print_values_as_compact_json_in_order(tmp_path: Path) -> None:
    (tmp_path / "d.json").write_bytes(DOCUMENT)
    args = [arg for pointer, _ in POINTERS for arg in ("-p", pointer)]
    assert quarvo(tmp_path, "d.json", *args) == (0, [text for _, text in POINTERS], [])


@pytest.mark.parametrize(
    ("args", "status", "errors"),
    [
        # Every argument without -p is a file, whatever the disk holds: the
        # form that once took them as pointers fails, with the way to fix it.
        (
            ["d.json", "/s", "/k", ""],
            2,
            [
                "quarvo: error: cannot read /s: No such file or directory",
                "quarvo: error: cannot read /k: No such file or directory",
                "quarvo: error: cannot read '': No such file or directory",
                "quarvo: hint: every argument without -p is a FILE; to print values by JSON Pointer, use -p /s -p /k -p ''",
            ],
        ),
        # A pointer that names an existing folder (as /home does) fails the same way.
        (
            ["d.json", "{dir}"],
            2,
            [
                "quarvo: error: cannot read {dir}: Is a directory",
                "quarvo: hint: every argument without -p is a FILE; to print values by JSON Pointer, use -p {dir}",
            ],
        ),
        (["--lines", "d.json", "/s"], 2, [
            "quarvo: error: cannot read /s: No such file or directory",
            "quarvo: hint: every argument without -p is a FILE; to print values by JSON Pointer, use -p /s",
        ]),
        # An absolute path that exists is checked like any file.
        (["d.json", "{b}"], 1, ["{b}:1:4: error: trailing comma is not allowed (byte 3)", "[1,]", "   ^"]),
        # No hint for a single file, nor for a name that could not be a pointer.
        (["/s"], 2, ["quarvo: error: cannot read /s: No such file or directory"]),
        (["d.json", "s"], 2, ["quarvo: error: cannot read s: No such file or directory"]),
        # After "--", a name that begins with "-" is a file too.
        (["-v", "--", "-p", "d.json"], 0, []),
    ],
)
def test_every_argument_without_p_is_a_file(tmp_path: Path, args: list[str], status: int, errors: list[str]) -> None:
    (tmp_path / "d.json").write_bytes(DOCUMENT)
    (tmp_path / "-p").write_bytes(b"[]")
    (tmp_path / "b.json").write_bytes(b"[1,]")
    (tmp_path / "dir").mkdir()
    names = {"{dir}": str(tmp_path / "dir"), "{b}": str(tmp_path / "b.json")}

    def named(text: str) -> str:
        for key, value in names.items():
            text = text.replace(key, value)
        return text

    code, out, err = quarvo(tmp_path, *map(named, args))
    assert (code, err) == (status, [named(line) for line in errors])
    assert out == (["-p: valid", "d.json: valid"] if status == 0 else [])


def test_unresolvable_pointer_is_named_and_the_others_still_print(tmp_path: Path) -> None:
    (tmp_path / "d.json").write_bytes(DOCUMENT)
    assert quarvo(tmp_path, "-p", "/nope", "d.json", "-p", "/k", "-p", "/n/7", "-p", "k") == (
        1,
        ["1.0"],
        [
            "d.json: error: json pointer '/nope' could not be resolved",
            "d.json: error: json pointer '/n/7' could not be resolved",
            "d.json: error: json pointer 'k' could not be resolved",
        ],
    )


def test_deepest_document_round_trips_through_the_empty_pointer(tmp_path: Path) -> None:
    text = '{"a":[' * 500 + "0.5" + "]}" * 500  # 1000 containers deep
    assert quarvo(tmp_path, "-", "-p", "", stdin=text.encode()) == (0, [text], [])


def test_pointer_on_an_invalid_file_reports_the_error_only(tmp_path: Path) -> None:
    assert quarvo(tmp_path, "-", "-p", "", stdin=b"[1,]") == (
        1,
        [],
        ["<stdin>:1:4: error: trailing comma is not allowed (byte 3)", "[1,]", "   ^"],
    )


def test_pointer_needs_exactly_one_file(tmp_path: Path) -> None:
    code, out, err = quarvo(tmp_path, "a.json", "b.json", "-p", "/a")
    assert (code, out) == (2, [])
    assert err[-1] == "quarvo: error: -p/--pointer needs exactly one FILE (every argument without -p is a FILE)"


def test_large_file_is_read_in_chunks_with_progress(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    # Shrunk limits so a small file takes the large-file path over many
    # reads, standard error taken for a terminal.
    monkeypatch.setattr(cli, "PROGRESS_THRESHOLD", 100)
    monkeypatch.setattr(cli, "CHUNK_SIZE", 7)
    monkeypatch.setattr(cli, "_stderr_is_terminal", lambda: True)
    text = '{"pad": "' + "x" * 400 + '", "end": [1, "é"]}'
    (tmp_path / "big.json").write_text(text, encoding="utf-8")
    assert cli.main([str(tmp_path / "big.json"), "-p", "/end", "-p", "/pad"]) == 0
    out, err = capsys.readouterr()
    assert out.splitlines() == ['[1.0,"é"]', '"' + "x" * 400 + '"']
    assert err.endswith(": 100%\n")
    steps = err[:-1].split("\r")[1:]
    assert all(step.startswith(f"quarvo: reading {tmp_path / 'big.json'}: ") for step in steps)
    percents = [int(step.rsplit(" ", 1)[1].rstrip("%")) for step in steps]
    assert percents == sorted(set(percents)) and len(percents) > 10


# The command with its limits shrunk, so that a small file counts as large.
SHRUNK_COMMAND = """
import sys
from quarvo_cli import cli
cli.PROGRESS_THRESHOLD = 100
cli.CHUNK_SIZE = 64
sys.exit(cli.main(sys.argv[1:]))
"""


def read_terminal(fd: int) -> bytes:
    """Everything written to a pseudo-terminal until its other side closes."""
    chunks = []
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # EIO: every writer has closed the other side
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


@pytest.mark.parametrize("stderr", ["pipe", "terminal"])
def test_progress_is_shown_only_when_standard_error_is_a_terminal(tmp_path: Path, stderr: str) -> None:
    (tmp_path / "big.json").write_text('{"pad": "' + "x" * 1000 + '"}')
    command = [sys.executable, "-c", SHRUNK_COMMAND, "big.json", "-p", "/pad"]
    if stderr == "pipe":
        result = subprocess.run(command, cwd=tmp_path, capture_output=True, check=False)
        status, out, err = result.returncode, result.stdout, result.stderr
    else:
        terminal, other_side = pty.openpty()
        try:
            process = subprocess.Popen(command, cwd=tmp_path, stdout=subprocess.PIPE, stderr=other_side)
            os.close(other_side)
            err = read_terminal(terminal)
            out = process.stdout.read() if process.stdout else b""
            status = process.wait()
        finally:
            os.close(terminal)
    assert (status, out) == (0, b'"' + b"x" * 1000 + b'"\n')
    if stderr == "pipe":
        assert err == b""
    else:
        assert b"\rquarvo: reading big.json: 100%" in err
        assert err.count(b"quarvo: reading big.json: ") > 10


@pytest.mark.parametrize(
    ("source", "loader"),
    [
        ("small-file", "read_file"),  # read by the parser itself, by its path
        ("large-file", "parse"),  # on a terminal: read here with progress into one bytes object
        ("large-file-no-terminal", "read_file"),  # no progress shown: by its path
        ("stdin-file", "parse"),  # standard input: read once, as bytes
        ("stdin-pipe", "parse"),
    ],
)
def test_input_reaches_the_parser_without_a_copy(
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    capsys: pytest.CaptureFixture[str],
    request: pytest.FixtureRequest,
    source: str,
    loader: str,
) -> None:
    text = '{"pad": "' + "x" * 200 + '", "k": [1, "é"]}'
    path = tmp_path / "d.json"
    path.write_text(text, encoding="utf-8")
    monkeypatch.setattr(cli, "PROGRESS_THRESHOLD", 100 if source.startswith("large-file") else 10**9)
    monkeypatch.setattr(cli, "_stderr_is_terminal", lambda: source == "large-file")
    if source.startswith("stdin"):
        if source == "stdin-file":
            stdin = io.TextIOWrapper(open(path, "rb"))
        else:
            read_end, write_end = os.pipe()
            os.write(write_end, text.encode())
            os.close(write_end)
            stdin = io.TextIOWrapper(open(read_end, "rb"))
        request.addfinalizer(stdin.close)
        monkeypatch.setattr(sys, "stdin", stdin)
    calls: list[tuple[str, object]] = []
    real_parse, real_read_file = module.parse, module.read_file
    monkeypatch.setattr(module, "parse", lambda data: calls.append(("parse", data)) or real_parse(data))
    monkeypatch.setattr(module, "read_file", lambda p: calls.append(("read_file", p)) or real_read_file(p))
    arg = "-" if source.startswith("stdin") else str(path)
    assert cli.main([arg, "-p", "/k/1"]) == 0
    assert capsys.readouterr().out == '"é"\n'
    expected = os.fsencode(str(path)) if loader == "read_file" else text.encode()
    assert calls == [(loader, expected)]
    assert type(calls[0][1]) is bytes


def test_console_script_reports_the_project_version(tmp_path: Path) -> None:
    script = Path(sys.executable).with_name("quarvo")
    result = subprocess.run([script, "--version"], capture_output=True, text=True, check=False)
    version = tomllib.loads((REPO / "pyproject.toml").read_text())["project"]["version"]
    assert (result.returncode, result.stdout) == (0, f"quarvo {version}\n")
    assert metadata.version("quarvo") == version


# JSON Lines: blank lines (empty, or spaces only) between documents, a CRLF
# line, a multi-byte character before an error, and no final newline.
LINES = b'{"a": 1}\n\n[1 2]\n  \n{"b": [1,]}\r\n"\xc3\xa9" x\n[true]'
LINES_REPORT = [
    # byte = the line's start in the file + the error's offset in the line
    "f.jsonl:3:4: error: missing comma separator (byte 13)",  # 9 + 1 + 3
    "[1 2]",
    "   ^",
    "f.jsonl:5:10: error: trailing comma is not allowed (byte 28)",  # 9 + 1 + 6 + 3 + 9
    '{"b": [1,]}',
    " " * 9 + "^",
    "f.jsonl:6:5: error: unexpected token (byte 37)",  # 28 - 9 + 13 + 5; column 5: é is one character
    '"é" x',
    " " * 4 + "^",
]


@pytest.mark.parametrize(
    ("content", "status", "report"),
    [
        (LINES, 1, LINES_REPORT),
        (b'{"a": 1}\n[2]\n\n"x"\n', 0, []),
        (b"", 0, []),
        (b"\n\n", 0, []),
        (b"[1,\n", 1, ["f.jsonl:1:4: error: unclosed container (byte 3)", "[1,", "   ^"]),
    ],
    ids=["every-bad-line-reported", "valid", "empty", "blank-lines-only", "error-at-end-of-line"],
)
def test_lines_checks_every_line_and_reports_each_bad_one(
    tmp_path: Path, content: bytes, status: int, report: list[str]
) -> None:
    (tmp_path / "f.jsonl").write_bytes(content)
    assert quarvo(tmp_path, "--lines", "f.jsonl") == (status, [], report)
    # The same from standard input, named as such.
    named = [line.replace("f.jsonl:", "<stdin>:", 1) for line in report]
    assert quarvo(tmp_path, "--lines", "-", stdin=content) == (status, [], named)


def test_lines_verbose_and_several_files(tmp_path: Path) -> None:
    (tmp_path / "ok.jsonl").write_bytes(b"[1]\n{}\n")
    (tmp_path / "f.jsonl").write_bytes(LINES)
    assert quarvo(tmp_path, "-v", "--lines", "ok.jsonl", "-", stdin=b"null\n") == (
        0,
        ["ok.jsonl: valid", "<stdin>: valid"],
        [],
    )
    assert quarvo(tmp_path, "--lines", "f.jsonl", "missing.jsonl", "ok.jsonl") == (
        2,
        [],
        LINES_REPORT + ["quarvo: error: cannot read missing.jsonl: No such file or directory"],
    )


def test_lines_with_pointers_prints_each_lines_values_in_order(tmp_path: Path) -> None:
    (tmp_path / "f.jsonl").write_bytes(
        b'{"id": 1, "n": "a"}\n{"id": 2}\n\n{"id": 3, "n": [true, {"k": null}]}\nnot json\n{"n": "\xc3\xa9"}'
    )
    expected_out = ["1.0", '"a"', "2.0", "3.0", '[true,{"k":null}]', '"é"']
    expected_err = [
        "f.jsonl:2: error: json pointer '/n' could not be resolved",
        "f.jsonl:5:1: error: invalid keyword (expected true, false, or null) (byte 67)",  # 20 + 10 + 1 + 36
        "not json",
        "^",
        "f.jsonl:6: error: json pointer '/id' could not be resolved",
    ]
    assert quarvo(tmp_path, "--lines", "f.jsonl", "-p", "/id", "-p", "/n") == (1, expected_out, expected_err)
    assert quarvo(tmp_path, "--lines", "-", "-p", "", stdin=b'[1]\n\n{"a": "b"}\n') == (
        0,
        ["[1.0]", '{"a":"b"}'],
        [],
    )


def test_lines_are_parsed_one_at_a_time(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    lines = [b'{"v": %d, "pad": "%s"}' % (i, b"x" * (i * 5000)) for i in range(40)]
    (tmp_path / "f.jsonl").write_bytes(b"\n".join(lines) + b"\n")
    parsed: list[bytes] = []
    real_parse = module.parse
    monkeypatch.setattr(module, "parse", lambda data: parsed.append(data) or real_parse(data))
    assert cli.main(["--lines", str(tmp_path / "f.jsonl"), "-p", "/v"]) == 0
    # Each line as read, with its newline (whitespace to the parser).
    assert parsed == [line + b"\n" for line in lines]
    assert capsys.readouterr().out.splitlines() == [f"{i}.0" for i in range(40)]
