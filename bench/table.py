#!/usr/bin/env python3
"""Prints one table from the JSON outputs of the benchmark programs.

Rows come from benchmark names alone (see bench/README.md): a benchmark whose
first name part ends in `_Ours` is paired with the one ending in `_Anchor`
with the same rest of the name; `_Ours<Variant>` and `_Anchor<Variant>` give
extra rows against the main other side. Goals are counters of the ours side.
"""
import json
import re
import sys
from pathlib import Path

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
# Figures that are no time (a counter figure_MiB): kept in their unit, never rescaled.
OTHER_UNITS = {"MiB": 1.0}
SCALE = {**TO_NS, **OTHER_UNITS}
DECORATION = re.compile(r"^(iterations|repeats|min_time|min_warmup_time):|^(manual_time|real_time|process_time)$")
SIDE = re.compile(r"^(?P<path>.+)_(?P<side>Ours|Anchor)(?P<variant>[A-Za-z0-9]*)$")


def figure(run):
    """The run's figure in ns and its unit: a figure_<unit> counter, else its real time."""
    for unit, scale in SCALE.items():
        if f"figure_{unit}" in run:
            return run[f"figure_{unit}"] * scale, unit
    return run["real_time"] * TO_NS[run["time_unit"]], run["time_unit"]


def collect(path):
    runs = {}
    try:
        data = json.loads(Path(path).read_text())
    except (OSError, ValueError) as e:
        print(f"{path}: no results ({e})", file=sys.stderr)
        return runs
    for run in data.get("benchmarks", []):
        # The median of repetitions when there are several, else the run itself.
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        parts = [p for p in run["run_name"].split("/") if not DECORATION.match(p)]
        m = SIDE.match(parts[0])
        if not m:
            continue
        name = re.sub(r"^BM_", "", m["path"]) + "".join("/" + p for p in parts[1:])
        key = (Path(path).stem, name)
        side = (m["side"], m["variant"])
        if run.get("error_occurred"):
            runs.setdefault(key, {})[side] = {"error": run.get("error_message", "error")}
            continue
        if run.get("run_type") == "aggregate" or side not in runs.get(key, {}):
            ns, unit = figure(run)
            previous = runs.get(key, {}).get(side, {})
            runs.setdefault(key, {})[side] = {
                "ns": ns,
                "unit": unit,
                # Aggregates carry no label; the repetitions' label stands.
                "label": run.get("label") or previous.get("label", ""),
                "goal_ratio": run.get("goal_ratio"),
                "goal_over": run.get("goal_over"),
                "goal_max": run.get("goal_max"),
            }
    return runs


def display_unit(ns, unit):
    """The figure's unit, or a larger one where its numbers would run long."""
    if unit in OTHER_UNITS:
        return unit
    units = list(TO_NS)
    while ns / TO_NS[unit] >= 10000 and unit != units[-1]:
        unit = units[units.index(unit) + 1]
    return unit


def show(ns, unit):
    v = ns / SCALE[unit]
    return f"{v:.0f} {unit}" if v >= 100 else f"{v:.1f} {unit}" if v >= 10 else f"{v:.2f} {unit}"


def row(program, name, ours, anchor, main):
    if "error" in ours or (anchor and "error" in anchor):
        err = ours.get("error") or anchor.get("error")
        return [f"{program}: {name}", "-", "-", "-", "-", f"error: {err}"], None
    unit = ours["unit"]
    if anchor is None:  # a goal of its own, no anchor
        ok = ours["ns"] <= ours["goal_max"] * SCALE[unit]
        return [f"{program}: {name}", show(ours["ns"], unit), "-", "-", f"<={ours['goal_max']:.3g} {unit}",
                "yes" if ok else "NO"], ours["label"]
    ratio = ours["ns"] / anchor["ns"] if anchor["ns"] > 0 else float("inf")
    goals, met = [], []
    if main:
        scale = SCALE[unit]
        if ours["goal_ratio"] is not None:
            goals.append(f"<={ours['goal_ratio']:.3g}x")
            met.append(ratio <= ours["goal_ratio"])
        if ours["goal_over"] is not None:
            goals.append(f"+<={ours['goal_over']:.3g} {unit}")
            met.append(ours["ns"] - anchor["ns"] <= ours["goal_over"] * scale)
        if ours["goal_max"] is not None:
            goals.append(f"<={ours['goal_max']:.3g} {unit}")
            met.append(ours["ns"] <= ours["goal_max"] * scale)
    verdict = ("yes" if all(met) else "NO") if met else "-"
    note = "; ".join(x for x in (ours["label"], anchor["label"] and "anchor: " + anchor["label"]) if x)
    shown = display_unit(ours["ns"], unit)
    cells = [f"{program}: {name}", show(ours["ns"], shown), show(anchor["ns"], shown), f"{ratio:.2f}x",
             ", ".join(goals) or "-", verdict]
    return cells, note


def main(paths):
    rows, notes = [], []
    for path in paths:
        runs = collect(path)
        if not runs:  # stopped or failed before its results were written
            rows.append([Path(path).stem, "-", "-", "-", "-", "error: no results"])
        for (program, name), sides in runs.items():
            ours, anchor = sides.get(("Ours", "")), sides.get(("Anchor", ""))
            pairs = []
            if ours and anchor:
                pairs.append((name, ours, anchor, True))
            elif ours and "error" not in ours and ours["goal_max"] is not None:
                pairs.append((name, ours, None, True))
            for (side, variant), run in sides.items():
                if not variant:
                    continue
                if side == "Ours" and anchor:
                    pairs.append((f"{name} [ours {variant}]", run, anchor, False))
                if side == "Anchor" and ours:
                    pairs.append((f"{name} [anchor {variant}]", ours, run, False))
            for label, o, a, is_main in pairs:
                cells, note = row(program, label, o, a, is_main)
                rows.append(cells)
                if note:
                    notes.append(f"{cells[0]}: {note}")
    head = ["path", "ours", "anchor", "ratio", "goal", "met"]
    widths = [max(len(r[i]) for r in [head] + rows) for i in range(len(head))]
    for r in [head, ["-" * w for w in widths]] + rows:
        print("  ".join(c.ljust(w) if i == 0 or i >= 4 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))))
    if notes:
        print("\nnotes:")
        for n in notes:
            print("  " + n)
    return 0 if rows else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
