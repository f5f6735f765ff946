"""The direct paths into Value, Type and Document: the operators' type slots
and the first entry of the named methods answer exactly as the registered
methods do; Values made in place behave as the binding library's own; and
reading an array by position costs constant time per element."""

import gc
import weakref

import pytest

import quarvo

TEXT = ('{"a": [10, "x", [2], {"k": 1}], "o": {"k": 1, "k": 2, "": 3}, "s": "str",'
        ' "n": 1.5, "t": true, "z": null, "e": [], "\u00e9": 4}')


def plain(v):
    """A Value as the Python object it stands for (for comparing results)."""
    t = v.type
    if t == quarvo.OBJECT:
        return [(k, plain(x)) for k, x in v.items()]
    if t == quarvo.ARRAY:
        return [plain(x) for x in v.values()]
    if t == quarvo.STRING:
        return v.get_str()
    if t == quarvo.NUMBER:
        return v.get_num()
    if t == quarvo.BOOL:
        return v.get_bool()
    return None


def outcome(call):
    """What a call gives: ("value", plain form), ("result", object) or
    ("raises", class, message)."""
    try:
        r = call()
    except Exception as e:  # noqa: BLE001 - every exception is compared
        return ("raises", type(e), str(e))
    return ("result", _plain_all(r))


def _plain_all(r):
    if isinstance(r, quarvo.Value):
        return ("value", plain(r))
    if isinstance(r, (list, tuple)):
        return type(r)(_plain_all(x) for x in r)
    return r


class Index:
    """Converts to a position only through __index__."""

    def __init__(self, i):
        self.i = i

    def __index__(self):
        return self.i


@pytest.fixture(scope="module")
def root():
    return quarvo.parse(TEXT).root


KEYS = ["a", "o", "k", "", "zz", b"a", bytearray(b"o"), "\u00e9", "\ud800", b"\xff", 0, 3, 4,
        -1, 2**64 - 1, 2**64, 1.0, True, Index(1), None, ("a",)]
NODES = ["", "/a", "/o", "/s", "/n", "/z", "/e"]


class TestSlotsAgainstRegisteredMethods:
    """Every operator through its slot against the registered method it
    stands for, which the binding library dispatches."""

    @pytest.mark.parametrize("path", NODES)
    @pytest.mark.parametrize("key", KEYS, ids=repr)
    def test_subscript(self, root, path, key):
        v = root.pointer(path)
        assert outcome(lambda: v[key]) == outcome(lambda: quarvo.Value.__getitem__(v, key))

    @pytest.mark.parametrize("path", NODES)
    @pytest.mark.parametrize("key", KEYS, ids=repr)
    def test_contains(self, root, path, key):
        v = root.pointer(path)
        assert outcome(lambda: key in v) == outcome(lambda: quarvo.Value.__contains__(v, key))

    @pytest.mark.parametrize("path", NODES)
    def test_len_truth_and_iteration(self, root, path):
        v = root.pointer(path)
        assert len(v) == quarvo.Value.__len__(v) == v.size()
        assert bool(v) == (quarvo.Value.__len__(v) > 0)
        # A for loop goes through the sequence slot; the registered method
        # with 0, 1, 2, ... is what it stands for.
        expected, i = [], 0
        while True:
            got = outcome(lambda: quarvo.Value.__getitem__(v, i))
            if got[0] == "raises":
                break
            expected.append(got[1])  # the element, as ("value", plain form)
            i += 1
        walked = outcome(lambda: [x for x in v])
        assert walked == (("result", expected) if got[1] is IndexError else got)

    @pytest.mark.parametrize("path", NODES)
    @pytest.mark.parametrize("key", KEYS, ids=repr)
    def test_named_lookups_match_the_subscript(self, root, path, key):
        v = root.pointer(path)
        registered = outcome(lambda: quarvo.Value.__getitem__(v, key))
        if registered[:2] == ("raises", TypeError):
            # The library's text names the method: compare the class only.
            registered = registered[:2]
            named = lambda call: outcome(call)[:2]  # noqa: E731
        else:
            named = outcome
        if isinstance(key, (str, bytes, bytearray)):
            assert named(lambda: v.get(key)) == registered
        elif registered[:2] != ("raises", TypeError):
            assert named(lambda: v.get_index(key)) == registered

    def test_kind_equality(self, root):
        members = list(quarvo.Type.__members__.values())
        read = [root.pointer(p).type for p in NODES]  # kinds made in place
        others = [0, 4, 5, 5.0, "x", None]
        for x in members + read:
            for y in members + read + others:
                assert (x == y) is quarvo.Type.__eq__(x, y), (x, y)
                assert (x != y) is quarvo.Type.__ne__(x, y), (x, y)
                assert (y == x) is (x == y), (x, y)
        assert [k == quarvo.OBJECT for k in read] == [True, False, True, False, False, False, False]

    @pytest.mark.parametrize("path", NODES)
    def test_type_and_is_null_attributes(self, root, path):
        v = root.pointer(path)
        assert v.type == quarvo.Value.type.fget(v)
        assert v.is_null is quarvo.Value.is_null.fget(v)
        assert getattr(v, "type") == v.type and hasattr(v, "keys")
        with pytest.raises(AttributeError):
            v.nothing


# Each named method with argument lists its direct entry handles and ones it
# passes on to the library's dispatch (wrong count, keywords, __index__).
CALLS = [(name, args, {}) for name in ["get_bool", "get_num", "get_int", "get_str", "size",
                                        "keys", "values", "items"] for args in [(), (1,)]]
CALLS += [("get", ("k",), {}), ("get", (b"a",), {}), ("get", (), {"key": "k"}), ("get", (), {}),
          ("get_index", (1,), {}), ("get_index", (Index(0),), {}), ("get_index", (-1,), {}),
          ("pointer", ("/0",), {}), ("pointer", ("",), {}), ("pointer", (5,), {}),
          ("size", (), {"x": 1})]


class TestMethodLookup:
    """A method called on a Value is found without binding it first; every
    way of reaching it must answer alike."""

    @pytest.mark.parametrize("path", NODES)
    @pytest.mark.parametrize("name,args,kwargs", CALLS, ids=repr)
    def test_every_route_to_a_method_answers_alike(self, root, path, name, args, kwargs):
        v = root.pointer(path)
        bound = getattr(v, name)  # a bound method, called later
        direct = outcome(lambda: getattr(v, name)(*args, **kwargs))
        assert outcome(lambda: bound(*args, **kwargs)) == direct
        assert outcome(lambda: getattr(quarvo.Value, name)(v, *args, **kwargs)) == direct
        assert bound.__self__ is v and bound.__func__ is getattr(quarvo.Value, name).__func__

    def test_a_method_read_from_the_class_can_be_aliased(self, root):
        # The class hands back its instance method itself, which is what
        # lets the binding library alias one method under another name.
        for name, _, _ in CALLS:
            method = getattr(quarvo.Value, name)
            assert type(method).__name__ == "instancemethod"
            assert getattr(quarvo.Value, name) is method
            assert method.__doc__.startswith(name + "(self: quarvo.Value")

    def test_the_properties_stay_read_only_properties(self, root):
        # Setting and deleting answer as the registered property itself does
        # (its text differs from one Python release to the next).
        v = root["n"]
        for name in ["type", "is_null"]:
            prop = getattr(quarvo.Value, name)
            assert isinstance(prop, property) and prop.fset is None and prop.fdel is None
            for change, direct in [(lambda: setattr(v, name, 1), lambda: prop.__set__(v, 1)),
                                   (lambda: delattr(v, name), lambda: prop.__delete__(v))]:
                got, expected = outcome(change), outcome(direct)
                assert got[:2] == ("raises", AttributeError) and got == expected
            with pytest.raises(TypeError):
                getattr(v, name)()
        assert v.type == quarvo.NUMBER and v.is_null is False


class TestValuesMadeInPlace:
    def test_every_registered_method_takes_one_as_self(self, root):
        # Arguments the direct entries leave to the library's dispatch, with
        # a Value made in place as self.
        arr, obj = root["a"], root["o"]
        assert plain(quarvo.Value.get_index(arr, Index(1))) == "x"
        assert plain(arr[Index(3)]) == [("k", 1.0)]
        assert plain(arr[True]) == "x"
        assert plain(obj.get(bytearray(b"k"))) == 1.0
        assert plain(root.pointer(bytearray(b"/a/2/0"))) == 2.0
        with pytest.raises(TypeError):
            arr.get_index(-1)
        with pytest.raises(TypeError):
            obj.get(key="k")
        with pytest.raises(TypeError):
            quarvo.Value.get_str(None)
        for name in ["get_bool", "get_num", "get_int", "get_str", "size", "keys", "values",
                     "items"]:
            method = getattr(quarvo.Value, name)
            assert outcome(lambda: method(obj)) == outcome(lambda: getattr(obj, name)())

    @pytest.mark.parametrize("make", [
        lambda d: d.root,
        lambda d: d.root["a"],
        lambda d: d.root["a"][3],
        lambda d: d.root.get("o"),
        lambda d: d.root.pointer("/a/2"),
        lambda d: d.root["a"].values()[1],
        lambda d: d.root.items()[0][1],
        lambda d: list(d.root["a"])[2],
        lambda d: next(iter(d.root["e"]), d.root),
    ])
    def test_keeps_its_document_alive_and_lets_it_go(self, make):
        doc = quarvo.parse(TEXT)
        ref = weakref.ref(doc)
        value = make(doc)
        kind = value.type
        del doc
        gc.collect()
        assert ref() is not None
        assert plain(value) is not None or value.is_null
        vref = weakref.ref(value)
        del value
        gc.collect()
        assert vref() is None and ref() is None
        assert kind == kind  # a kind outlives its Value


    def test_released_values_and_kinds_carry_nothing_into_their_next_use(self):
        # Released instances are reused: one made from the memory of another
        # must hold only its own node, its own Document and no weak reference.
        first = quarvo.parse("[" + ",".join(['"old"'] * 1000) + "]")
        first_ref = weakref.ref(first)
        olds = first.root.values()
        kinds = [v.type for v in olds]
        old_refs = [weakref.ref(v) for v in olds[:10]]
        del first, olds, kinds
        gc.collect()
        assert first_ref() is None and all(r() is None for r in old_refs)
        second = quarvo.parse("[" + ",".join(str(i) for i in range(1000)) + "]")
        news = second.root.values()
        assert [v.get_num() for v in news] == [float(i) for i in range(1000)]
        assert all(v.type == quarvo.NUMBER for v in news)
        assert all(weakref.getweakrefcount(v) == 0 for v in news)
        second_ref = weakref.ref(second)
        del second
        gc.collect()
        assert second_ref() is not None  # the new Values hold it
        del news
        gc.collect()
        assert second_ref() is None


def _array_of_objects(n):
    return "[" + ",".join('{"i":%d}' % i for i in range(n)) + "]"


class TestLinearReads:
    def test_a_for_loop_over_a_million_objects(self):
        n = 1_000_000
        arr = quarvo.parse(_array_of_objects(n)).root
        total = count = 0
        for x in arr:  # quadratic reading would not finish
            total += x["i"].get_int()
            count += 1
        assert count == n and total == n * (n - 1) // 2

    @pytest.mark.parametrize("text,kind", [
        (_array_of_objects(50_000), "objects"),
        ("[" + ",".join('[%d,"s"]' % i for i in range(50_000)) + "]", "arrays"),
        ("[" + ",".join(str(i) for i in range(50_000)) + "]", "scalars"),
    ])
    def test_every_way_of_reading_by_position_agrees(self, text, kind):
        arr = quarvo.parse(text).root
        n = len(arr)
        first = [plain(x) for x in arr.values()]
        assert [plain(x) for x in arr] == first
        assert [plain(x) for _, x in enumerate(arr)] == first
        assert [plain(x) for x in list(arr)] == first
        assert [plain(arr[i]) for i in range(n)] == first
        order = list(range(n - 1, -1, -7)) + list(range(0, n, 11))
        assert [plain(arr.get_index(i)) for i in order] == [first[i] for i in order]
        with pytest.raises(IndexError, match="^index out of range$"):
            arr[n]

    def test_nested_arrays_each_read_by_position(self):
        # Several arrays of one document indexed in turn, back and forth.
        doc = quarvo.parse("[" + ",".join(_array_of_objects(20) for _ in range(20)) + "]")
        outer = doc.root
        for _ in range(2):
            for j in range(len(outer) - 1, -1, -1):
                inner = outer[j]
                assert [inner[i]["i"].get_int() for i in range(19, -1, -1)] == list(range(19, -1, -1))
