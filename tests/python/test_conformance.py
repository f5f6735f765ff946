"""The public conformance suites through both loaders, one case per file.

JSONTestSuite (test_parsing/): y_ files must be accepted and read as the
standard library reads them, n_ files rejected with a code the parser
produces at an offset inside the file, i_ files may go either way but must
come back as a Document that both loaders agree on. JSON_checker: pass*.json
accepted, fail*.json rejected; its two *_EXCLUDE.json files test a scalar
root and a nesting limit of 20, both allowed here, so they must be accepted.

The files are read from $QUARVO_DATA_DIR (default ../shared/data from the
repository root) and never copied.
"""

import os
from pathlib import Path

import pytest

import quarvo
from test_differential import StdlibReading, first_difference, from_quarvo

DATA_DIR = Path(os.environ.get("QUARVO_DATA_DIR")
                or Path(__file__).resolve().parents[2].parent / "shared" / "data")
SUITE = DATA_DIR / "conformance" / "jsontestsuite" / "test_parsing"
CHECKER = DATA_DIR / "conformance" / "jsonchecker"

# Message -> code, for the codes behind Document.error.
CODES = {
    "success": 0, "out of memory": 1, "empty input or whitespace only": 2,
    "unterminated string (missing closing quote)": 3, "invalid raw control character in string": 4,
    "invalid escape sequence inside string": 5, "invalid json number format": 6,
    "invalid keyword (expected true, false, or null)": 7, "nesting depth limit exceeded": 8,
    "missing comma separator": 9, "missing colon separator": 10, "trailing comma is not allowed": 11,
    "unexpected token": 12, "unclosed container": 13, "trailing garbage after root value": 14,
    "invalid utf-8 sequence in string": 15,
    "string or container size exceeds 24-bit maximum (16MB/16M elements)": 16,
}
LOADERS = {
    "parse": lambda path: quarvo.parse(path.read_bytes()),
    "read_file": lambda path: quarvo.read_file(str(path)),
}


def files(folder):
    if not folder.is_dir():
        return [pytest.param(None, marks=pytest.mark.skip(reason=f"no conformance files at {folder}"))]
    return [pytest.param(p, id=p.name) for p in sorted(folder.glob("*.json"))]


def expect_accepted(doc, path):
    assert doc.is_valid, f"{path.name} rejected: {doc.error} at {doc.error_offset}"
    assert (doc.error, doc.error_offset) == ("success", 0)
    std = StdlibReading()
    expected = std.read(path.read_bytes())
    if expected is not None and not std.constants and not std.surrogates:
        got = from_quarvo(doc.root)
        assert got == expected, first_difference(got, expected)


def expect_rejected(doc, path):
    assert not doc.is_valid, f"{path.name} accepted"
    code = CODES.get(doc.error)
    assert code is not None, f"unknown message {doc.error!r}"
    assert 1 <= code <= 16 and code not in (3, 14), f"{path.name}: code {code}"
    assert 0 <= doc.error_offset <= path.stat().st_size
    with pytest.raises(RuntimeError, match="^invalid document$"):
        doc.root


@pytest.mark.parametrize("loader", LOADERS)
@pytest.mark.parametrize("path", files(SUITE))
def test_jsontestsuite(path, loader):
    doc = LOADERS[loader](path)
    kind = path.name[:2]
    if kind == "y_":
        expect_accepted(doc, path)
    elif kind == "n_":
        expect_rejected(doc, path)
    else:
        assert kind == "i_", f"file of no known class: {path.name}"
        if doc.is_valid:
            expect_accepted(doc, path)
        else:
            expect_rejected(doc, path)
    if loader == "read_file":
        text = quarvo.parse(path.read_bytes())
        assert (doc.is_valid, doc.error, doc.error_offset) == (text.is_valid, text.error, text.error_offset)


@pytest.mark.parametrize("loader", LOADERS)
@pytest.mark.parametrize("path", files(CHECKER))
def test_jsonchecker(path, loader):
    doc = LOADERS[loader](path)
    if "_EXCLUDE" in path.name or path.name.startswith("pass"):
        expect_accepted(doc, path)
    else:
        assert path.name.startswith("fail"), f"file of no known class: {path.name}"
        expect_rejected(doc, path)
