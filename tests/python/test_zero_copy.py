"""parse reads a str's UTF-8 form and a bytes object in place, keeping the
object alive for as long as the Document or any Value needs it; a bytearray,
which can change, is copied."""

import gc
import sys

import pytest

import quarvo


def fresh_text(kind: str):
    """A new object (never an interned or cached constant) holding a
    document whose strings point into the input."""
    body = '{"k": "' + "v" * 300 + '", "e": "caf\u00e9 ' + "w" * 50 + '"}'
    if kind == "str-ascii":
        return "".join([body.replace("\u00e9", "e")])
    if kind == "str":
        return "".join([body])
    return body.encode()


@pytest.mark.parametrize("kind", ["str-ascii", "str", "bytes"])
def test_input_held_by_document_and_values(kind):
    text = fresh_text(kind)
    before = sys.getrefcount(text)
    doc = quarvo.parse(text)
    assert sys.getrefcount(text) == before + 1
    value = doc.root["k"]
    del doc
    gc.collect()
    assert sys.getrefcount(text) == before + 1  # the Value keeps the Document, which keeps the input
    del text
    # Whatever reuses the freed memory of other objects must not reach the value.
    junk = [bytes([i % 256]) * 400 for i in range(2000)]
    assert value.get_str() == "v" * 300
    del junk


def test_input_released_with_last_user():
    text = fresh_text("bytes")
    before = sys.getrefcount(text)
    doc = quarvo.parse(text)
    value = doc.root["e"]
    del doc
    del value
    gc.collect()
    assert sys.getrefcount(text) == before


def test_bytearray_is_copied_not_held():
    buf = bytearray(fresh_text("bytes"))
    before = sys.getrefcount(buf)
    doc = quarvo.parse(buf)
    assert sys.getrefcount(buf) == before
    buf[:] = b"x" * len(buf)
    assert doc.root["k"].get_str() == "v" * 300
