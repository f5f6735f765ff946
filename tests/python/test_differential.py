"""quarvo against the standard library's json on random documents.

Documents are generated from a fixed seed (nesting, every escape form,
surrogate pairs, raw non-ASCII, escaped control characters, duplicate keys,
numbers of every shape: exponents, negative zero, long digit strings,
subnormals, exact halfway points between doubles) and read by both parsers.
The trees must be equal, floats bit for bit. Random byte mutations of those
documents must never crash quarvo; when quarvo accepts one, the standard
library must read the same tree, and when only the standard library accepts
one, a known difference must explain it (NaN and Infinity literals, escapes
that leave a lone surrogate: the standard library is lax about both).

QUARVO_DIFF_ROUNDS scales the run (default 200 documents); QUARVO_DIFF_SEED
picks another seed.
"""

import json
import math
import os
import random
import struct
from decimal import Decimal, localcontext

import pytest

import quarvo

ROUNDS = int(os.environ.get("QUARVO_DIFF_ROUNDS", "200"))
SEED = int(os.environ.get("QUARVO_DIFF_SEED", "20240611"))


# ---------------------------------------------------------------- canonical trees
#
# Both readings become the same tagged form, so that == compares kinds
# exactly (an empty array is not an empty object, 1 is not True) and
# numbers by their bits (-0.0 is not 0.0).

def bits(f):
    return struct.unpack("<Q", struct.pack("<d", f))[0]


def from_quarvo(v):
    """The tagged tree of a Value, keys and duplicates in text order."""
    t = v.type
    if t == quarvo.NULL:
        return ("z",)
    if t == quarvo.BOOL:
        return ("b", v.get_bool())
    if t == quarvo.NUMBER:
        return ("n", bits(v.get_num()))
    if t == quarvo.STRING:
        return ("s", v.get_str())
    if t == quarvo.ARRAY:
        return ("a", tuple(from_quarvo(x) for x in v.values()))
    assert t == quarvo.OBJECT, t
    return ("o", tuple((k, from_quarvo(x)) for k, x in v.items()))


class StdlibReading:
    """json.loads with hooks that keep duplicate keys and number texts, and
    that note what only the standard library accepts."""

    def __init__(self):
        self.constants = False  # NaN, Infinity or -Infinity met
        self.surrogates = False  # a lone surrogate in some string

    def _str(self, s):
        if any(0xD800 <= ord(c) <= 0xDFFF for c in s):
            self.surrogates = True
        return s

    def _canon(self, x):
        if x is None:
            return ("z",)
        if x is True or x is False:
            return ("b", x)
        if isinstance(x, str):
            return ("s", self._str(x))
        if isinstance(x, list):
            return ("a", tuple(self._canon(e) for e in x))
        return x  # already tagged: a number or an object

    def _object(self, pairs):
        return ("o", tuple((self._str(k), self._canon(v)) for k, v in pairs))

    def _constant(self, name):
        self.constants = True
        return ("n", bits(float(name)))

    def read(self, data):
        """The tagged tree, or None when the standard library rejects data."""
        try:
            text = data.decode("utf-8") if isinstance(data, (bytes, bytearray)) else data
            return self._canon(json.loads(
                text,
                object_pairs_hook=self._object,
                # float() of the text is the correctly rounded double, also
                # for integers (with the sign of -0) and out-of-range values.
                parse_float=lambda t: ("n", bits(float(t))),
                parse_int=lambda t: ("n", bits(float(t))),
                parse_constant=self._constant))
        except (UnicodeDecodeError, ValueError, RecursionError):
            return None


def first_difference(a, b, path=""):
    """Where two tagged trees first differ, for a readable failure."""
    if a[0] != b[0] or a[0] in "zbns":
        return f"{path or '/'}: quarvo {a!r} stdlib {b!r}" if a != b else None
    if len(a[1]) != len(b[1]):
        return f"{path or '/'}: quarvo has {len(a[1])} children, stdlib {len(b[1])}"
    for i, (x, y) in enumerate(zip(a[1], b[1])):
        if a[0] == "o":
            if x[0] != y[0]:
                return f"{path}/{i}: key {x[0]!r} vs {y[0]!r}"
            d = first_difference(x[1], y[1], f"{path}/{x[0]}")
        else:
            d = first_difference(x, y, f"{path}/{i}")
        if d:
            return d
    return None


# ---------------------------------------------------------------- generator

WS = ["", "", "", " ", "\n", "\t", "\r\n", "  \n  "]
SHORT_ESCAPES = {'"': '\\"', "\\": "\\\\", "/": "\\/", "\b": "\\b", "\f": "\\f",
                 "\n": "\\n", "\r": "\\r", "\t": "\\t"}
RAW_NON_ASCII = ["\u00e9", "\u00ff", "\u0100", "\u07ff", "\u0800", "\u20ac", "\u2028", "\ufeff",
                 "\uffff", "\U00010000", "\U0001f600", "\U0010ffff", "\u65e5\u672c"]
KEY_POOL = ["a", "b", "id", "", "k", "a/b", "~1", "\u00e9", "key with space", "\\", "0"]


class Generator:
    def __init__(self, rng):
        self.r = rng

    def ws(self):
        return self.r.choice(WS)

    # Strings: each character written raw or as one of its escapes.
    def char(self, c):
        r = self.r
        cp = ord(c)
        if c in SHORT_ESCAPES and (cp < 0x20 or c in '"\\' or r.random() < 0.5):
            return SHORT_ESCAPES[c] if r.random() < 0.7 or c == "/" else f"\\u{cp:04x}"
        if cp < 0x20:
            return r.choice([f"\\u{cp:04x}", f"\\u{cp:04X}"])
        if r.random() < 0.15:
            if cp >= 0x10000:  # as a surrogate pair
                hi, lo = 0xD800 + ((cp - 0x10000) >> 10), 0xDC00 + ((cp - 0x10000) & 0x3FF)
                return f"\\u{hi:04x}\\u{lo:04x}" if r.random() < 0.5 else f"\\u{hi:04X}\\u{lo:04X}"
            return r.choice([f"\\u{cp:04x}", f"\\u{cp:04X}"])
        return c

    def text(self):
        r = self.r
        shape = r.random()
        if shape < 0.2:
            n = r.randrange(0, 4)
        elif shape < 0.9:
            n = r.randrange(4, 24)
        else:
            n = r.randrange(60, 300)  # past the block-at-a-time scans
        out = []
        for _ in range(n):
            k = r.random()
            if k < 0.6:
                out.append(chr(r.randrange(0x20, 0x7F)))
            elif k < 0.7:
                out.append(chr(r.randrange(0, 0x20)))
            elif k < 0.8:
                out.append(r.choice(list(SHORT_ESCAPES)))
            elif k < 0.9:
                out.append(r.choice(RAW_NON_ASCII))
            else:
                cp = r.randrange(0x80, 0x110000)
                if not 0xD800 <= cp <= 0xDFFF:
                    out.append(chr(cp))
        return "".join(out)

    def string(self, s=None):
        s = self.text() if s is None else s
        return '"' + "".join(self.char(c) for c in s) + '"'

    # Numbers, as text, in every shape the grammar allows.
    def digits(self, n, lead_nonzero=True):
        r = self.r
        d = "".join(r.choice("0123456789") for _ in range(n))
        if lead_nonzero and n:
            d = r.choice("123456789") + d[1:]
        return d

    def exponent(self):
        r = self.r
        e = r.choice("eE") + r.choice(["", "+", "-"])
        k = r.random()
        if k < 0.7:
            return e + str(r.randrange(0, 30))
        if k < 0.85:
            return e + "0" * r.randrange(1, 4) + str(r.randrange(0, 400))
        return e + str(r.choice([308, 309, 310, 323, 324, 325, 330, 340, 342, 343, 348, 349, 400,
                                 999, 99999, 10**12, 10**25]))

    def number(self):
        r = self.r
        k = r.randrange(12)
        sign = "-" if r.random() < 0.4 else ""
        if k == 0:
            return r.choice(["0", "-0", "0.0", "-0.0", "-0e5", "0e-400", "-0.000e+12"])
        if k == 1:  # integers of every width
            return sign + self.digits(r.choice([1, 2, 5, 15, 16, 17, 18, 19, 20, 21, 25]))
        if k == 2:  # long digit strings
            return sign + self.digits(r.randrange(22, 800))
        if k == 3:  # near the 53- and 64-bit edges
            base = r.choice([2**53, 2**54, 2**63, 2**64, 10**19, 10**22, 10**23])
            return sign + str(base + r.randrange(-3, 4))
        if k == 4:  # fractions, with and without an exponent
            ip = "0" if r.random() < 0.3 else self.digits(r.randrange(1, 10))
            num = sign + ip + "." + self.digits(r.randrange(1, 25), lead_nonzero=False)
            return num + (self.exponent() if r.random() < 0.5 else "")
        if k == 5:  # integer with an exponent
            return sign + self.digits(r.randrange(1, 20)) + self.exponent()
        if k == 6:  # the shortest text of a random double, any magnitude
            f = self.random_double()
            return repr(f).replace("inf", "1e999")
        if k == 7:  # a random double written with extra digits
            f = self.random_double()
            return r.choice(["%.17g", "%.20e", "%.25g", "%.30e"]) % f
        if k == 8:  # subnormals and the underflow edge
            return sign + r.choice([
                f"{r.randrange(1, 10**r.randrange(1, 18))}e-{r.randrange(308, 345)}",
                f"4.9e-324", f"2.4703282292062327e-324", f"2.4703282292062328e-324",
                f"2.2250738585072011e-308", f"2.2250738585072014e-308",
                "0." + "0" * r.randrange(300, 330) + self.digits(r.randrange(1, 20)),
            ])
        if k == 9:  # the overflow edge
            return sign + r.choice(["1.7976931348623157e308", "1.7976931348623158e308",
                                    "1.7976931348623159e308", "1.8e308", "1e309",
                                    "179769313486231580793728971405301e276"])
        if k == 10:  # exact halfway points between neighbouring doubles, and just off them
            return sign + self.halfway()
        # many leading zeros in the fraction, and a far exponent to undo them
        zeros = r.randrange(20, 400)
        return sign + "0." + "0" * zeros + self.digits(r.randrange(1, 22)) + f"e{zeros + r.randrange(-5, 6)}"

    def random_double(self):
        while True:
            f = struct.unpack("<d", struct.pack("<Q", self.r.getrandbits(64)))[0]
            if math.isfinite(f):
                return abs(f)

    def halfway(self):
        r = self.r
        f = self.random_double() if r.random() < 0.5 else float(r.randrange(1, 2**60)) * 10.0 ** r.randrange(-30, 30)
        g = math.nextafter(f, math.inf)
        if not math.isfinite(g):
            return "1e999"
        with localcontext() as ctx:
            ctx.prec = 2000
            mid = (Decimal(f) + Decimal(g)) / 2
            nudge = r.choice([0, 0, 1, -1])
            if nudge:
                mid += nudge * (Decimal(g) - Decimal(f)) / Decimal(10**r.randrange(3, 40))
            return format(mid, "E" if r.random() < 0.5 else "f")

    # Values and documents.
    def value(self, depth):
        r = self.r
        k = r.random()
        if depth >= 6 or k < 0.45:
            s = r.random()
            if s < 0.4:
                return self.number()
            if s < 0.8:
                return self.string()
            return r.choice(["true", "false", "null"])
        n = r.randrange(0, 8)
        if k < 0.72:
            items = [self.ws() + self.value(depth + 1) + self.ws() for _ in range(n)]
            return "[" + ",".join(items) + "]" if items else "[" + self.ws() + "]"
        members = []
        for _ in range(n):
            key = r.choice(KEY_POOL) if r.random() < 0.5 else self.text()
            members.append(self.ws() + self.string(key) + self.ws() + ":" + self.ws()
                           + self.value(depth + 1) + self.ws())
        return "{" + ",".join(members) + "}" if members else "{" + self.ws() + "}"

    def document(self, depth=0):
        """A whole text; a higher starting depth gives a smaller tree."""
        return self.ws() + self.value(depth) + self.ws()


def mutate(rng, data):
    """One to four random edits: a changed byte, an inserted byte, a removed byte."""
    b = bytearray(data)
    interesting = b'{}[],:"\\/0123456789-+.eEtfnu \t\r\n\x00\x01\x1f\x7f\x80\xbf\xc0\xc3\xed\xef\xf0\xf4\xf5\xff'
    for _ in range(rng.randrange(1, 5)):
        op = rng.randrange(4)
        pos = rng.randrange(len(b) + (op == 1)) if b else 0
        if op == 0 and b:
            b[pos] = rng.choice(interesting)
        elif op == 1:
            b.insert(pos, rng.choice(interesting))
        elif op == 2 and b:
            del b[pos]
        elif b:
            b[pos] ^= 1 << rng.randrange(8)
    return bytes(b)


# ---------------------------------------------------------------- tests

def read_both(data):
    doc = quarvo.parse(data)
    std = StdlibReading()
    return doc, std, std.read(data)


def test_generated_documents_read_alike():
    rng = random.Random(SEED)
    gen = Generator(rng)
    for round_ in range(ROUNDS):
        text = gen.document()
        data = text.encode("utf-8")
        doc, std, expected = read_both(data)
        assert expected is not None and not std.constants and not std.surrogates, \
            f"round {round_}: the generator wrote something outside the shared grammar: {text[:200]!r}"
        assert doc.is_valid, f"round {round_}: rejected, {doc.error} at {doc.error_offset}: {data[:300]!r}"
        got = from_quarvo(doc.root)
        assert got == expected, f"round {round_}: {first_difference(got, expected)} in {data[:300]!r}"
        # The str form of the same text parses to the same tree.
        assert from_quarvo(quarvo.parse(text).root) == got


def test_a_document_past_a_mebibyte_reads_alike():
    # Large inputs are parsed with the builder following the scan in steps;
    # the tree and the verdicts must not show it.
    rng = random.Random(SEED + 3)
    gen = Generator(rng)
    parts, size = [], 0
    while size < (1 << 20) + 50000:
        parts.append(gen.document(depth=1))
        size += len(parts[-1].encode()) + 1
    text = "[" + ",".join(parts) + "]"
    data = text.encode("utf-8")
    doc, std, expected = read_both(data)
    assert doc.is_valid, f"rejected, {doc.error} at {doc.error_offset}"
    got = from_quarvo(doc.root)
    assert got == expected, first_difference(got, expected)
    assert from_quarvo(quarvo.parse(text).root) == got
    # Edits near the end, after a megabyte of steps: the verdict agrees
    # with the standard library's wherever either accepts.
    for _ in range(8):
        cut = len(data) - rng.randrange(1, 4000)
        edited = data[:cut] + mutate(rng, data[cut:])
        doc, std, expected = read_both(edited)
        if doc.is_valid:
            assert from_quarvo(doc.root) == expected
        else:
            assert 0 <= doc.error_offset <= len(edited)
            assert expected is None or std.constants or std.surrogates, (doc.error, doc.error_offset)


def test_numbers_convert_bit_for_bit():
    rng = random.Random(SEED + 1)
    gen = Generator(rng)
    for round_ in range(ROUNDS):
        numbers = [gen.number() for _ in range(50)]
        data = ("[" + ",".join(numbers) + "]").encode()
        doc = quarvo.parse(data)
        assert doc.is_valid, f"rejected {doc.error} at {doc.error_offset}: {data[doc.error_offset:][:80]!r}"
        for text, value in zip(numbers, doc.root.values()):
            got, want = value.get_num(), float(text)
            assert bits(got) == bits(want), f"{text}: quarvo {got!r} ({bits(got):#x}), correctly rounded {want!r} ({bits(want):#x})"


def test_mutations_never_crash_and_agree_when_accepted():
    rng = random.Random(SEED + 2)
    gen = Generator(rng)
    # Small documents, so that a few edits often leave one valid.
    seeds = [gen.document(depth=4).encode() for _ in range(max(1, ROUNDS // 4))]
    accepted = only_stdlib = 0
    for round_ in range(ROUNDS * 10):
        data = mutate(rng, rng.choice(seeds))
        doc, std, expected = read_both(data)
        if doc.is_valid:
            accepted += 1
            got = from_quarvo(doc.root)
            assert expected is not None, f"only quarvo accepts {data!r}"
            assert got == expected, f"{first_difference(got, expected)} in {data!r}"
            continue
        assert 0 <= doc.error_offset <= len(data)
        assert doc.error not in ("success", "unknown error")
        if expected is not None:
            only_stdlib += 1
            assert std.constants or std.surrogates, \
                f"only the stdlib accepts {data!r}; quarvo: {doc.error} at {doc.error_offset}"
    # Mutations must leave a share of documents valid, or the agreement
    # check above would have checked nothing.
    assert accepted > 0


@pytest.mark.parametrize("text,error", [
    ("NaN", "invalid json number format"),
    ("[Infinity]", "invalid json number format"),
    ('{"a": -Infinity}', "invalid json number format"),
    ('"\\ud800"', "invalid escape sequence inside string"),
    ('"\\udc00"', "invalid escape sequence inside string"),
    ('["\\ud83d\\u0041"]', "invalid escape sequence inside string"),
    ('{"\\ude00x": 1}', "invalid escape sequence inside string"),
])
def test_known_differences_are_the_only_stdlib_leniencies(text, error):
    doc, std, expected = read_both(text.encode())
    assert expected is not None and (std.constants or std.surrogates)
    assert not doc.is_valid and doc.error == error
