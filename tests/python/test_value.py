"""Value: kinds and scalars, member and element lookup, subscription,
membership, iteration, listings and JSON Pointer paths, with the exact
exception class and text of every misuse."""

import json

import pytest

import quarvo

TEXT = (
    '{"s": "h\\u00e9\\u0000x", "n": 3, "f": -2.9, "t": true, "no": false, "z": null,'
    ' "a": [10, "x", [2], {}], "o": {"k": 1}, "e": [], "": "empty key",'
    ' "d": 1, "d": 2, "\u00e9": "utf8 key", "q": "\\"\\\\\\/\\b\\f\\n\\r\\t"}'
)


@pytest.fixture(scope="module")
def root():
    doc = quarvo.parse(TEXT)
    assert doc.is_valid, (doc.error, doc.error_offset)
    return doc.root


KINDS = {  # key in TEXT -> kind
    "z": quarvo.NULL, "t": quarvo.BOOL, "n": quarvo.NUMBER, "s": quarvo.STRING,
    "a": quarvo.ARRAY, "o": quarvo.OBJECT,
}


class TestKinds:
    @pytest.mark.parametrize("key,kind", KINDS.items())
    def test_type_and_is_null(self, root, key, kind):
        value = root[key]
        assert value.type == kind
        assert value.is_null is (kind == quarvo.NULL)

    @pytest.mark.parametrize("call,accepts,message", [
        (lambda v: v.get_bool(), quarvo.BOOL, "value is not a boolean"),
        (lambda v: v.get_num(), quarvo.NUMBER, "value is not a number"),
        (lambda v: v.get_int(), quarvo.NUMBER, "value is not a number"),
        (lambda v: v.get_str(), quarvo.STRING, "value is not a string"),
        (lambda v: v.get("k"), quarvo.OBJECT, "value is not an object"),
        (lambda v: v["k"], quarvo.OBJECT, "value is not an object"),
        (lambda v: v.keys(), quarvo.OBJECT, "value is not an object"),
        (lambda v: v.items(), quarvo.OBJECT, "value is not an object"),
        (lambda v: v.get_index(0), quarvo.ARRAY, "value is not an array"),
        (lambda v: v[0], quarvo.ARRAY, "value is not an array"),
        # The kind test comes before any bounds test.
        (lambda v: v.get_index(2**64 - 1), quarvo.ARRAY, "value is not an array"),
    ])
    def test_wrong_kind_raises_runtime_error(self, root, call, accepts, message):
        for key, kind in KINDS.items():
            if kind == accepts:
                continue
            value = root[key]
            with pytest.raises(RuntimeError) as e:
                call(value)
            assert type(e.value) is RuntimeError
            assert str(e.value) == message
            assert value.type == kind  # a failed call leaves the Value usable


class TestScalars:
    def test_get_bool(self, root):
        assert root["t"].get_bool() is True
        assert root["no"].get_bool() is False

    def test_get_num_is_a_float(self, root):
        result = root["n"].get_num()
        assert type(result) is float and result == 3.0
        assert root["f"].get_num() == -2.9

    @pytest.mark.parametrize("text,expected", [
        ("2.9", 2), ("-2.9", -2), ("3", 3), ("-0.0", 0), ("0.999", 0),
        ("9007199254740993", 9007199254740992),
        ("-9223372036854775808", -2**63),
        # Beyond 64 bits: the exact integer of the double, as int(float) gives.
        ("9223372036854775808", 2**63),
        ("1e19", 10**19), ("-1e19", -10**19),
        ("1.5e300", int(1.5e300)),
    ])
    def test_get_int_truncates_toward_zero_exactly(self, text, expected):
        result = quarvo.parse(text).root.get_int()
        assert type(result) is int
        assert result == expected

    @pytest.mark.parametrize("text", ["1e400", "-1e400"])
    def test_get_int_of_infinity_overflows(self, text):
        with pytest.raises(OverflowError) as e:
            quarvo.parse(text).root.get_int()
        assert str(e.value) == "cannot convert float infinity to integer"

    @pytest.mark.parametrize("key,expected", [
        ("s", "h\u00e9\x00x"),
        ("q", "\"\\/\b\f\n\r\t"),
        ("", "empty key"),
    ])
    def test_get_str(self, root, key, expected):
        assert root[key].get_str() == expected

    def test_get_str_of_unescaped_and_empty_strings(self):
        root = quarvo.parse('["", "plain \u65e5\u672c", "x"]').root
        assert [v.get_str() for v in root.values()] == ["", "plain \u65e5\u672c", "x"]

    def test_strings_and_keys_of_every_length_and_byte(self):
        # Text is copied straight when it is short and ASCII, and decoded
        # otherwise: every length around the word and length limits, with a
        # non-ASCII character or an escaped NUL first, inside or last.
        texts = []
        for n in [0, 1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 200]:
            base = "".join(chr(0x61 + k % 26) for k in range(n))
            texts.append(base)
            for at in sorted({0, n // 2, max(n - 1, 0)}):
                for odd in ["\u00e9", "\u20ac", "\U0001f600", "\x7f", "\x00"]:
                    texts.append(base[:at] + odd + base[at + 1:])
        doc = quarvo.parse(json.dumps({t: t for t in texts}, ensure_ascii=False))
        got = [(k, v.get_str()) for k, v in doc.root.items()]
        assert got == [(t, t) for t in dict.fromkeys(texts)]
        assert doc.root.keys() == list(dict.fromkeys(texts))

    @pytest.mark.parametrize("key,expected", [
        ("a", 4), ("o", 1), ("e", 0), ("s", 0), ("n", 0), ("t", 0), ("z", 0),
    ])
    def test_size_and_len(self, root, key, expected):
        assert root[key].size() == expected
        assert len(root[key]) == expected

    @pytest.mark.parametrize("key,truth", [
        ("a", True), ("o", True), ("e", False), ("s", False), ("n", False), ("z", False),
    ])
    def test_truth_follows_len(self, root, key, truth):
        assert bool(root[key]) is truth


class TestMemberLookup:
    @pytest.mark.parametrize("key", ["o", b"o", bytearray(b"o")])
    def test_key_as_str_bytes_or_bytearray(self, root, key):
        assert root.get(key)["k"].get_int() == 1
        assert root[key]["k"].get_int() == 1

    def test_utf8_key_as_str_or_its_bytes(self, root):
        assert root.get("\u00e9").get_str() == "utf8 key"
        assert root.get("\u00e9".encode()).get_str() == "utf8 key"

    def test_duplicate_key_finds_the_first(self, root):
        assert root.get("d").get_int() == 1
        assert root["d"].get_int() == 1
        assert root.pointer("/d").get_int() == 1

    def test_empty_key(self, root):
        assert root.get("").get_str() == "empty key"
        with pytest.raises(KeyError) as e:
            root["o"].get("")
        assert e.value.args == ("key '' not found",)

    @pytest.mark.parametrize("key,message", [
        ("missing", "key 'missing' not found"),
        ("\u00e9\u00e9", "key '\u00e9\u00e9' not found"),
        (b"\xff", "key '\\xff' not found"),
        (b"a\xc3", "key 'a\\xc3' not found"),
        ("a\x00b", "key 'a\x00b' not found"),
        (b"s\x00", "key 's\x00' not found"),  # "s" exists; the NUL is part of the key
    ])
    def test_missing_key_raises_key_error_with_the_whole_key(self, root, key, message):
        for lookup in (root.get, root.__getitem__):
            with pytest.raises(KeyError) as e:
                lookup(key)
            assert e.value.args == (message,)


class _Position:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


class TestElementLookup:
    @pytest.mark.parametrize("position,expected", [(0, 10), (_Position(0), 10), (1, "x"), (_Position(1), "x")])
    def test_position(self, root, position, expected):
        arr = root["a"]
        for lookup in (arr.get_index, arr.__getitem__):
            got = lookup(position)
            assert (got.get_str() if isinstance(expected, str) else got.get_int()) == expected

    def test_nested(self, root):
        assert root["a"][2][0].get_int() == 2
        assert root["a"][3].type == quarvo.OBJECT

    @pytest.mark.parametrize("position", [4, 5, 2**64 - 1])
    def test_out_of_range_raises_index_error(self, root, position):
        for lookup in (root["a"].get_index, root["a"].__getitem__):
            with pytest.raises(IndexError) as e:
                lookup(position)
            assert e.value.args == ("index out of range",)

    def test_empty_array(self, root):
        with pytest.raises(IndexError, match="^index out of range$"):
            root["e"][0]


class TestContains:
    @pytest.mark.parametrize("container,key,expected", [
        ("o", "k", True), ("o", b"k", True), ("o", "x", False), ("o", "", False),
        ("@", "", True), ("@", "d", True), ("@", "\u00e9", True),
        ("a", "x", False), ("a", "0", False), ("s", "h", False), ("z", "z", False),
    ])
    def test_in(self, root, container, key, expected):
        value = root if container == "@" else root[container]
        assert (key in value) is expected

    @pytest.mark.parametrize("container", ["o", "a"])
    def test_int_operand_raises_type_error(self, root, container):
        with pytest.raises(TypeError):
            0 in root[container]


class TestIteration:
    def test_for_over_array_yields_elements(self):
        root = quarvo.parse("[1, 2, 3]").root
        assert [v.get_int() for v in root] == [1, 2, 3]

    @pytest.mark.parametrize("key", ["o", "s", "n", "z"])
    def test_for_over_non_array_raises(self, root, key):
        with pytest.raises(RuntimeError, match="^value is not an array$"):
            list(root[key])


class TestListings:
    def test_keys_in_text_order_with_duplicates(self, root):
        assert root.keys() == ["s", "n", "f", "t", "no", "z", "a", "o", "e", "", "d", "d",
                               "\u00e9", "q"]

    def test_items_pairs_keys_with_values(self, root):
        items = root.items()
        assert [k for k, _ in items] == root.keys()
        assert all(type(pair) is tuple and len(pair) == 2 for pair in items)
        assert all(isinstance(v, quarvo.Value) for _, v in items)
        duplicates = [v.get_int() for k, v in items if k == "d"]
        assert duplicates == [1, 2]

    def test_values_of_object_array_and_scalar(self, root):
        assert [v.type for v in root.values()] == [
            quarvo.STRING, quarvo.NUMBER, quarvo.NUMBER, quarvo.BOOL, quarvo.BOOL, quarvo.NULL,
            quarvo.ARRAY, quarvo.OBJECT, quarvo.ARRAY, quarvo.STRING, quarvo.NUMBER,
            quarvo.NUMBER, quarvo.STRING, quarvo.STRING]
        assert [v.type for v in root["a"].values()] == [
            quarvo.NUMBER, quarvo.STRING, quarvo.ARRAY, quarvo.OBJECT]
        assert root["e"].values() == []
        assert root["o"]["k"].values() == []

    def test_each_call_returns_a_new_list(self, root):
        first = root.keys()
        first.append("extra")
        assert "extra" not in root.keys()
        assert root.values() is not root.values()

    def test_long_keys_and_many_members(self):
        keys = [f"key{i}-" + "w" * (i % 40) for i in range(500)]
        text = "{" + ",".join(f'"{k}": {i}' for i, k in enumerate(keys)) + "}"
        root = quarvo.parse(text).root
        assert root.keys() == keys
        assert [(k, v.get_int()) for k, v in root.items()] == [(k, i) for i, k in enumerate(keys)]


class TestPointer:
    @pytest.mark.parametrize("path,expected", [
        ("/o/k", 1), ("/a/0", 10), ("/a/2/0", 2), ("/d", 1),
        ("/a/0\x00/junk", 10),  # resolved only up to the NUL
    ])
    def test_resolves(self, root, path, expected):
        assert root.pointer(path).get_int() == expected

    def test_escapes_and_empty_segment(self):
        root = quarvo.parse('{"a/b": 1, "m~n": 2, "": {"": 3}}').root
        assert root.pointer("/a~1b").get_int() == 1
        assert root.pointer("/m~0n").get_int() == 2
        assert root.pointer("//").get_int() == 3

    @pytest.mark.parametrize("key", ["o", "s", "n", "z"])
    def test_empty_path_is_a_new_value_for_the_same_node(self, root, key):
        start = root[key]
        same = start.pointer("")
        assert same is not start
        assert same.type == start.type

    def test_starts_from_any_node(self, root):
        assert root["a"].pointer("/2/0").get_int() == 2

    @pytest.mark.parametrize("path,shown", [
        ("/missing", "/missing"),
        ("o/k", "o/k"),
        ("/a/4", "/a/4"),
        ("/a/01", "/a/01"),
        ("/n/x", "/n/x"),
        ("/zz\x00/o", "/zz\x00/o"),
        (b"/\xff", "/\\xff"),
    ])
    def test_unresolvable_raises_runtime_error_with_whole_path(self, root, path, shown):
        with pytest.raises(RuntimeError) as e:
            root.pointer(path)
        assert type(e.value) is RuntimeError
        assert e.value.args == (f"json pointer '{shown}' could not be resolved",)
