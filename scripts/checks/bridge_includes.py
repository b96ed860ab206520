#!/usr/bin/env python3
"""The bridge speaks to the Core alone: no source or public header of quillpost-ipc includes a store or sync header.

Usage: bridge_includes.py IPC_COMPONENT_DIR
Prints every such include with its file and line and exits 1; exits 0 when there is none. The bridge's tests may
seed their data folders through the store, so tests/ is not read."""
import pathlib
import re
import sys

LOWER_LAYER = re.compile(r'^\s*#\s*include\s*[<"]quillpost/(store|sync)/')


def main():
    if len(sys.argv) != 2:
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1])
    found = []
    for folder in ("src", "include"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".cpp", ".hpp", ".h"):
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                if LOWER_LAYER.match(line):
                    found.append(f"{path.relative_to(root)}:{number}: {line.strip()}")
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) of the store or sync from the bridge: reach them through a Core header",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
