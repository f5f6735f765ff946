"""What reading parsed values costs from Python: quarvo's Values against
pysimdjson's proxies (and against the libraries that build Python objects).

Two tables, each measured in one process in the manner of bench.py (whose
helpers it uses): every case runs once per round, the order rotating from
round to round, the collector off while a sample is timed, and the figure
kept is the median over the rounds.

1. The walk: parse a corpus document and read every value in it, turning
   it into dicts, lists and scalars through each library's own interface;
   beside it orjson.loads and json.loads, which hand back the same thing.
2. Single operations, in ns each: member and element access, len, in,
   keys/values/items, JSON Pointer, scalar reads, and the fixed cost of a
   parse, on small documents parsed once. A sample is a timeit loop of many
   calls of one statement (so the figure includes timeit's own loop, a few
   ns, on both sides alike). Where the project holds a ratio to pysimdjson,
   the last column says whether this run meets it; nothing fails on it.

    python bench/bench_access.py [--data-dir DIR] [--budget SECONDS]
                                 [--markdown FILE]

Corpus files are read from DIR/corpus (DIR: --data-dir, else
$QUARVO_DATA_DIR, else ../shared/data). A missing file or library is
skipped, saying why. --markdown appends the tables to FILE.
"""

from __future__ import annotations

import argparse
import importlib.metadata
import json
import os
import random
import sys
import timeit
from dataclasses import dataclass
from typing import Any, Callable

from bench import CORPUS, Case, default_data_dir, fmt, optional, quarvo_to_python, run_cases

# Ratios, quarvo over pysimdjson, the project holds for like-for-like reads
# and for the fixed cost of a parse.
TARGET_ACCESS = 2.0
TARGET_PARSE = 1.5

DASH = "—"


# ---------------------------------------------------------------- table 1: the walk

def count_values(v: Any) -> int:
    """Every value of the document, containers and the root included."""
    n, stack = 0, [v]
    while stack:
        x = stack.pop()
        n += 1
        if isinstance(x, dict):
            stack.extend(x.values())
        elif isinstance(x, list):
            stack.extend(x)
    return n


def simdjson_walkers(sj: Any) -> tuple[Callable[[Any], Any], Callable[[Any], Any]]:
    """Two walks over pysimdjson proxies: objects through items(), the way
    quarvo's walk goes, and objects key by key through obj[k]. Arrays are
    iterated in both. Every proxy is a local of the walk, so none outlives
    it and the parser can parse again."""
    Object, Array = sj.Object, sj.Array

    def by_items(x: Any) -> Any:
        if isinstance(x, Object):
            return {k: by_items(v) for k, v in x.items()}
        if isinstance(x, Array):
            return [by_items(e) for e in x]
        return x

    def by_key(x: Any) -> Any:
        if isinstance(x, Object):
            return {k: by_key(x[k]) for k in x}
        if isinstance(x, Array):
            return [by_key(e) for e in x]
        return x

    return by_items, by_key


WALK_COLUMNS = ["quarvo walk", "pysimdjson walk", "pysimdjson key walk", "pysimdjson as_dict",
                "orjson", "json"]


def walk_cases(data: bytes, libs: dict[str, Any]) -> list[Case]:
    quarvo, sj, orjson = libs["quarvo"], libs["simdjson"], libs["orjson"]
    convert = quarvo_to_python(quarvo)

    def quarvo_walk() -> Any:
        doc = quarvo.parse(data)
        return convert(doc.root)

    cases = [Case("quarvo walk", quarvo_walk)]
    if sj is not None:
        parser = sj.Parser()
        by_items, by_key = simdjson_walkers(sj)
        whole = "as_dict" if isinstance(parser.parse(data), sj.Object) else "as_list"
        cases += [
            Case("pysimdjson walk", lambda: by_items(parser.parse(data))),
            Case("pysimdjson key walk", lambda: by_key(parser.parse(data))),
            Case("pysimdjson as_dict", lambda: getattr(parser.parse(data), whole)()),
        ]
    if orjson is not None:
        cases.append(Case("orjson", lambda: orjson.loads(data)))
    cases.append(Case("json", lambda: json.loads(data)))
    return cases


def walk_table(docs: list[tuple[str, str]], libs: dict[str, Any], budget: float,
               min_rounds: int, max_rounds: int, sample: float) -> list[str]:
    rows = []
    for name, path in docs:
        with open(path, "rb") as f:
            data = f.read()
        expected = json.loads(data)
        # quarvo reads every number as a float: its walk is held to that.
        as_floats = json.loads(data, parse_int=float)
        cases = walk_cases(data, libs)
        # Each walk must give back the document itself, or it is not reading it all.
        for c in cases:
            if c.fn() != (as_floats if c.name == "quarvo walk" else expected):
                print(f"warning: {name}: {c.name} does not give back the document", file=sys.stderr)
        rounds = run_cases(cases, budget, min_rounds, max_rounds, sample)
        ms = {c.name: c.median() * 1e3 for c in cases}

        def ratio(a: str, b: str) -> float | None:
            return ms[a] / ms[b] if a in ms and b in ms else None

        rows.append(f"| {name} | {count_values(expected)} | " +
                    " | ".join(fmt(ms.get(c), ".2f") for c in WALK_COLUMNS) + " | " +
                    fmt(ratio("quarvo walk", "pysimdjson walk"), ".2f") + " | " +
                    fmt(ratio("quarvo walk", "orjson"), ".2f") + " |")
        print(f"  {name}: {rounds} rounds", flush=True)
        del cases, expected, as_floats, data
    return ["Parse and read every value, ms (median per call):", "",
            "| document | values | " + " | ".join(c + " ms" for c in WALK_COLUMNS) +
            " | quarvo/pysimdjson walk | quarvo/orjson |",
            "|---|---:|" + "---:|" * (len(WALK_COLUMNS) + 2), *rows, "",
            "pysimdjson walk goes through Object.items(), which hands back its members already "
            "turned into dicts and lists (no proxies below an object); pysimdjson key walk reads "
            "each member as obj[k], a proxy at every level, like quarvo's walk."]


# ---------------------------------------------------------------- table 2: single operations

MAIN_DOC = {
    "a": [{"x": i, "y": f"s{i}"} for i in range(5)],
    "b": "hello, world",
    "n": 3.25,
    "c": {"d": [1, 2], "e": {"f": 3}, "g": [4]},
    "s": {"p": 1, "q": "two", "r": True},
}
BIG_ARRAY = [{"id": i, "ok": i % 2 == 0} for i in range(1000)]
OBJ_60 = {"id": 12345, "name": "widget", "price": 9.99, "tags": ["a", "b"]}
OBJ_200 = {"id": 987654, "name": "a somewhat longer product name", "price": 1234.5,
           "stock": {"warehouse": 17, "store": 3, "online": 250}, "tags": ["red", "green", "blue"],
           "active": True, "note": None, "ratio": 0.125, "sku": "QX-20931"}
RECORDS = 100_000


def compact(v: Any) -> bytes:
    return json.dumps(v, separators=(",", ":")).encode()


def make_records(n: int, seed: int = 7) -> list[bytes]:
    """n records of about 60 to 200 bytes, the same every run."""
    rng = random.Random(seed)
    words = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"]
    out = []
    for i in range(n):
        rec: dict[str, Any] = {"id": i, "kind": rng.choice(["order", "refund", "quote"]),
                               "name": " ".join(rng.choices(words, k=rng.randint(2, 4))),
                               "score": round(rng.uniform(0, 1000), 3), "ok": rng.random() < 0.5}
        if rng.random() < 0.7:
            rec["tags"] = rng.sample(words, rng.randint(1, 5))
        if rng.random() < 0.5:
            rec["pos"] = {"lat": round(rng.uniform(-90, 90), 5), "lon": round(rng.uniform(-180, 180), 5)}
        out.append(compact(rec))
    return out


@dataclass
class Op:
    what: str
    quarvo: str
    peer: str | None = None      # pysimdjson's statement, None when it has no equivalent
    per: int = 1                 # operations one run of the statement makes
    target: float | None = None  # ratio held, quarvo over pysimdjson

    @property
    def label(self) -> str:
        """What the row measures; a one-line statement is shown as code."""
        if "\n" in self.quarvo:
            return self.what
        code = f"`{self.quarvo}`" + (f" / `{self.peer}`" if self.peer else "")
        return f"{self.what}: {code}" if self.what else code


def operations(sizes: dict[str, int]) -> list[Op]:
    A, P = TARGET_ACCESS, TARGET_PARSE
    loop = "for x in {}:\n    pass"
    return [
        Op("member that is an array", 'root["a"]', 'sroot["a"]', target=A),
        Op("element that is an object", "arr[3]", "sarr[3]", target=A),
        Op("", "len(arr)", "len(sarr)", target=A),
        Op("present", '"d" in obj', '"d" in sobj', target=A),
        Op("absent", '"zz" in obj', '"zz" in sobj', target=A),
        Op("3 members ¹", "obj.keys()", "sobj.keys()"),
        Op("3 container members ²", "obj.values()", "list(sobj.values())"),
        Op("3 container members ²", "obj.items()", "list(sobj.items())", target=A),
        Op("3 container members, pysimdjson proxies by key ³", "obj.items()",
           "[(k, sobj[k]) for k in sobj]", target=A),
        Op("3 scalar members", "scal.items()", "list(sscal.items())"),
        Op("", 'root.pointer("/a/3/x")', 'sroot.at_pointer("/a/3/x")', target=A),
        Op("string", 'root["b"].get_str()', 'sroot["b"]'),
        Op("number", 'root["n"].get_num()', 'sroot["n"]'),
        Op("", "v.type"),
        Op("", "v.type == quarvo.NUMBER"),
        Op("", "d.root"),
        Op("parse 1 byte", "quarvo.parse(one)", "p.parse(one)", target=P),
        Op(f"parse {sizes['small']} bytes", "quarvo.parse(small)", "p.parse(small)", target=P),
        Op(f"parse {sizes['medium']} bytes", "quarvo.parse(medium)", "p.parse(medium)", target=P),
        Op(f"{RECORDS} records of {sizes['rec_min']}-{sizes['rec_max']} bytes, each parsed and its "
           'id read (`quarvo.parse(r).root["id"].get_num()` / `p.parse(r)["id"]`); per record',
           'for r in records:\n    quarvo.parse(r).root["id"].get_num()',
           'for r in records:\n    p.parse(r)["id"]', per=RECORDS, target=P),
        Op(f"`for x in arr` / `for x in sarr`, {len(BIG_ARRAY)} objects; per element",
           loop.format("big"), loop.format("sbig"), per=len(BIG_ARRAY)),
        Op(f"`for x in arr.values()`, {len(BIG_ARRAY)} objects; per element",
           loop.format("big.values()"), per=len(BIG_ARRAY)),
    ]


OPS_NOTES = [
    "¹ pysimdjson's keys() returns a generator without reading a key; quarvo's returns "
    "the list of keys.",
    "² pysimdjson's values() and items() return generators, measured here drained by list(); "
    "they hand back members turned into dicts and lists, not proxies. quarvo's return lists "
    "of Values.",
    "³ The same quarvo call against pysimdjson making a proxy per member.",
]


def namespace(libs: dict[str, Any], records: list[bytes]) -> dict[str, Any]:
    """The names the statements use: the documents parsed once, and for
    pysimdjson one parser per document kept alive (a parser holds one) and
    one more for the parse rows, whose results are dropped at once."""
    quarvo, sj = libs["quarvo"], libs["simdjson"]
    d = quarvo.parse(compact(MAIN_DOC))
    root = d.root
    ns: dict[str, Any] = {
        "quarvo": quarvo, "d": d, "root": root, "arr": root["a"], "obj": root["c"],
        "scal": root["s"], "v": root["n"], "big": quarvo.parse(compact(BIG_ARRAY)).root,
        "one": b"1", "small": compact(OBJ_60), "medium": compact(OBJ_200), "records": records,
    }
    if sj is not None:
        sroot = sj.Parser().parse(compact(MAIN_DOC))
        ns.update(sroot=sroot, sarr=sroot["a"], sobj=sroot["c"], sscal=sroot["s"],
                  sbig=sj.Parser().parse(compact(BIG_ARRAY)), p=sj.Parser())
    return ns


def plain(x: Any, libs: dict[str, Any]) -> Any:
    """A value in Python's own types, to compare what both sides read."""
    quarvo, sj = libs["quarvo"], libs["simdjson"]
    if isinstance(x, quarvo.Document):
        x = x.root
    if isinstance(x, quarvo.Value):
        return quarvo_to_python(quarvo)(x)
    if sj is not None and isinstance(x, sj.Object):
        return x.as_dict()
    if sj is not None and isinstance(x, sj.Array):
        return x.as_list()
    if isinstance(x, (list, tuple)) or hasattr(x, "__next__"):
        return [plain(e, libs) for e in x]
    return x


def check_ops(ops: list[Op], ns: dict[str, Any], libs: dict[str, Any]) -> None:
    """Both sides of every expression row must read the same value; a row
    that does not is reported, and still timed."""
    if libs["simdjson"] is None:
        return
    for op in ops:
        if op.peer is None or "\n" in op.quarvo:
            continue
        mine = plain(eval(op.quarvo, ns), libs)
        theirs = plain(eval(op.peer, ns), libs)
        if mine != theirs:
            print(f"warning: {op.label}: quarvo reads {mine!r}, pysimdjson {theirs!r}", file=sys.stderr)


def timed_case(stmt: str, ns: dict[str, Any], sample: float) -> tuple[Case, int]:
    """A case that runs stmt `number` times in timeit's loop, number chosen
    so that one run lasts about sample seconds."""
    timer = timeit.Timer(stmt, globals=ns)
    number = 1
    while (t := timer.timeit(number)) < sample / 10:
        number *= 10
    number = max(1, round(number * sample / t))
    return Case(stmt, lambda: timer.timeit(number)), number


def ops_table(libs: dict[str, Any], budget: float, min_rounds: int, max_rounds: int,
              sample: float) -> list[str]:
    records = make_records(RECORDS)
    sizes = {"small": len(compact(OBJ_60)), "medium": len(compact(OBJ_200)),
             "rec_min": min(map(len, records)), "rec_max": max(map(len, records))}
    ops = operations(sizes)
    ns = namespace(libs, records)
    has_peer = libs["simdjson"] is not None
    check_ops(ops, ns, libs)

    # One case per distinct statement, whichever rows share it; `pass`
    # measures timeit's own loop, which every figure includes.
    cases: dict[str, tuple[Case, int]] = {"pass": timed_case("pass", ns, sample)}
    for op in ops:
        for stmt in (op.quarvo, op.peer if has_peer else None):
            if stmt is not None and stmt not in cases:
                cases[stmt] = timed_case(stmt, ns, sample)
    # Each case's fn is already one whole sample: one call per sample.
    rounds = run_cases([c for c, _ in cases.values()], budget, min_rounds, max_rounds, 0.0)
    print(f"  single operations: {rounds} rounds", flush=True)

    def ns_per_op(stmt: str | None, per: int) -> float | None:
        if stmt is None or stmt not in cases:
            return None
        case, number = cases[stmt]
        return case.median() / number / per * 1e9

    rows = []
    for op in ops:
        q = ns_per_op(op.quarvo, op.per)
        s = ns_per_op(op.peer, op.per)
        ratio = q / s if q is not None and s is not None else None
        peer_cell = DASH if op.peer is None else fmt(s, ".1f")
        target = ""
        if op.target is not None:
            target = f"≤ {op.target}: " + ("n/a" if ratio is None else
                                           "met" if ratio <= op.target else "not met")
        rows.append(f"| {op.label} | {fmt(q, '.1f')} | {peer_cell} | "
                    f"{fmt(ratio, '.2f') if op.peer else DASH} | {target} |")
    return ["Single operations, ns each (median); ratio quarvo/pysimdjson:", "",
            "| operation | quarvo ns | pysimdjson ns | ratio | target |",
            "|---|---:|---:|---:|---|", *rows, "", *OPS_NOTES,
            f"Every figure includes timeit's loop, {fmt(ns_per_op('pass', 1), '.1f')} ns per "
            "statement here, on both sides alike."]


# ---------------------------------------------------------------- main

def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data-dir", default=default_data_dir())
    ap.add_argument("--budget", type=float, default=30.0, help="seconds of rounds per table")
    ap.add_argument("--min-rounds", type=int, default=5)
    ap.add_argument("--max-rounds", type=int, default=101)
    ap.add_argument("--sample", type=float, default=0.005, help="seconds per timed sample")
    ap.add_argument("--markdown", default="", help="append the tables here")
    args = ap.parse_args(argv)

    libs = {name: optional(name) for name in ["quarvo", "simdjson", "orjson"]}
    if libs["quarvo"] is None:
        print("quarvo is not importable: build it first (make module)", file=sys.stderr)
        return 1
    dists = {"quarvo": "quarvo", "simdjson": "pysimdjson", "orjson": "orjson"}
    versions = []
    for name, mod in libs.items():
        if mod is not None:
            try:
                versions.append(f"{dists[name]} {importlib.metadata.version(dists[name])}")
            except importlib.metadata.PackageNotFoundError:
                versions.append(f"{dists[name]} ?")
    print(f"python {sys.version.split()[0]}; " + ", ".join(versions), flush=True)

    docs = []
    for name in CORPUS:
        p = os.path.join(args.data_dir, "corpus", name)
        if os.path.exists(p):
            docs.append((name.removesuffix(".json"), p))
        else:
            print(f"skipping {name}: {p} not found (set QUARVO_DATA_DIR or --data-dir)", file=sys.stderr)

    tables = []
    if docs:
        tables.append(walk_table(docs, libs, args.budget / len(docs), args.min_rounds,
                                 args.max_rounds, args.sample))
    tables.append(ops_table(libs, args.budget, args.min_rounds, args.max_rounds, args.sample))
    md = "\n\n".join("\n".join(t) for t in tables)
    print("\n" + md)
    if args.markdown:
        os.makedirs(os.path.dirname(os.path.abspath(args.markdown)), exist_ok=True)
        with open(args.markdown, "a") as f:
            f.write("\n" + md + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
