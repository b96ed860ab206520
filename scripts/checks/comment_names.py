#!/usr/bin/env python3
"""Fails on a comment in the production code that opens with the name of a function no code has.

Usage: comment_names.py SOURCE_DIR              (reads components/ and apps/desktop/src/ below it)
       comment_names.py --self-test FIXTURES    (the checker against its own cases)

A comment that begins "name: …" or "name(): …" says that what follows is about that function; once the function is
renamed or gone, the comment sends the reader looking for code that does not exist. Such a name (a lower-case
identifier with an underscore) must be an identifier of the production code itself, outside comments. Exit status
0: none found; 1: found; 2: usage.
"""

import re
import sys

from error_literals import without_comments
from production_sources import main, production_files

OPENING_NAME = re.compile(r"^[ \t]*//[ \t]*([a-z][a-z0-9]*_[a-z0-9_]*)(?:\(\))?:", re.M)
IDENTIFIER = re.compile(r"\b[A-Za-z_][A-Za-z0-9_]*\b")


def check(root):
    files = list(production_files(root))
    texts = {relative: path.read_text(encoding="utf-8", errors="replace") for path, relative in files}
    known = set()
    for text in texts.values():
        known.update(IDENTIFIER.findall(without_comments(text)))
    problems = []
    for relative, text in texts.items():
        for match in OPENING_NAME.finditer(text):
            if match.group(1) in known:
                continue
            number = text.count("\n", 0, match.start()) + 1
            problems.append(f"{relative}:{number}: no code has a {match.group(1)}, which the comment opens with; say "
                            f"what the code below does, or name the function it is about")
    return problems


if __name__ == "__main__":
    sys.exit(main(sys.argv, __doc__, check, OPENING_NAME.search, "a comment opening with a function's name",
                  "comment(s) opening with the name of a function no code has"))
