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

import re
import sys

from production_sources import main, production_files, without_comments_and_literals

STANDARD_MUTEX = re.compile(r"\bstd\s*::\s*(?:recursive_timed_mutex|recursive_mutex|shared_timed_mutex|"
                            r"shared_mutex|timed_mutex|mutex)\b")
# The wrappers themselves hold the standard mutexes they annotate.
WRAPPERS = ("components/quillpost-contracts/include/quillpost/contracts/mutex.hpp",)


def check(root):
    problems = []
    for path, relative in production_files(root, WRAPPERS):
        text = without_comments_and_literals(path.read_text(encoding="utf-8", errors="replace"))
        for number, line in enumerate(text.splitlines(), 1):
            match = STANDARD_MUTEX.search(line)
            if match:
                problems.append(f"{relative}:{number}: {match.group(0)}: use contracts::Mutex or SharedMutex "
                                f"(quillpost/contracts/mutex.hpp) and mark what it guards")
    return problems


if __name__ == "__main__":
    sys.exit(main(sys.argv, __doc__, check, STANDARD_MUTEX.search, "a standard mutex",
                  "standard mutex(es) in the production code"))
