"""Text the `quarvo` command prints: where a parse error is, and values as JSON."""

from __future__ import annotations

import json
import math
import unicodedata
from collections.abc import Iterator
from dataclasses import dataclass

import quarvo

# Characters of a long line shown on each side of the error column; the rest
# of the line is cut and marked with "...", so a minified file of one huge
# line still gives a short excerpt.
EXCERPT_CONTEXT = 72


@dataclass(frozen=True)
class ErrorLocation:
    line: int  # 1-based line number: newlines before the offset, plus one
    column: int  # 1-based, in characters of that line
    excerpt: str  # the line (or a window of it), safe to print
    caret: str  # blanks up to the column, then "^"


def _printable(ch: str) -> str:
    """One character of an excerpt as it is printed: C0 controls and DEL
    become their Unicode control pictures, so a file cannot send escape
    sequences to the terminal; tabs stay, so the caret line can reuse them."""
    code = ord(ch)
    if ch == "\t":
        return ch
    if code < 0x20:
        return chr(0x2400 + code)
    if code == 0x7F:
        return "\u2421"
    return ch


def _blank(ch: str) -> str:
    """What goes under one excerpt character in the caret line, taking the
    terminal width of the character into account."""
    if ch == "\t":
        return "\t"
    if unicodedata.combining(ch):
        return ""
    if unicodedata.east_asian_width(ch) in ("W", "F"):
        return "  "
    return " "


def locate_error(data: bytes | bytearray, offset: int) -> ErrorLocation:
    """Line, column and a printable excerpt for the byte `offset` of `data`.

    Lines end at "\\n" or at the end of `data`, and a "\\r" just before that
    end belongs to the line break: it is neither shown nor counted, also when
    the offset is at the end of the line. The column counts the characters of
    the line's bytes before the offset, decoded as UTF-8 with every
    undecodable sequence counted as one replacement character.
    """
    offset = max(0, min(offset, len(data)))
    start = data.rfind(b"\n", 0, offset) + 1
    end = data.find(b"\n", offset)
    if end < 0:
        end = len(data)
    if end > start and data[end - 1] == 0x0D:
        end -= 1
    offset = min(offset, end)
    before = data[start:offset].decode("utf-8", errors="replace")
    after = data[offset:end].decode("utf-8", errors="replace")
    line = data.count(b"\n", 0, offset) + 1
    column = len(before) + 1

    head = before[-EXCERPT_CONTEXT:] if len(before) > EXCERPT_CONTEXT else before
    tail = after[:EXCERPT_CONTEXT] if len(after) > EXCERPT_CONTEXT else after
    lead = "..." if len(head) < len(before) else ""
    trail = "..." if len(tail) < len(after) else ""
    excerpt = lead + "".join(map(_printable, head + tail)) + trail
    caret = " " * len(lead) + "".join(map(_blank, head)) + "^"
    return ErrorLocation(line, column, excerpt, caret)


def _scalar(value: quarvo.Value, kind: quarvo.Type) -> str:
    if kind == quarvo.STRING:
        return json.dumps(value.get_str(), ensure_ascii=False)
    if kind == quarvo.NUMBER:
        # repr of the float, as json.dumps writes it (and faster); a number
        # beyond the double range was read as infinity, which is left to
        # json.dumps ("Infinity").
        number = value.get_num()
        return repr(number) if math.isfinite(number) else json.dumps(number)
    if kind == quarvo.BOOL:
        return "true" if value.get_bool() else "false"
    return "null"


class _Frame:
    """A container being written: its remaining children and closing bracket."""

    __slots__ = ("children", "close", "started")

    def __init__(self, value: quarvo.Value, is_object: bool) -> None:
        self.children: Iterator[tuple[str | None, quarvo.Value]]
        if is_object:
            self.children = iter(value.items())
        else:
            self.children = ((None, v) for v in value.values())
        self.close = "}" if is_object else "]"
        self.started = False


def to_json(value: quarvo.Value) -> str:
    """`value` as compact JSON text: separators "," and ":", object members
    in text order with duplicate keys kept, non-ASCII text as itself.

    Written with an explicit stack, as documents may nest 1000 deep."""
    out: list[str] = []
    stack: list[_Frame] = []
    current = value
    while True:
        kind = current.type
        if kind == quarvo.ARRAY or kind == quarvo.OBJECT:
            is_object = kind == quarvo.OBJECT
            out.append("{" if is_object else "[")
            stack.append(_Frame(current, is_object))
        else:
            out.append(_scalar(current, kind))
        while stack:
            frame = stack[-1]
            child = next(frame.children, None)
            if child is None:
                out.append(frame.close)
                stack.pop()
                continue
            if frame.started:
                out.append(",")
            frame.started = True
            key, current = child
            if key is not None:
                out.append(json.dumps(key, ensure_ascii=False))
                out.append(":")
            break
        else:
            return "".join(out)
