"""How the `quarvo` command reports broken files: a table of files, each with
the report expected on standard error (the place as FILE:LINE:COLUMN, the
message with the parser's own message and byte, the line and the caret) and
exit status 1. Where `python -m json.tool` reports the same place for a file,
the test checks that it does."""

from __future__ import annotations

import random
import re
import subprocess
import sys
from pathlib import Path

import pytest

import quarvo
from quarvo_cli.diagnose import find_string_fault
from test_cli import quarvo as run_quarvo

# The file of the first report of this kind: 5,005 lines, of which line 2
# holds a string that is never closed; the parser stops at the end.
LONG_UNCLOSED = '{\n  "title": "hello\n' + "".join(f'  "k{i}": {i},\n' for i in range(5001)) + '  "end": 0\n}\n'
LONG_UNCLOSED_BYTES = len(LONG_UNCLOSED.encode())
WORDS = "(its literals are true, false and null)"


def case(content: bytes | str, report: list[str], json_tool: bool, id: str) -> object:
    data = content.encode() if isinstance(content, str) else content
    return pytest.param(data, report, json_tool, id=id)


BROKEN_FILES = [
    # The parser's place, with nothing to add.
    case(
        # é is 2 bytes, € 3 and 😀 4 (and two columns wide on a terminal)
        '{\n  "é€😀": 1 "c": 2}\n',
        ["f.json:2:12: error: missing comma separator (byte 19)", '  "é€😀": 1 "c": 2}', " " * 12 + "^"],
        True,
        id="multi-byte-characters-before-the-column",
    ),
    case(
        b"[\r\n\t1 2]\r\n",
        ["f.json:2:4: error: missing comma separator (byte 6)", "\t1 2]", "\t  ^"],
        True,
        id="crlf-and-tab",
    ),
    case(b"", ["f.json:1:1: error: empty input or whitespace only (byte 0)", "", "^"], True, id="empty"),
    case(
        b"\n\n",
        ["f.json:3:1: error: empty input or whitespace only (byte 2)", "", "^"],
        True,
        id="offset-after-the-last-newline",
    ),
    case(
        b'{"k": "\xff"}',
        ["f.json:1:7: error: invalid utf-8 sequence in string (byte 6)", '{"k": "\ufffd"}', " " * 6 + "^"],
        False,  # json.tool cannot decode the file
        id="undecodable-byte-replaced",
    ),
    case(
        b"[" + b"0," * 100 + b"0 " + b"0," * 50 + b"0]",
        [
            "f.json:1:204: error: missing comma separator (byte 203)",
            "..." + "0," * 35 + "0 " + "0," * 36 + "...",
            " " * 75 + "^",
        ],
        True,
        id="long-line-cut-around-the-column",
    ),
    case(b"[tru]", ["f.json:1:2: error: invalid keyword (expected true, false, or null) (byte 1)", "[tru]", " ^"],
         True, id="misspelt-literal"),
    case(b"[Truex]", ["f.json:1:2: error: invalid json number format (byte 1)", "[Truex]", " ^"],
         True, id="a-word-that-only-begins-like-one"),
    # A `\r` ending the text is part of the line break: not counted, not shown.
    case(b"[1,\r", ["f.json:1:4: error: unclosed container (byte 4)", "[1,", "   ^"],
         False, id="cr-at-the-end"),  # json.tool reads "\r" as a newline
    # Found at the end of the input by the parser; the place is the cause's.
    case(
        LONG_UNCLOSED,
        [
            f"f.json:2:12: error: string never closed on its line; unexpected token (byte {LONG_UNCLOSED_BYTES})",
            '  "title": "hello',
            " " * 11 + "^",
        ],
        False,  # json.tool points at the line break
        id="string-never-closed-on-its-line",
    ),
    case(
        b'{"a": "b\r\n}',
        ['f.json:1:7: error: string never closed on its line; unexpected token (byte 11)', '{"a": "b', " " * 6 + "^"],
        False,
        id="string-never-closed-before-crlf",
    ),
    case(
        b'{"a": 1,\n "title": "hello',
        ['f.json:2:11: error: string never closed; unexpected token (byte 25)', ' "title": "hello', " " * 10 + "^"],
        True,
        id="string-never-closed-at-the-end",
    ),
    case(
        b'[\n"x \\" y\\\\" , "a\\"',  # escaped quotes, an escaped backslash
        ['f.json:2:14: error: string never closed; unexpected token (byte 19)', '"x \\" y\\\\" , "a\\"', " " * 13 + "^"],
        True,
        id="escaped-quote-does-not-close",
    ),
    case(
        b'{\n  "title": "he\tllo"\n}\n',
        ["f.json:2:15: error: raw control character U+0009 in a string; unexpected token (byte 24)",
         '  "title": "he\tllo"', "              ^"],
        True,
        id="raw-tab-in-a-string",
    ),
    case(
        b'["a\x01"]',
        ["f.json:1:4: error: raw control character U+0001 in a string; unexpected token (byte 6)", '["a\u2401"]',
         "   ^"],
        True,
        id="control-character-shown-as-its-picture",
    ),
    case(
        b'["a\\\t"]',
        ["f.json:1:5: error: raw control character U+0009 in a string; unexpected token (byte 7)", '["a\\\t"]',
         "    ^"],
        False,  # json.tool points at the backslash
        id="escaped-raw-tab",
    ),
    case(
        b'["a\rb", 1 2]\n',
        ["f.json:1:4: error: raw control character U+000D in a string; unexpected token (byte 13)",
         '["a\u240db", 1 2]', "   ^"],
        False,  # json.tool reads "\r" as a newline
        id="lone-cr-in-a-string-before-another-error",
    ),
    # Words and text of other kinds: a hint, then the parser's message.
    *(
        case(
            f'{{"a": [1, {word}]}}',
            [f"f.json:1:11: error: {word} is not JSON {WORDS}; invalid json number format (byte 10)",
             f'{{"a": [1, {word}]}}', " " * 10 + "^"],
            json_tool,
            id=f"word-{word}",
        )
        # json.tool takes NaN and the infinities as numbers
        for word, json_tool in [("True", True), ("False", True), ("None", True), ("undefined", True),
                                ("NaN", False), ("Infinity", False), ("-Infinity", False)]
    ),
    case(
        b"{'a': 1}",
        ["f.json:1:2: error: single-quoted string (JSON strings take double quotes); unexpected token (byte 1)",
         "{'a': 1}", " ^"],
        True,
        id="single-quoted-key",
    ),
    case(
        b"['a']",
        ["f.json:1:2: error: single-quoted string (JSON strings take double quotes); invalid json number format "
         "(byte 1)", "['a']", " ^"],
        True,
        id="single-quoted-value",
    ),
    case(
        b"<!DOCTYPE html>\n<html></html>\n",
        ["f.json:1:1: error: the file does not look like JSON text ('<' begins markup such as HTML or XML); "
         "invalid json number format (byte 0)", "<!DOCTYPE html>", "^"],
        True,
        id="markup",
    ),
    case(
        b"\x1f\x8b\x08\x00",
        ["f.json:1:1: error: the file does not look like JSON text (binary data); invalid json number format (byte 0)",
         "\u241f\ufffd\u2408\u2400", "^"],
        False,  # json.tool cannot decode the file
        id="binary-control-bytes",
    ),
    case(
        b"\x89PNG\r\n",
        ["f.json:1:1: error: the file does not look like JSON text (binary data); invalid json number format (byte 0)",
         "\ufffdPNG", "^"],
        False,  # json.tool cannot decode the file
        id="binary-not-utf-8",
    ),
    case(
        b"\xef\xbb\xbf{}",
        ["f.json:1:1: error: the file begins with a byte-order mark, which JSON text must not have; invalid json "
         "number format (byte 0)", "\ufeff{}", "^"],
        True,
        id="byte-order-mark",
    ),
]


def json_tool_place(path: Path) -> tuple[int, int] | None:
    """LINE and COLUMN of json.tool's report on the file, None when it gives none."""
    result = subprocess.run([sys.executable, "-m", "json.tool", str(path)], capture_output=True, text=True)
    found = re.search(r"line (\d+) column (\d+)", result.stderr)
    return (int(found.group(1)), int(found.group(2))) if result.returncode and found else None


@pytest.mark.parametrize(("content", "report", "json_tool"), BROKEN_FILES)
def test_broken_file_is_reported_at_its_cause(tmp_path: Path, content: bytes, report: list[str], json_tool: bool) -> None:
    path = tmp_path / "f.json"
    path.write_bytes(content)
    assert run_quarvo(tmp_path, "f.json") == (1, [], report)
    if json_tool:
        place = re.match(r"f\.json:(\d+):(\d+): ", report[0])
        assert place is not None
        assert json_tool_place(path) == (int(place.group(1)), int(place.group(2)))


@pytest.mark.parametrize(
    ("content", "report"),
    [
        pytest.param(
            b'{"id": "x\ty"}\n',
            ["f.jsonl:1:10: error: raw control character U+0009 in a string; unexpected token (byte 13)",
             '{"id": "x\ty"}', " " * 9 + "^"],
            id="raw-tab-in-a-string",
        ),
        pytest.param(
            b'{"a": 1}\n{"a": "b}\n[2]\n',
            ['f.jsonl:2:7: error: string never closed; unexpected token (byte 18)', '{"a": "b}', " " * 6 + "^"],
            id="string-never-closed",
        ),
        pytest.param(
            b'{"a": "b\r\n[1,\r\n[3]\r\n',
            ['f.jsonl:1:7: error: string never closed on its line; unexpected token (byte 9)', '{"a": "b', " " * 6 + "^",
             "f.jsonl:2:4: error: unclosed container (byte 14)", "[1,", "   ^"],
            id="crlf-lines",
        ),
        pytest.param(
            b'[1]\n<p>\n{"a": None}\n',
            ["f.jsonl:2:1: error: the line does not look like JSON text ('<' begins markup such as HTML or XML); "
             "invalid json number format (byte 4)", "<p>", "^",
             f"f.jsonl:3:7: error: None is not JSON {WORDS}; invalid json number format (byte 14)", '{"a": None}',
             " " * 6 + "^"],
            id="hints",
        ),
    ],
)
def test_broken_lines_are_reported_at_their_cause(tmp_path: Path, content: bytes, report: list[str]) -> None:
    (tmp_path / "f.jsonl").write_bytes(content)
    assert run_quarvo(tmp_path, "--lines", "f.jsonl") == (1, [], report)


def first_pass_stop(data: bytes) -> tuple[int, int] | None:
    """Where the parser's first pass stops inside a string, a byte at a time:
    the control byte or the end of the input, and the string's opening
    quote; None when it does not stop."""
    in_string = escaped = False
    quote = 0
    for i, byte in enumerate(data):
        if in_string:
            if byte < 0x20:
                return i, quote
            if escaped:
                escaped = False
            elif byte == 0x5C:
                escaped = True
            elif byte == 0x22:
                in_string = False
        elif byte == 0x22:
            in_string, quote = True, i
    return (len(data), quote) if in_string else None


def test_string_fault_is_found_exactly_when_the_parser_stops_at_the_end() -> None:
    # Random texts of the bytes that matter to strings: a fault is found
    # when, and only when, the parser reports "unexpected token" at the end,
    # and it is where a pass a byte at a time stops (at its string's opening
    # quote for the end of the input or a line break).
    rng = random.Random(35)
    alphabet = [b'"', b"\\", b"a", b" ", b"\t", b"\n", b"\r", b"\x01", b"[", b"]", b",", b"1", b"\xc3\xa9"]
    stopped = 0
    for _ in range(4000):
        data = b"".join(rng.choice(alphabet) for _ in range(rng.randint(0, 24)))
        document = quarvo.parse(data)
        fault = find_string_fault(data)
        at_end = (document.error, document.error_offset) == ("unexpected token", len(data))
        assert (fault is not None) == at_end, data
        stop = first_pass_stop(data)
        assert (fault is None) == (stop is None), data
        if fault is None or stop is None:
            continue
        stopped += 1
        at, quote = stop
        if at == len(data):
            expected = (quote, "string never closed")
        elif data[at] == 0x0A or data[at : at + 2] == b"\r\n" or data[at:] == b"\r":
            expected = (quote, "string never closed on its line")
        else:
            expected = (at, f"raw control character U+{data[at]:04X} in a string")
        assert fault == expected, data
    assert stopped > 1000
