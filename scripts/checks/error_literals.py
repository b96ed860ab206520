#!/usr/bin/env python3
"""Fails on an error made from a string literal in the production code: its words are a catalogued text.

Usage: error_literals.py SOURCE_DIR              (reads components/ and apps/desktop/src/ below it)
       error_literals.py --self-test FIXTURES    (the checker against its own cases)

An error's words reach the page, which translates them by the id of the text they were made from; a literal has
no id, so the page can only show its English. The error constructors therefore take a constant of the
component's texts.hpp (or a server's own words through UserText::verbatim), never a literal: the message of
`CoreError(code, message)` and `CoreError{code, message}`, the argument of `protocol_core_error`,
`protocol_error` and `unsupported`, and the text of the `ProviderError` kinds that carry one (`Network`, `Tls`,
`UnencryptedConnection`, `Unsupported`, `Protocol`), whatever the literal's words look like. The error's code (the
first argument of `CoreError`) is a code, not a text, and may be a literal. Test code (tests/, the *_tests
folders, fakes, fake servers, the contracts' testing library, benchmarks) may use literals. Comments are not read.
Exit status 0: none found; 1: found; 2: usage.
"""

import re
import sys

from production_sources import main, production_files

LITERAL = r'(?:u8|L|u|U)?R?"'
# One argument before the message: no top-level comma, brackets two deep.
CODE_ARGUMENT = r'(?:"(?:\\.|[^"\\\n])*"|\((?:[^()"]|\([^()]*\)|"(?:\\.|[^"\\\n])*")*\)|[^,(){}"\n])+'
ERROR_FROM_LITERAL = re.compile(
    r"\b(?:(?:contracts::)?(?:protocol_core_error|protocol_error|unsupported)\s*\(\s*"
    r"|ProviderError::(?:Network|Tls|UnencryptedConnection|Unsupported|Protocol)\s*[({]\s*"
    r"|CoreError\s*[({]\s*" + CODE_ARGUMENT + r",\s*)" + LITERAL)


def without_comments(text):
    """Comments blanked, lines kept; literals stay, as the check looks for them."""
    def blank(match):
        token = match.group(0)
        return token if token.startswith('"') else re.sub(r"[^\n]", " ", token)
    return re.sub(r'"(?:\\.|[^"\\\n])*"|//[^\n]*|/\*.*?\*/', blank, text, flags=re.S)


def check(root):
    problems = []
    for path, relative in production_files(root):
        text = without_comments(path.read_text(encoding="utf-8", errors="replace"))
        for match in ERROR_FROM_LITERAL.finditer(text):
            number = text.count("\n", 0, match.start()) + 1
            line = text.splitlines()[number - 1].strip()
            problems.append(f"{relative}:{number}: {line}: an error's words are a constant of the component's "
                            f"texts (scripts/texts/README.md), or a server's words through UserText::verbatim")
    return problems


if __name__ == "__main__":
    sys.exit(main(sys.argv, __doc__, check, ERROR_FROM_LITERAL.search, "an error from a literal",
                  "error(s) made from a string literal in the production code"))
