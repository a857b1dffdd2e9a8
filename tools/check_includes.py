#!/usr/bin/env python3
"""Checks that the code's layers only look down.

Reads every `#include "..."` line of include/, platform/, engine/ and runtime/
and fails (exit status 1), naming file and line, on
  - an include that runs up the order below (a unit reaches only its own
    layer and the layers below it), and
  - two units that include each other's headers (a.cpp includes b.h while
    b.cpp includes a.h; a header and the source of the same stem are one unit,
    so a.cpp including a.h is no circle).

Usage: check_includes.py [ROOT] [--scope platform|engine|runtime]
ROOT defaults to the repository this script lives in; a scope checks only the
files of that area (engine: include/ and engine/).
"""

import argparse
import os
import re
import sys

# The order, lowest first. Each area names its layers, lowest first, and the
# path prefixes that belong to them (the longest prefix decides). A file may
# include files of its own layer, of lower layers of its area, and of lower
# areas.
#
# include/ is the engine's C interface: constants and records only, which the
# engine's layers may all use. The files at engine/'s top level (the context
# that puts every layer's part together and fills it at start-up) rank with
# engine/api, the layer that may see all of them.
ORDER = [
    ("platform", [
        ("platform", ["platform/"]),
    ]),
    ("engine", [
        ("interface", ["include/"]),
        ("base", ["engine/base/"]),
        ("storage", ["engine/storage/"]),
        ("language", ["engine/language/"]),
        ("api", ["engine/api/", "engine/"]),
    ]),
    ("runtime", [
        ("odbc", ["runtime/zemodbc/"]),
        ("krlib", ["runtime/krlib/"]),
        ("imaging", ["runtime/imaging/"]),
        ("data sources", ["runtime/datasource/"]),
        ("reports", ["runtime/reports/"]),
        ("forms", ["runtime/forms/"]),
        ("data windows", ["runtime/datawin/"]),
        ("tools", ["runtime/tools/"]),
        ("shell", ["runtime/shell/"]),
        ("main", ["runtime/"]),
    ]),
]

SCOPES = {area: [p for _, prefixes in layers for p in prefixes] for area, layers in ORDER}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
HEADER_SUFFIXES = (".h", ".hpp")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_table():
    """(prefix, rank, name) for every prefix, longest first; rank = (area, layer)."""
    rows = []
    for area_rank, (area, layers) in enumerate(ORDER):
        for layer_rank, (layer, prefixes) in enumerate(layers):
            for prefix in prefixes:
                rows.append((prefix, (area_rank, layer_rank), f"{area}/{layer}" if area != layer else area))
    rows.sort(key=lambda row: -len(row[0]))
    return rows


LAYERS = layer_table()


def layer_of(path):
    for prefix, rank, name in LAYERS:
        if path.startswith(prefix):
            return rank, name
    return None, None


def source_files(root):
    for top in ("include", "platform", "engine", "runtime"):
        base = os.path.join(root, top)
        for folder, dirs, files in os.walk(base):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def resolve(root, including, target):
    """The repository path an include names, or None for one outside (system, Qt, generated)."""
    candidates = [os.path.join(os.path.dirname(including), target), target, os.path.join("include", target)]
    for candidate in candidates:
        path = os.path.normpath(candidate).replace(os.sep, "/")
        if not path.startswith("../") and os.path.isfile(os.path.join(root, path)):
            return path
    return None


def read_includes(root, path):
    found = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            match = INCLUDE_RE.match(line)
            if match:
                target = resolve(root, path, match.group(1))
                if target:
                    found.append((number, target))
    return found


def unit_of(path):
    return os.path.splitext(path)[0]


def check(root, scope=None):
    """The faults found, one text each, in file order."""
    prefixes = SCOPES[scope] if scope else None

    def in_scope(path):
        return prefixes is None or any(path.startswith(p) for p in prefixes)

    faults = []
    includes = {path: read_includes(root, path) for path in source_files(root)}

    for path, found in includes.items():
        if not in_scope(path):
            continue
        rank, name = layer_of(path)
        if rank is None:
            continue
        for number, target in found:
            target_rank, target_name = layer_of(target)
            if target_rank is not None and target_rank > rank:
                faults.append(f"{path}:{number}: includes {target} ({target_name}), above {name}")

    # For each ordered pair of units, the first line where one unit's source
    # includes the other's header.
    edges = {}
    for path in sorted(includes):
        if path.endswith(HEADER_SUFFIXES):
            continue
        for number, target in includes[path]:
            if not target.endswith(HEADER_SUFFIXES):
                continue
            a, b = unit_of(path), unit_of(target)
            if a != b:
                edges.setdefault((a, b), (path, number, target))
    for (a, b), (path, number, target) in sorted(edges.items()):
        if a < b and (b, a) in edges:
            back_path, back_number, back_target = edges[(b, a)]
            if in_scope(path) or in_scope(back_path):
                faults.append(f"{path}:{number}: includes {target} while "
                              f"{back_path}:{back_number} includes {back_target}")
    return faults


def main():
    parser = argparse.ArgumentParser(description="Checks that includes only look down the layers.")
    parser.add_argument("root", nargs="?",
                        default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the repository to check (default: this script's)")
    parser.add_argument("--scope", choices=sorted(SCOPES), help="check only this area's files")
    args = parser.parse_args()
    if not os.path.isdir(args.root):
        print(f"check_includes: no such directory: {args.root}", file=sys.stderr)
        return 2
    faults = check(args.root, args.scope)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_includes: {len(faults)} fault(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
