#!/usr/bin/env python3
"""Fails on a standard mutex in the production code: a lock there is a contracts::Mutex or SharedMutex.

Usage: standard_mutexes.py SOURCE_DIR              (reads components/ and apps/desktop/src/ below it)
       standard_mutexes.py --self-test FIXTURES    (the checker against its own cases)

The standard library's mutexes carry no capability annotations in libstdc++, so clang's lock check
(build.LockAnnotationsHold) cannot follow what they guard; the wrappers in quillpost/contracts/mutex.hpp can
(docs/conventions.md, "Locks"). Test code (tests/, the *_tests folders, fakes, fake servers and the contracts'
testing library) may use the standard ones. Comments and string literals are not read.
Exit status 0: none found; 1: found; 2: usage.
"""

import pathlib
import re
import sys

STANDARD_MUTEX = re.compile(r"\bstd\s*::\s*(?:recursive_timed_mutex|recursive_mutex|shared_timed_mutex|"
                            r"shared_mutex|timed_mutex|mutex)\b")
SUFFIXES = (".cpp", ".hpp", ".h", ".ipp")
# The wrappers themselves hold the standard mutexes they annotate.
WRAPPERS = ("components/quillpost-contracts/include/quillpost/contracts/mutex.hpp",)
# Folders of test code, by name.
TEST_FOLDER = re.compile(r"^(?:tests?|.*_tests|fakes?|fake_servers|testing|bench|fixtures)$")


def without_comments_and_literals(text):
    """Comments and string literals blanked, lines kept."""
    def blank(match):
        return re.sub(r"[^\n]", " ", match.group(0))
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"', blank, text, flags=re.S)


def production_files(root):
    for top in ("components", "apps/desktop/src"):
        base = root / top
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            relative = path.relative_to(root)
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            if any(TEST_FOLDER.match(part) for part in relative.parts[:-1]):
                continue
            if relative.as_posix() in WRAPPERS:
                continue
            yield path, relative


def check(root):
    problems = []
    for path, relative in production_files(root):
        text = without_comments_and_literals(path.read_text(encoding="utf-8", errors="replace"))
        for number, line in enumerate(text.splitlines(), 1):
            match = STANDARD_MUTEX.search(line)
            if match:
                problems.append(f"{relative}:{number}: {match.group(0)}: use contracts::Mutex or SharedMutex "
                                f"(quillpost/contracts/mutex.hpp) and mark what it guards")
    return problems


def self_test(fixtures):
    """The checker must report exactly the fixture lines marked with a "// flagged" comment."""
    wanted = {f"{relative}:{number}" for path, relative in production_files(fixtures)
              for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1) if "// flagged" in line}
    test_code = [p for p in fixtures.rglob("*") if p.is_file() and STANDARD_MUTEX.search(p.read_text())]
    reported = {problem.split(": ")[0] for problem in check(fixtures)}
    for missed in sorted(wanted - reported):
        print(f"{missed}: not reported")
    for extra in sorted(reported - wanted):
        print(f"{extra}: reported but fine")
    if len(test_code) <= len({r.split(":")[0] for r in wanted}):
        print("the fixtures hold no test code with a standard mutex, which must pass")
        return 1
    return 0 if wanted == reported and wanted else 1


def main(argv):
    if len(argv) == 3 and argv[1] == "--self-test":
        return self_test(pathlib.Path(argv[2]))
    if len(argv) != 2 or argv[1].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(pathlib.Path(argv[1]))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} standard mutex(es) in the production code", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
