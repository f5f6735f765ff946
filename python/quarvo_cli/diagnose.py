"""What the `quarvo` command adds to a parse error: the place of a fault the
parser reports only at the end of the input, and a hint when the failing
token is a common word of another language or the text is not JSON at all.

Everything here runs after a parse failed, on the text that failed; valid
input never pays for it.
"""

from __future__ import annotations

import re
from dataclasses import dataclass

# The parser's message for what its first pass refuses: a string that runs to
# the end of the input, or a byte below 0x20 inside a string. The module
# reports both at the end of the input, as it documents.
UNEXPECTED_TOKEN = "unexpected token"

# A string's body as that first pass reads it: any byte but a quote, a
# backslash or a byte below 0x20, or a backslash and the byte after it unless
# that byte is below 0x20 (an escaped control byte stops the pass too).
# Written as runs of plain bytes between escapes, so that each byte can match
# one way only and a failed match backtracks in linear time.
_BODY = rb'[^"\\\x00-\x1f]*(?:\\[^\x00-\x1f][^"\\\x00-\x1f]*)*'
_STRING_BODY = re.compile(_BODY)


def _closed_strings() -> re.Pattern[bytes]:
    """Closed strings with what lies before each (outside a string every byte
    but a quote is passed over), a bounded number per match: a match keeps a
    record of each string it took until it ends. Where the engine has
    possessive repeats (Python 3.11 on), which keep no such records for what
    can match one way only, they make the search about a third faster."""
    try:
        return re.compile(rb'(?:[^"]*+"[^"\\\x00-\x1f]*+(?:\\[^\x00-\x1f][^"\\\x00-\x1f]*+)*+"){0,4096}')
    except re.error:
        return re.compile(rb'(?:[^"]*"' + _BODY + rb'"){0,4096}')


_CLOSED_STRINGS = _closed_strings()


@dataclass(frozen=True)
class Diagnosis:
    offset: int  # the byte a person should look at
    message: str  # printed after "error: ", before " (byte OFFSET)"


def find_string_fault(data: bytes | bytearray) -> tuple[int, str] | None:
    """Where the parser's first pass stops inside a string, as that pass reads
    `data` from its start: a quote opens a string; inside one a backslash
    takes the next byte with it and a quote closes it; a byte below 0x20
    there, escaped or not, or the end of the input ends the pass.

    Returns (offset, message): the string's opening quote when it runs to the
    end of the input ("string never closed") or to a line break ("string
    never closed on its line": a JSON string cannot hold one, so this is
    nearly always a missing closing quote), else the control byte itself.
    None when every string is closed and holds no control byte."""
    size = len(data)
    at = 0
    while True:
        end = _CLOSED_STRINGS.match(data, at).end()  # type: ignore[union-attr]  # matches anywhere
        if end != at:
            at = end
            continue
        # No closed string starts here: the next quote opens the faulty one.
        quote = data.find(b'"', at)
        if quote < 0:
            return None
        stop = _STRING_BODY.match(data, quote + 1).end()  # type: ignore[union-attr]  # matches anywhere
        if stop < size and data[stop] == 0x5C:  # a backslash before a control byte
            stop += 1
        if stop >= size:
            return quote, "string never closed"
        byte = data[stop]
        if byte == 0x0A or (byte == 0x0D and (stop + 1 == size or data[stop + 1] == 0x0A)):
            return quote, "string never closed on its line"
        return stop, f"raw control character U+{byte:04X} in a string"


# A token as the parser takes it: a run of bytes up to whitespace, a
# structural character or a quote.
_TOKEN = re.compile(rb'[^ \t\n\r,:\[\]{}"]*')
# Words of other languages where JSON has true, false and null, or nothing.
_FOREIGN_WORDS = frozenset(
    [b"True", b"False", b"None", b"NaN", b"-NaN", b"Infinity", b"-Infinity", b"+Infinity", b"undefined"]
)
_BYTE_ORDER_MARK = b"\xef\xbb\xbf"


def _is_text_at(data: bytes | bytearray, offset: int) -> bool:
    """Whether the byte at `offset` begins a character of text: not a control
    byte, and the start of a well-formed UTF-8 sequence."""
    if data[offset] < 0x20 or data[offset] == 0x7F:
        return False
    for length in range(1, 5):
        try:
            bytes(data[offset : offset + length]).decode("utf-8")
            return True
        except UnicodeDecodeError:
            continue
    return False


def hint(data: bytes | bytearray, offset: int, subject: str) -> str | None:
    """A short hint for the token at `offset` where it is a usual mistake:
    a literal of another language, a single-quoted string, markup, binary
    data or a byte-order mark. `subject` names the text ("file", "line")."""
    if offset >= len(data):
        return None
    if offset == 0 and data.startswith(_BYTE_ORDER_MARK):
        return f"the {subject} begins with a byte-order mark, which JSON text must not have"
    first = data[offset]
    if first == 0x27:  # '
        return "single-quoted string (JSON strings take double quotes)"
    if first == 0x3C:  # <
        return f"the {subject} does not look like JSON text ('<' begins markup such as HTML or XML)"
    if not _is_text_at(data, offset):
        return f"the {subject} does not look like JSON text (binary data)"
    token = _TOKEN.match(data, offset).group()  # type: ignore[union-attr]  # matches anywhere
    if token in _FOREIGN_WORDS:
        return f"{token.decode()} is not JSON (its literals are true, false and null)"
    return None


def diagnose(data: bytes | bytearray, error: str, offset: int, subject: str) -> Diagnosis:
    """The place and message for a parse of `data` that failed with the
    parser's `error` at `offset`. The parser's message stays in the message,
    after what is added; `subject` names the text in hints ("file", "line")."""
    if error == UNEXPECTED_TOKEN and offset == len(data):
        fault = find_string_fault(data)
        if fault is not None:
            return Diagnosis(fault[0], f"{fault[1]}; {error}")
    found = hint(data, offset, subject)
    if found is not None:
        return Diagnosis(offset, f"{found}; {error}")
    return Diagnosis(offset, error)
