"""Memory running out in the middle of any operation ends in MemoryError or
in the right result, never in a crash, and leaks nothing.

Each operation runs once for each allocation it makes, with exactly that
allocation failing (`_testcapi.set_nomemory(k, k + 1)`, which fails the
interpreter's allocators: its objects and their memory), until it has run
past its last allocation; the whole sweep is repeated, and the reference
counts of the objects it reads from and the interpreter's count of
allocated blocks must not grow across the repeats. Values, kinds and
Documents released earlier are kept for reuse: each operation runs with
that store emptied (every instance comes from the allocator) and filled
(none does). Every operation runs in a child interpreter, so that a crash
fails that case alone."""

import os
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("_testcapi", reason="this interpreter has no _testcapi module")

CHILD = r'''
import gc, os, sys, tempfile, _testcapi
import quarvo

SMALL = '{"a": [1, 2.5, "x", true, null, {"k": "v"}], "caf\u00e9": {"k": "v\u00e9"}, "n": null}'
LARGE = "[" + ",".join('{"id": %d, "name": "n\u00e9%d", "tags": ["a", "b"]}' % (i, i)
                       for i in range(20000)) + "]"
PATH = os.path.join(tempfile.mkdtemp(), "doc.json")
with open(PATH, "w", encoding="utf-8") as f:
    f.write(SMALL)
DOC = quarvo.parse(SMALL)
ROOT = DOC.root
ARR = ROOT["a"]
OBJ = ROOT["caf\u00e9"]
MANY = quarvo.parse("[" + ",".join(["0"] * 1100) + "]").root

# Each operation: a function that prepares its argument (outside the failing
# window: a new input object each time, so that nothing is cached in it),
# and the operation on that argument.
OPERATIONS = {
    "parse str": (lambda: SMALL + " ", quarvo.parse),
    "parse bytes": (lambda: (SMALL + " ").encode(), quarvo.parse),
    "parse bytearray": (lambda: bytearray(SMALL.encode()), quarvo.parse),
    "parse large str": (lambda: LARGE + " ", quarvo.parse),
    "parse large bytes": (lambda: (LARGE + " ").encode(), quarvo.parse),
    "parse invalid": (lambda: SMALL[:-1], quarvo.parse),
    "read_file": (lambda: PATH, quarvo.read_file),
    "root": (lambda: DOC, lambda d: d.root),
    "v[k]": (lambda: "".join(["caf", "\u00e9"]), lambda k: ROOT[k]),
    "v[missing]": (lambda: "".join(["missing", "\u00e9"]), lambda k: ROOT[k]),
    "v.get(k)": (lambda: "a", lambda k: ROOT.get(k)),
    "v[i]": (lambda: 5, lambda i: ARR[i]),
    "for": (lambda: ARR, lambda a: [x for x in a]),
    "values()": (lambda: ARR, lambda a: a.values()),
    "items()": (lambda: ROOT, lambda o: o.items()),
    "keys()": (lambda: ROOT, lambda o: o.keys()),
    "pointer()": (lambda: "/caf\u00e9/k", lambda p: ROOT.pointer(p)),
    "type": (lambda: OBJ, lambda v: v.type),
    "get_str()": (lambda: OBJ["k"], lambda v: v.get_str()),
}


def plain(r, depth=3):
    """What r says, as plain Python objects, to compare results with."""
    if isinstance(r, quarvo.Document):
        root = plain(r.root, depth) if r.is_valid else None
        return ("Document", r.is_valid, r.error, r.error_offset, root)
    if isinstance(r, quarvo.Value):
        kind = r.type
        if kind == quarvo.ARRAY:
            return [len(r)] + [plain(x, depth - 1) for x in r.values()[:3]] if depth else len(r)
        if kind == quarvo.OBJECT:
            return dict((k, plain(x, depth - 1)) for k, x in r.items()) if depth else len(r)
        if kind == quarvo.STRING:
            return r.get_str()
        if kind == quarvo.NUMBER:
            return r.get_num()
        return r.get_bool() if kind == quarvo.BOOL else None
    if isinstance(r, quarvo.Type):
        return ("Type", int(r))
    if isinstance(r, (list, tuple)):
        return (type(r).__name__, [plain(x, depth) for x in r])
    if isinstance(r, BaseException):
        return (type(r).__name__, str(r))
    return r


def attempt(prepare, operation, k):
    """The operation with its allocation number k failing (none for k < 0):
    its result, or the exception it raised."""
    argument = prepare()
    if k >= 0:
        _testcapi.set_nomemory(k, k + 1)
    try:
        result = operation(argument)
    except Exception as e:
        # The interpreter raises one preallocated MemoryError when it cannot
        # make a new one, and every raise adds to that object's traceback:
        # dropped here, or the frames it holds would look like a leak.
        result = e.with_traceback(None)
        result.__context__ = None
    finally:
        _testcapi.remove_mem_hooks()
    return result


def raise_key_error(key):
    raise KeyError(f"key '{key}' not found")


# Under a failed allocation, CPython 3.11 to 3.13 can lose the exception it
# is raising and report SystemError "error return without exception set"
# instead, even for `raise KeyError(...)` in plain Python. Where this
# interpreter does so, an operation whose right outcome is an exception may
# end in that SystemError as well.
LOST = ("SystemError", "error return without exception set")
INTERPRETER_LOSES_EXCEPTIONS = any(
    plain(attempt(lambda: "".join(["missing", "\u00e9"]), raise_key_error, k)) == LOST
    for k in range(40))


def store(pool):
    """Empty or fill the store of released instances. Emptied, it stays
    empty while the returned objects live."""
    values = MANY.values()
    kinds = [v.type for v in values]
    documents = [quarvo.parse(b"0") for _ in range(1100)]
    if pool == "empty":
        return values, kinds, documents
    return None


def sweep(name, pool):
    """Every allocation of the operation failed in turn: how many runs
    raised MemoryError. Stops after 40 runs in a row that gave the right
    result (the failure then fell after the operation's last allocation)."""
    prepare, operation = OPERATIONS[name]
    expected_outcome = attempt(prepare, operation, -1)
    expected = plain(expected_outcome)
    assert not isinstance(expected_outcome, MemoryError), expected
    memory_errors, in_a_row, k = 0, 0, 0
    while in_a_row < 40:
        held = store(pool)
        result = attempt(prepare, operation, k)
        del held
        got = plain(result)
        if isinstance(result, MemoryError):
            memory_errors, in_a_row = memory_errors + 1, 0
        elif got == LOST and INTERPRETER_LOSES_EXCEPTIONS and isinstance(expected_outcome, Exception):
            in_a_row = 0
        else:
            assert got == expected, f"{name}, allocation {k} failing: {got!r} instead of {expected!r}"
            in_a_row += 1
        del result
        k += 1
    return memory_errors


def counts():
    gc.collect()
    refs = [sys.getrefcount(o) for o in (DOC, ROOT, ARR, OBJ, MANY)]
    with open("/proc/self/statm") as f:
        rss = int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    return refs, sys.getallocatedblocks(), rss
'''

DRIVER = '''
memory_errors = sweep(NAME, POOL)  # the first one fills every cache on the way
refs, blocks, rss = counts()
for _ in range(5):
    sweep(NAME, POOL)
refs_after, blocks_after, rss_after = counts()
assert refs_after == refs, ("reference counts", refs, refs_after)
assert blocks_after - blocks < 20, ("allocated blocks", blocks, blocks_after)
# The C library's heap does not always hand freed memory back at once: a
# margin, well below what leaking one large document per sweep would add.
assert rss_after - rss < 8 << 20, ("resident memory", rss, rss_after)
print(memory_errors)
'''

OPERATION_NAMES = [
    "parse str", "parse bytes", "parse bytearray", "parse large str", "parse large bytes",
    "parse invalid", "read_file", "root", "v[k]", "v[missing]", "v.get(k)", "v[i]", "for",
    "values()", "items()", "keys()", "pointer()", "type", "get_str()",
]


@pytest.mark.parametrize("pool", ["empty", "full"])
@pytest.mark.parametrize("name", OPERATION_NAMES)
def test_every_allocation_failing_in_turn(name, pool):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    code = CHILD + f"NAME = {name!r}\nPOOL = {pool!r}\n" + textwrap.dedent(DRIVER)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                            timeout=300)
    assert result.returncode == 0, (
        f"status {result.returncode}: {result.stderr.strip()[-1500:]}")
    # The sweep reached the operation's allocations: with an empty store
    # every operation makes at least one object, and so fails at least once.
    if pool == "empty":
        assert int(result.stdout) > 0
