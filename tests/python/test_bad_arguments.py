"""A sweep of malformed arguments over every entry point that takes one.

Whatever the argument, a call ends in the documented exception class: the
binding library's TypeError when the argument does not convert, KeyError,
IndexError or RuntimeError when it converts but names nothing, and never
SystemError or a crash. Calls that could take the interpreter down (a wrong
`self` given to an unbound method) run in a child interpreter, so that a
crash fails one case instead of the whole session.
"""

import os
import pathlib
import subprocess
import sys
from decimal import Decimal
from fractions import Fraction

import pytest

import quarvo

TEXT = '{"a": [1, 2, 3], "o": {"k": null}, "s": "x", "": 0}'


@pytest.fixture(scope="module")
def root():
    return quarvo.parse(TEXT).root


class Index:
    """An object that converts through __index__ to whatever it is given."""

    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


class RaisingIndex:
    def __index__(self):
        raise ValueError("no index")


class RaisingStr(str):
    """A str subclass whose methods fail; its contents still convert."""

    def encode(self, *args, **kwargs):
        raise ValueError("no encode")


INCOMPATIBLE = "incompatible function arguments"

# Arguments that convert to no string: other types, and str objects that hold
# a lone surrogate (as code points, so they have no UTF-8 form).
NOT_TEXT = [
    None, 0, 2**100, 1.5, float("nan"), True, [], ["a"], {}, {"a": 1}, (), object(),
    pathlib.Path("x.json"), memoryview(b"[1]"), Decimal(1), quarvo.Type.STRING,
    "\ud800", "\udc80", "a\udfff", "\ud83d\ude00", '["\ud800"]', "/a/\udc00",
]

# Arguments that convert to no unsigned 64-bit position. (Numbers that the
# binding library turns into an int through int(), such as Decimal, do.)
NOT_POSITION = [
    -1, -(2**63), -(2**64), 2**64, 2**64 + 1, 2**100, -(2**100), 0.0, 1.0, 1.5, float("inf"),
    float("nan"),
    None, [0], (0,), 1 + 0j, Decimal("NaN"), Decimal("-1"), Fraction(-3, 2), Index(2**64), Index(-1),
    RaisingIndex(),
]

TEXT_ENTRIES = {
    "parse": lambda root, arg: quarvo.parse(arg),
    "read_file": lambda root, arg: quarvo.read_file(arg),
    "get": lambda root, arg: root.get(arg),
    "pointer": lambda root, arg: root.pointer(arg),
    "__contains__": lambda root, arg: root.__contains__(arg),
    "in": lambda root, arg: arg in root,
}
# The key overload of subscription; whatever converts to an int selects the
# position overload and is swept with the positions.
SUBSCRIPT_NOT_KEY = [a for a in NOT_TEXT if not isinstance(a, (int, Decimal)) and not hasattr(a, "__index__")]

POSITION_ENTRIES = {
    # Text is no position either, for get_index; subscription takes it as a key.
    "get_index": (lambda v, arg: v.get_index(arg), NOT_POSITION + ["0", b"0", bytearray(b"0")]),
    "__getitem__": (lambda v, arg: v[arg], NOT_POSITION),
}


def raises_type_error(call):
    with pytest.raises(TypeError) as e:
        call()
    assert type(e.value) is TypeError
    assert INCOMPATIBLE in str(e.value)


class TestArgumentsThatDoNotConvert:
    @pytest.mark.parametrize("entry", TEXT_ENTRIES)
    def test_text_parameters(self, root, entry):
        for arg in NOT_TEXT:
            raises_type_error(lambda: TEXT_ENTRIES[entry](root, arg))

    def test_subscription_with_no_key_and_no_position(self, root):
        for arg in SUBSCRIPT_NOT_KEY:
            raises_type_error(lambda: root[arg])

    @pytest.mark.parametrize("entry", POSITION_ENTRIES)
    @pytest.mark.parametrize("target", ["a", "o", "s"])
    def test_positions_before_any_kind_test(self, root, entry, target):
        # Conversion comes first: an object or a string rejects a bad
        # position as an array does, with TypeError, not RuntimeError.
        lookup, args = POSITION_ENTRIES[entry]
        for arg in args:
            raises_type_error(lambda: lookup(root[target], arg))

    @pytest.mark.parametrize("call", [
        lambda root: quarvo.parse(),
        lambda root: quarvo.parse("[]", "[]"),
        lambda root: quarvo.parse(text="[]"),
        lambda root: quarvo.read_file(),
        lambda root: quarvo.read_file("a", "b"),
        lambda root: root.get(),
        lambda root: root.get("a", "o"),
        lambda root: root.get(key="a"),
        lambda root: root.get_index(),
        lambda root: root["a"].get_index(0, 1),
        lambda root: root.pointer(),
        lambda root: root.pointer(path=""),
        lambda root: root.__contains__(),
        lambda root: root.__getitem__(),
        lambda root: root.size(1),
        lambda root: root.keys(None),
        lambda root: root.values(1),
        lambda root: root.items(""),
        lambda root: root.get_str(0),
        lambda root: root["a"][0].get_num(1),
    ], ids=lambda c: "")
    def test_wrong_number_or_names_of_arguments(self, root, call):
        raises_type_error(lambda: call(root))


class TestArgumentsThatConvertButNameNothing:
    @pytest.mark.parametrize("key", [b"\xff\xfe", bytearray(b"\x80"), b"a\x00", "\x00", "a" * 100_000, "\U0010ffff"])
    def test_unknown_keys(self, root, key):
        with pytest.raises(KeyError):
            root.get(key)
        with pytest.raises(KeyError):
            root[key]
        assert (key in root) is False
        assert root.__contains__(key) is False

    @pytest.mark.parametrize("path", [
        b"/\xff", bytearray(b"/a/\xc3"), "/a/" + "9" * 40, "/a/-1", "/a/3", "/a/1/x",
        "/" + "~" * 300, "/" + "a" * 70_000, "#/a", "a", "/s/0",
    ])
    def test_unresolvable_pointers(self, root, path):
        with pytest.raises(RuntimeError) as e:
            root.pointer(path)
        assert type(e.value) is RuntimeError
        assert str(e.value).startswith("json pointer '")

    @pytest.mark.parametrize("position", [3, 2**32, 2**32 + 1, 2**63, 2**64 - 2, 2**64 - 1, Index(2**64 - 1)])
    def test_positions_past_the_end(self, root, position):
        for lookup in (root["a"].get_index, root["a"].__getitem__):
            with pytest.raises(IndexError, match="^index out of range$"):
                lookup(position)
        # The kind test comes before the bounds test.
        with pytest.raises(RuntimeError, match="^value is not an array$"):
            root["o"].get_index(position)

    @pytest.mark.parametrize("path", [
        "", b"", "\x00", b"/nonexistent/\xff\xfe", "/nonexistent/" + "x" * 5000,
    ])
    def test_unreadable_paths(self, path):
        with pytest.raises(RuntimeError) as e:
            quarvo.read_file(path)
        assert type(e.value) is RuntimeError
        assert str(e.value).startswith("failed to read or parse file: ")

    @pytest.mark.parametrize("text", [b"\xff\xfe\x00", b"\x00", bytearray(b"\xed\xa0\x80"), "\x00", "\ufeff[]"])
    def test_undecodable_text_is_an_invalid_document(self, text):
        doc = quarvo.parse(text)
        assert doc.is_valid is False
        with pytest.raises(RuntimeError, match="^invalid document$"):
            doc.root

    def test_str_subclass_converts_by_its_contents(self, root):
        assert root.get(RaisingStr("s")).get_str() == "x"
        assert quarvo.parse(RaisingStr("[7]")).root[0].get_int() == 7


# ---------------------------------------------------------------- wrong self

VALUE_ENTRIES = {
    "type": "quarvo.Value.type.fget(self)",
    "is_null": "quarvo.Value.is_null.fget(self)",
    "get_bool": "quarvo.Value.get_bool(self)",
    "get_num": "quarvo.Value.get_num(self)",
    "get_int": "quarvo.Value.get_int(self)",
    "get_str": "quarvo.Value.get_str(self)",
    "size": "quarvo.Value.size(self)",
    "get": "quarvo.Value.get(self, 'a')",
    "get_index": "quarvo.Value.get_index(self, 0)",
    "pointer": "quarvo.Value.pointer(self, '')",
    "__len__": "quarvo.Value.__len__(self)",
    "__getitem__": "quarvo.Value.__getitem__(self, 0)",
    "__contains__": "quarvo.Value.__contains__(self, 'a')",
    "keys": "quarvo.Value.keys(self)",
    "values": "quarvo.Value.values(self)",
    "items": "quarvo.Value.items(self)",
}
DOCUMENT_ENTRIES = {
    "is_valid": "quarvo.Document.is_valid.fget(self)",
    "error": "quarvo.Document.error.fget(self)",
    "error_offset": "quarvo.Document.error_offset.fget(self)",
    # root takes the Document object itself as a plain object reference, so
    # the library converts anything; the getter checks it.
    "root": "quarvo.Document.root.fget(self)",
}
WRONG_VALUE_SELVES = ["None", "0", "'x'", "doc", "quarvo.Type.OBJECT"]
WRONG_DOCUMENT_SELVES = ["None", "0", "'x'", "doc.root"]

CHILD = """
import quarvo
doc = quarvo.parse('{"a": [1]}')
for text in SELVES:
    self = eval(text)
    try:
        eval(CALL)
        print(text, "returned", flush=True)
    except BaseException as e:
        print(text, type(e).__name__, flush=True)
"""


def run_child(call, selves):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    code = f"SELVES = {selves!r}\nCALL = {call!r}\n" + CHILD
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)


@pytest.mark.parametrize("entry,selves", [
    *[pytest.param(VALUE_ENTRIES[n], WRONG_VALUE_SELVES, id=f"Value.{n}") for n in VALUE_ENTRIES],
    *[pytest.param(DOCUMENT_ENTRIES[n], WRONG_DOCUMENT_SELVES, id=f"Document.{n}") for n in DOCUMENT_ENTRIES],
])
def test_wrong_self_is_a_type_error_not_a_crash(entry, selves):
    result = run_child(entry, selves)
    lines = result.stdout.splitlines()
    done = len(lines)
    assert result.returncode == 0, (
        f"{entry} with self = {selves[done] if done < len(selves) else '?'} killed the interpreter "
        f"(status {result.returncode}): {result.stderr.strip()[-300:]}")
    assert lines == [f"{s} TypeError" for s in selves], result.stdout

