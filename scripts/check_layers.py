#!/usr/bin/env python3
"""Fails when a source file includes a file of a higher layer.

Usage: scripts/check_layers.py [SRC_DIR]

An include may point down, or sideways inside its own layer, never up.
Quoted and angled includes are resolved as the compiler does (the including
file's folder for quoted ones, then src/app and src); includes of files
outside the tree (Qt, the standard library, generated files) are not checked.
A source file that belongs to no layer fails too: place it in LAYERS.
"""
import os
import re
import sys

# Lowest first; a path (relative to src/) belongs to the first layer with a
# matching pattern.
LAYERS = [
    ("platform", [r"platform/"]),
    # The YAML module is core's reader, built apart.
    ("core", [r"app/core/", r"yaml/"]),
    # Each feature's records and readers; the loaded modules implement core
    # interfaces with some of them.
    ("features/*/{domain,data}", [
        r"app/features/[^/]+/(domain|data)/",
        r"app/features/(remote|settings|vpn)/(?!presentation/)",
        r"network/",
        r"keychain/",
    ]),
    ("AppController and the application services", [
        r"app/app_controller\.",
        r"app/controller/",
        r"app/storage/",
        r"app/background/",
    ]),
    ("features/*/presentation and the root view", [
        r"app/features/[^/]+/presentation/",
        r"app/features/(dashboard|servers)/",
        r"app/(root_view|navigator|app_lifecycle|app_entry)\.",
    ]),
    ("runner", [r"runner/"]),
]

SOURCE = re.compile(r"\.(h|hpp|cpp|cc|c|mm)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def layer_of(rel):
    for index, (_, patterns) in enumerate(LAYERS):
        if any(re.match(p, rel) for p in patterns):
            return index
    return None


def resolve(src, including, kind, name):
    roots = [os.path.join(src, "app"), src]
    if kind == '"':
        roots.insert(0, os.path.dirname(including))
    for root in roots:
        path = os.path.normpath(os.path.join(root, name))
        if os.path.isfile(path):
            return path
    return None


def main():
    src = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src"))
    faults = []
    for folder, folders, files in os.walk(src):
        folders.sort()
        for name in sorted(files):
            if not SOURCE.search(name):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            own = layer_of(rel)
            if own is None:
                faults.append(f"src/{rel}: belongs to no layer")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = resolve(src, path, m.group(1), m.group(2))
                    if target is None or not target.startswith(src + os.sep):
                        continue
                    target_rel = os.path.relpath(target, src).replace(os.sep, "/")
                    other = layer_of(target_rel)
                    if other is not None and other > own:
                        faults.append(f"src/{rel}:{number}: includes src/{target_rel} of the layer "
                                      f"\"{LAYERS[other][0]}\" above its own, \"{LAYERS[own][0]}\"")
    for fault in faults:
        print(fault)
    if faults:
        print("Layers, lowest first: " + " -> ".join(name for name, _ in LAYERS))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
