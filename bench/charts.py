"""SVG charts of the main comparisons of one `make bench`, drawn from the
results it leaves in bench/results:

- python_parse.svg: parsing from Python, MB/s per document and library
  (summary.md, the table of bench/bench.py);
- python_parse_read.svg: parse then read from Python: one value by JSON
  Pointer (bench/bench.py), and every value (the walk table of
  bench/bench_access.py);
- core_parse.svg, core_scan.svg: the C++ core against its peers, one panel
  per kernel family: the whole parse, and the structural scan alone
  (core.json, Google Benchmark's JSON from bench/bench_core.cpp);
- memory.svg: peak memory loading the 100 MB document (memory.json, from
  bench/mem_peak.py --json).

    python bench/charts.py RESULTS_DIR [--out DIR] [--note TEXT]

Libraries and documents are taken from the results as they come: a column,
row or benchmark that this script does not know is drawn with the others
under its own name, and a missing results file is skipped, saying so. Each
chart's title says what is measured and which way is better; its footer
names the machine and the command (--note replaces the machine line).
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import re
import subprocess
import sys
from collections.abc import Iterable
from pathlib import Path

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

# Text stays text in the SVG (small files, searchable), and the files are
# the same for the same results: no date, fixed element ids.
plt.rcParams.update({
    "svg.fonttype": "none",
    "svg.hashsalt": "quarvo",
    "font.size": 9,
    "axes.spines.top": False,
    "axes.spines.right": False,
})
METADATA = {"Date": None, "Creator": "bench/charts.py"}

QUARVO_COLOURS = ["#1f5fbf", "#5b8fd9", "#93b7ea", "#c3d6f3", "#0b3a80"]
PEER_COLOURS = ["#e07b39", "#5aa469", "#b565a7", "#d4b037", "#8c6d5a", "#6c757d", "#2bb0b0",
                "#c94f4f", "#7f8c3a", "#9467bd", "#17becf", "#bcbd22"]


# ---------------------------------------------------------------- reading the results

def markdown_tables(text: str) -> list[list[dict[str, str]]]:
    """Every table of a markdown text, as rows keyed by the header's cells."""
    tables, block = [], []
    for line in text.splitlines() + [""]:
        if line.startswith("|"):
            block.append([cell.strip() for cell in line.strip().strip("|").split("|")])
            continue
        if len(block) >= 2 and all(re.fullmatch(r":?-+:?", c) for c in block[1]):
            header = block[0]
            tables.append([dict(zip(header, row)) for row in block[2:] if len(row) == len(header)])
        block = []
    return tables


def number(cell: str | None) -> float | None:
    if cell is None:
        return None
    try:
        return float(cell.replace(",", ""))
    except ValueError:
        return None


def find_table(tables: list[list[dict[str, str]]], *columns: str) -> list[dict[str, str]] | None:
    """The first table with a column starting with each of these names."""
    for table in tables:
        if table and all(any(h.startswith(c) for h in table[0]) for c in columns):
            return table
    return None


def document_order(name: str) -> tuple[int, float, str]:
    """The corpus files first, then the generated documents by size."""
    size = re.search(r"(\d+)mb", name)
    return (1, float(size[1]), name) if size else (0, 0.0, name)


def gbench_medians(path: Path) -> dict[str, float]:
    """Google Benchmark's JSON: run name -> median bytes per second (the
    median aggregate when repetitions ran, else the single run)."""
    data = json.loads(path.read_text())
    medians: dict[str, float] = {}
    for b in data.get("benchmarks", []):
        if "bytes_per_second" not in b:
            continue
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b["bytes_per_second"]
        else:
            medians.setdefault(name, b["bytes_per_second"])
    return medians


# ---------------------------------------------------------------- drawing

def colours(series: Iterable[str]) -> dict[str, str]:
    """quarvo's series in blues, every other in a colour of its own."""
    out, q, p = {}, 0, 0
    for s in series:
        if s.startswith("quarvo"):
            out[s] = QUARVO_COLOURS[q % len(QUARVO_COLOURS)]
            q += 1
        else:
            out[s] = PEER_COLOURS[p % len(PEER_COLOURS)]
            p += 1
    return out


def grouped_bars(ax: plt.Axes, groups: list[str], values: dict[str, list[float | None]],
                 colour: dict[str, str], unit: str, label_bars: bool = True) -> None:
    """One group of bars per document, one bar per series; a missing value
    leaves a gap."""
    n = max(len(values), 1)
    width = 0.8 / n
    top = max((v for vs in values.values() for v in vs if v is not None), default=1.0)
    for i, (series, vs) in enumerate(values.items()):
        xs = [g + (i - (n - 1) / 2) * width for g in range(len(groups))]
        present = [(x, v) for x, v in zip(xs, vs) if v is not None]
        if not present:
            continue
        bars = ax.bar([x for x, _ in present], [v for _, v in present], width * 0.92,
                      label=series, color=colour[series])
        if label_bars:
            ax.bar_label(bars, labels=[f"{v:,.0f}" if v >= 100 else f"{v:.3g}" for _, v in present],
                         fontsize=6, rotation=90, padding=2)
    ax.set_xticks(range(len(groups)), groups)
    ax.set_ylabel(unit)
    ax.set_ylim(0, top * 1.22)
    ax.grid(axis="y", color="#dddddd", linewidth=0.6)
    ax.set_axisbelow(True)


def finish(fig: plt.Figure, title: str, note: str, out: Path) -> None:
    fig.suptitle(title, fontsize=11, x=0.01, ha="left")
    fig.supxlabel(note, fontsize=7, color="#555555", x=0.01, ha="left")
    fig.savefig(out, metadata=METADATA)
    plt.close(fig)
    print(f"wrote {out}")


# ---------------------------------------------------------------- the charts

# bench/bench.py's MB/s table: quarvo's columns, and the names shown for
# the columns this script knows (any other column is shown as it is).
QUARVO_COLUMNS = {"parse(bytes)": "quarvo parse(bytes)", "parse(str)": "quarvo parse(str)",
                  "read_file": "quarvo read_file", "parse+pointer": "quarvo parse + pointer",
                  "parse+walk": "quarvo parse + walk"}
POINTER = re.compile(r"ptr|pointer|path", re.I)


def python_parse(tables: list[list[dict[str, str]]], note: str, out: Path) -> bool:
    table = find_table(tables, "document", "MB", "parse(bytes)")
    if table is None:
        print("skipping python_parse.svg: no MB/s table in summary.md", file=sys.stderr)
        return False
    columns = [c for c in table[0] if c not in ("document", "MB")]
    peers = [c for c in columns if c not in QUARVO_COLUMNS and not POINTER.search(c)]
    series = {"quarvo parse(bytes)": "parse(bytes)", **{p: p for p in peers}}
    docs = [row["document"] for row in table]
    values = {name: [number(row.get(col)) for row in table] for name, col in series.items()}
    fig, ax = plt.subplots(figsize=(10, 4.6), layout="constrained")
    grouped_bars(ax, docs, values, colours(series), "MB/s of input")
    ax.legend(ncol=min(len(series), 7), fontsize=7, loc="upper right", frameon=False)
    finish(fig, "Parsing from Python: MB/s of input, per document (higher is better)", note, out)
    return True




def python_parse_read(tables: list[list[dict[str, str]]], note: str, out: Path) -> bool:
    mbs = find_table(tables, "document", "MB", "parse+pointer")
    walk = find_table(tables, "document", "values", "quarvo walk")  # bench/bench_access.py's
    if mbs is None and walk is None:
        print("skipping python_parse_read.svg: neither the pointer nor the walk table in summary.md",
              file=sys.stderr)
        return False
    panels = [p for p in (mbs, walk) if p is not None]
    fig, axes = plt.subplots(1, len(panels), figsize=(12, 4.6), layout="constrained", squeeze=False)
    axes_iter = iter(axes[0])
    if mbs is not None:
        ax = next(axes_iter)
        cols = ["parse+pointer"] + [c for c in mbs[0] if c not in QUARVO_COLUMNS and POINTER.search(c)]
        series = {QUARVO_COLUMNS["parse+pointer"]: "parse+pointer", **{c: c for c in cols[1:]}}
        values = {name: [number(row.get(col)) for row in mbs] for name, col in series.items()}
        grouped_bars(ax, [row["document"] for row in mbs], values, colours(series), "MB/s of input")
        ax.set_title("Parse, then one value by JSON Pointer: MB/s (higher is better)", fontsize=9)
        ax.tick_params(axis="x", labelrotation=20)
        ax.legend(fontsize=7, loc="upper right", frameon=False)
    if walk is not None:
        ax = next(axes_iter)
        # Its time columns ("... ms"); the ratio columns have a "/".
        times = {c.removesuffix(" ms"): c for c in walk[0] if c.endswith(" ms") and "/" not in c}
        values = {label: [number(row.get(c)) for row in walk] for label, c in times.items()}
        grouped_bars(ax, [row["document"] for row in walk], values, colours(times), "ms per document")
        ax.set_title("Parse, then read every value: ms (lower is better)", fontsize=9)
        ax.legend(fontsize=7, loc="upper left", frameon=False)
    finish(fig, "Parse and read from Python", note, out)
    return True


# Google Benchmark run names are CASE/FAMILY/DOCUMENT, or CASE/DOCUMENT for
# a case that has no kernel families.
CORE_NAMES = {"quarvo_parse": "quarvo parse", "simdjson_dom": "simdjson DOM (same instructions)",
              "rapidjson_dom": "RapidJSON DOM", "rapidjson_dom_fullprec": "RapidJSON DOM, full precision",
              "quarvo_scan": "quarvo scan", "simdjson_stage1": "simdjson stage 1 (same instructions)",
              "quarvo_scan_bytes": "quarvo byte-loop scan"}


def core_chart(medians: dict[str, float], kinds: re.Pattern[str], title: str, note: str, out: Path) -> bool:
    per_family: dict[str, dict[str, dict[str, float]]] = {}  # family -> case -> document -> MB/s
    everywhere: dict[str, dict[str, float]] = {}            # case without families
    docs: list[str] = []
    for name, bps in medians.items():
        parts = name.split("/")
        if not kinds.search(parts[0]):
            continue
        doc = parts[-1]
        if doc not in docs:
            docs.append(doc)
        if len(parts) == 3:
            per_family.setdefault(parts[1], {}).setdefault(parts[0], {})[doc] = bps / 1e6
        elif len(parts) == 2:
            everywhere.setdefault(parts[0], {})[doc] = bps / 1e6
    if not per_family:
        print(f"skipping {out.name}: no such benchmark per kernel family in core.json", file=sys.stderr)
        return False
    # quarvo's cases first, the families widest first, the documents in
    # their usual order; anything unknown after what is known.
    cases = sorted(dict.fromkeys(c for f in per_family.values() for c in f), key=lambda c: not c.startswith("quarvo"))
    cases += sorted(everywhere)
    known = ["avx512", "avx2", "neon", "sse2", "portable"]
    per_family = dict(sorted(per_family.items(),
                             key=lambda kv: (known.index(kv[0]) if kv[0] in known else len(known), kv[0])))
    docs.sort(key=document_order)
    labels = {c: CORE_NAMES.get(c, c.replace("_", " ")) for c in cases}
    colour = colours(labels[c] for c in cases)
    fig, axes = plt.subplots(len(per_family), 1, figsize=(10, 2.5 * len(per_family) + 0.6),
                             layout="constrained", squeeze=False, sharex=True)
    for ax, (family, by_case) in zip(axes[:, 0], per_family.items()):
        runs = {**by_case, **everywhere}
        values = {labels[c]: [runs[c].get(d) if c in runs else None for d in docs] for c in cases}
        grouped_bars(ax, docs, values, colour, "MB/s")
        ax.set_title(f"{family} family", fontsize=9, loc="left")
    axes[0, 0].legend(ncol=len(cases), fontsize=7, loc="upper right", frameon=False)
    finish(fig, title, note, out)
    return True


def memory(data: dict, note: str, out: Path) -> bool:
    peaks: dict[str, float] = data.get("peak_bytes", {})
    if not peaks:
        print("skipping memory.svg: no figures in memory.json", file=sys.stderr)
        return False
    size = data["file_bytes"]
    names = list(peaks)
    colour = colours(names)
    fig, ax = plt.subplots(figsize=(9, 0.42 * len(names) + 1.4), layout="constrained")
    ys = range(len(names))[::-1]
    bars = ax.barh(list(ys), [peaks[n] / 1e6 for n in names], color=[colour[n] for n in names])
    ax.bar_label(bars, labels=[f"{peaks[n] / 1e6:,.0f} MB ({peaks[n] / size:.2f}× the file)" for n in names],
                 fontsize=7, padding=3)
    ax.set_yticks(list(ys), names)
    ax.set_xlabel("peak memory, MB")
    ax.set_xlim(0, max(peaks.values()) / 1e6 * 1.35)
    ax.grid(axis="x", color="#dddddd", linewidth=0.6)
    ax.set_axisbelow(True)
    finish(fig, f"Peak memory loading {data.get('file', 'the document')} ({size / 1e6:.0f} MB), "
                "each library in a process of its own (lower is better)", note, out)
    return True


# ---------------------------------------------------------------- main

def machine() -> str:
    """The CPU, its count, the kernel and the commit, for the footer."""
    model = ""
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    here = Path(__file__).resolve().parent
    commit = subprocess.run(["git", "-C", here, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True, check=False).stdout.strip()
    return (f"{os.cpu_count()} CPUs, {model or platform.processor() or 'unknown CPU'}, "
            f"{platform.system()} {platform.release()}, CPython {platform.python_version()}"
            + (f"; make bench at {commit}" if commit else "; make bench"))


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("results", type=Path, help="the folder make bench writes (bench/results)")
    ap.add_argument("--out", type=Path, default=None, help="where the SVG files go (default RESULTS/charts)")
    ap.add_argument("--note", default="", help="the footer's machine line (default: this machine)")
    args = ap.parse_args(argv)
    out: Path = args.out or args.results / "charts"
    out.mkdir(parents=True, exist_ok=True)
    note = args.note or machine()
    drawn = 0

    summary = args.results / "summary.md"
    if summary.is_file():
        tables = markdown_tables(summary.read_text())
        drawn += python_parse(tables, note, out / "python_parse.svg")
        drawn += python_parse_read(tables, note, out / "python_parse_read.svg")
    else:
        print(f"skipping the Python charts: no {summary} (make bench-python writes it)", file=sys.stderr)

    core = args.results / "core.json"
    if core.is_file():
        medians = gbench_medians(core)
        drawn += core_chart(medians, re.compile(r"_(parse|dom)$"),
                            "The C++ core: whole parse, MB/s of input, per kernel family (higher is better)",
                            note, out / "core_parse.svg")
        drawn += core_chart(medians, re.compile(r"_(scan|stage1)$"),
                            "The C++ core: structural scan alone, MB/s of input, per kernel family "
                            "(higher is better)", note, out / "core_scan.svg")
    else:
        print(f"skipping the C++ charts: no {core} (make bench-core writes it)", file=sys.stderr)

    mem = args.results / "memory.json"
    if mem.is_file():
        drawn += memory(json.loads(mem.read_text()), note, out / "memory.svg")
    else:
        print(f"skipping memory.svg: no {mem} (make bench-python writes it)", file=sys.stderr)

    print(f"{drawn} charts in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
