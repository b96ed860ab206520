#!/usr/bin/env python3
"""A public header is one that something outside its component includes.

Usage: public_headers.py SOURCE_DIR            (the repository's root)
       public_headers.py --self-test FIXTURES  (the checker against its own small tree and expected findings)

Reads every C++ file of the tree (build folders and node_modules left out) and, for each header under a
component's include/quillpost/<name>/, the files that include it. A header that its component's src/ includes and
that nothing else includes but the component's own tests (tests/ and the *_tests/ folders of its peer tests)
belongs in src/ (docs/conventions.md, "Headers and
layout"), and a header that nothing but its tests includes (or nothing at all) is code no program runs: each such
header is printed and the exit status is 1; 0 when there is none. A header included by another of the component's
public headers, by another component, the program, a benchmark, a fuzz target or a tool stays."""
import pathlib
import re
import sys

import tree_check

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](quillpost/[^">]+)[">]', re.M)
SUFFIXES = (".cpp", ".hpp", ".h", ".ipp", ".inc")
SKIPPED = {"build", "node_modules", ".git", "fixtures"}


def sources(root):
    for path in sorted(root.rglob("*")):
        if path.suffix in SUFFIXES and path.is_file() and not SKIPPED & set(path.relative_to(root).parts[:-1]):
            yield path


def check(root):
    users = {}
    for path in sources(root):
        for key in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            users.setdefault(key, set()).add(path)
    findings = []
    for component in sorted((root / "components").glob("quillpost-*")):
        include = component / "include"
        own_src = component / "src"
        own_tests = [folder for folder in component.iterdir() if folder.is_dir() and
                     (folder.name == "tests" or folder.name.endswith("_tests"))]

        def of_tests(path):
            return any(folder in path.parents for folder in own_tests)

        for header in sorted(include.rglob("*.hpp")):
            including = users.get(header.relative_to(include).as_posix(), set())
            in_src = {p for p in including if own_src in p.parents}
            elsewhere = {p for p in including if own_src not in p.parents and not of_tests(p)}
            if in_src and not elsewhere:
                findings.append(f"{header.relative_to(root).as_posix()}: only {component.name}'s own src/ and tests "
                                "include it; it belongs in src/")
            elif not in_src and not elsewhere:
                findings.append(f"{header.relative_to(root).as_posix()}: no production code includes it"
                                f"{', only its tests' if including else ''}; remove it, or use it")
    return findings


def main():
    return tree_check.run(check, __doc__.splitlines()[2], "public header(s) used by their component alone")


if __name__ == "__main__":
    sys.exit(main())
