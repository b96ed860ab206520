#!/usr/bin/env python3
"""Fails on a direct read of a standard clock in the production code: time is read from an injected
contracts::Clock (quillpost/contracts/clock.hpp), so that what waits, expires or stamps can be tested on a clock
that moves only when a test says so.

Usage: clock_reads.py SOURCE_DIR              (reads components/ and apps/desktop/src/ below it)
       clock_reads.py --self-test FIXTURES    (the checker against its own cases)

A read is `now()` of std::chrono's steady_clock, system_clock or high_resolution_clock, written out or through a
name the file gives one of them (`using Clock = std::chrono::steady_clock;`). The system clock's own source reads
them. Test code (tests/, the *_tests folders, fakes, fake servers, the contracts' testing library, benchmarks) may.
Comments and string literals are not read.
Exit status 0: none found; 1: found; 2: usage.
"""

import re
import sys

from production_sources import main, production_files, without_comments_and_literals

CLOCK = r"(?:std\s*::\s*)?chrono\s*::\s*(?:steady_clock|system_clock|high_resolution_clock)"
DIRECT_READ = re.compile(CLOCK + r"\s*::\s*now\b")
ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*" + CLOCK + r"\s*;")
# What the injected clock's system implementation is made of.
SOURCES_OF_TIME = ("components/quillpost-contracts/src/clock.cpp",)


def finds(text):
    return bool(DIRECT_READ.search(text) or ALIAS.search(text))


def check(root):
    problems = []
    for path, relative in production_files(root, SOURCES_OF_TIME):
        text = without_comments_and_literals(path.read_text(encoding="utf-8", errors="replace"))
        aliases = ALIAS.findall(text)
        alias_read = re.compile(r"\b(?:" + "|".join(map(re.escape, aliases)) + r")\s*::\s*now\b") if aliases else None
        for number, line in enumerate(text.splitlines(), 1):
            match = DIRECT_READ.search(line) or (alias_read.search(line) if alias_read else None)
            if match:
                problems.append(f"{relative}:{number}: {match.group(0)}: read the injected contracts::Clock "
                                f"(steady_now() or now()) that the caller gives")
    return problems


if __name__ == "__main__":
    sys.exit(main(sys.argv, __doc__, check, finds, "a clock read", "direct clock read(s) in the production code"))
