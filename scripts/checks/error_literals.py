#!/usr/bin/env python3
"""Fails on an error or a user text whose words lose their catalogue id in the production code.

Usage: error_literals.py SOURCE_DIR              (reads components/ and apps/desktop/src/ below it)
       error_literals.py --self-test FIXTURES    (the checker against its own cases)

An error's words reach the page, which translates them by the id of the text they were made from; words without an
id can only be shown in English. So the error makers take a constant of the component's texts.hpp (or a server's
own words through UserText::verbatim), and nothing turns a constant back into bare words on the way. Refused:

- a literal as an error's words: the message of `CoreError(code, message)`, `CoreError{code, message}` and
  `new_core_error(code, message, …)`, the text of `sync_error_to_core(error, text)`, the argument of
  `protocol_core_error`, `unsupported_core_error`, `protocol_error` and `unsupported`, and the text of the
  `ProviderError` kinds that carry one (`Network`, `Tls`, `UnencryptedConnection`, `Unsupported`, `Protocol`),
  whatever the literal's words look like, also when wrapped (`std::string("…")`, `UserText("…")`, `"…"s`,
  `std::format("…", …)`) or joined to other words (`"…" + name`);
- a user text made from a literal anywhere: `UserText("…")`, `UserText{"…"}`, `UserText::verbatim("…")`;
- words that were a constant, passed on as bare characters: `.data()` or `.c_str()` in an error's words or a
  user text's (the `const char*` they give has no id), and a catalogued constant given to `UserText::verbatim`,
  which takes words from outside the catalogue;
- words assigned to an error's message (`error.message = …`, `.message +=`, `.message.append(…)`, a designated
  `.message = "…"`): a CoreError's message comes with its text's id and values from its constructor, and a message
  written over afterwards no longer matches them;
- an error's or a text's words compared with a catalogued constant (`error.message == texts::kX`,
  `detail != std::string(texts::kX)`), where the id is at hand (`error.text`, `detail.id()`, `detail_text`): the
  English of two texts may read alike, and a server's words may read as one of ours.

The error's code (the first argument of `CoreError`) is a code, not a text, and may be a literal. Test code
(tests/, the *_tests folders, fakes, fake servers, the contracts' testing library, benchmarks) may do all of it.
Comments are not read. Exit status 0: none found; 1: found; 2: usage.
"""

import re
import sys

from production_sources import main, production_files

STRING = r'(?:u8|L|u|U)?R?"'
LITERAL_TOKEN = re.compile(r'(?:u8|L|u|U)?"(?:\\.|[^"\\\n])*"|(?:u8|L|u|U)?R"([^(\s]*)\((?:.|\n)*?\)\1"')

# The calls whose words are an argument, and which argument (0-based) holds them.
MAKERS = [
    (re.compile(r"\b(?:contracts::)?(?:protocol_core_error|unsupported_core_error|protocol_error|unsupported)\s*\("), 0),
    (re.compile(r"\bProviderError::(?:Network|Tls|UnencryptedConnection|Unsupported|Protocol)\s*[({]"), 0),
    (re.compile(r"\bCoreError\s*[({]"), 1),
    (re.compile(r"\b(?:core::)?new_core_error\s*\("), 1),
    (re.compile(r"\b(?:core::)?sync_error_to_core\s*\("), 1),
]
# A user text made here: its words are the first argument.
USER_TEXT = re.compile(r"\bUserText\s*(?:::\s*verbatim\s*\(|[({])")
VERBATIM = re.compile(r"\bverbatim\s*\($")
# Wrappers that keep the words they are given.
WRAPPER = re.compile(r"^(?:(?:std::)?(?:string|string_view)|(?:contracts::)?UserText(?:::verbatim)?|(?:std::)?format)"
                     r"\s*[({]")
BARE_CHARACTERS = re.compile(r"\.(?:data|c_str)\s*\(\s*\)")
MESSAGE_WRITTEN = re.compile(r"(?:\b\w*(?:error|failure)\w*|\berror\(\)|\bfailed|\bproblem)\s*(?:\.|->)\s*message\s*"
                             r"(?:=(?!=)|\+=|\.\s*(?:append|assign|insert|replace)\s*\()", re.I)
DESIGNATED_MESSAGE = re.compile(r"[{,]\s*\.message\s*=\s*" + STRING)
COMPARED_WORDS = re.compile(r"(?:\.|->)\s*(?:message|detail|label|capability)\s*(==|!=)\s*"
                            r"(?:std::string(?:_view)?\s*[({]\s*)?(?:\w+::)*(k\w+)\b(?!\s*\.\s*id\b)")
# The catalogue's constants: `Text kName{…}` in a texts header.
TEXT_CONSTANT = re.compile(r"\bText\s+(k\w+)\s*[{=(]")


def without_comments(text):
    """Comments blanked, lines kept; literals stay, as the check looks for them."""
    def blank(match):
        token = match.group(0)
        return token if token.startswith('"') else re.sub(r"[^\n]", " ", token)
    return re.sub(r'"(?:\\.|[^"\\\n])*"|//[^\n]*|/\*.*?\*/', blank, text, flags=re.S)


def arguments(text, start):
    """The top-level arguments of the call whose opening bracket is at text[start - 1], as (offset, text)."""
    closing = {"(": ")", "{": "}", "[": "]"}
    stack = [closing[text[start - 1]]]
    found, begin, at = [], start, start
    while at < len(text) and stack:
        char = text[at]
        literal = LITERAL_TOKEN.match(text, at) if char in '"uULR' else None
        if literal and (char == '"' or literal.group(0).find('"') <= 2):
            at = literal.end()
            continue
        if char in closing:
            stack.append(closing[char])
        elif char in ")}]":
            stack.pop()
            if not stack:
                break
        elif char == "," and len(stack) == 1:
            found.append((begin, text[begin:at]))
            begin = at + 1
        at += 1
    found.append((begin, text[begin:at]))
    return found


def unwrapped(words):
    """The words inside the wrappers that keep them: `std::string("…")` is its literal."""
    words = words.strip()
    while True:
        wrapper = WRAPPER.match(words)
        if not wrapper:
            return words
        inner = arguments(words, wrapper.end())
        words = inner[0][1].strip() if inner else ""


def starts_with_literal(words):
    words = unwrapped(words)
    if re.match(STRING, words):
        return True
    # Words joined with a literal are words from outside the catalogue.
    return re.search(r"\+\s*" + STRING, words) is not None


def word_problems(words, constants, verbatim=False):
    if starts_with_literal(words):
        return "its words are a literal"
    if BARE_CHARACTERS.search(words):
        return "its words are bare characters (.data(), .c_str()), which have no id"
    name = re.fullmatch(r"(?:[\w:]*::)?(k\w+)", words.strip())
    if verbatim and name and name.group(1) in constants:
        return "a catalogued constant goes through verbatim, which drops its id"
    return None


def catalogue_constants(files):
    constants = set()
    for path, _ in files:
        if "text" in path.name:
            constants.update(TEXT_CONSTANT.findall(path.read_text(encoding="utf-8", errors="replace")))
    return constants


def check(root):
    files = list(production_files(root))
    constants = catalogue_constants(files)
    problems = []

    def report(relative, text, offset, why):
        number = text.count("\n", 0, offset) + 1
        line = text.splitlines()[number - 1].strip()
        problems.append(f"{relative}:{number}: {line}: {why}: an error's words are a constant of the component's "
                        f"texts (scripts/texts/README.md), or a server's words through UserText::verbatim")

    for path, relative in files:
        text = without_comments(path.read_text(encoding="utf-8", errors="replace"))
        for maker, index in MAKERS:
            for match in maker.finditer(text):
                given = arguments(text, match.end())
                if len(given) > index and given[index][1].strip():
                    why = word_problems(given[index][1], constants)
                    if why:
                        report(relative, text, match.start(), why)
        for match in USER_TEXT.finditer(text):
            given = arguments(text, match.end())
            if given and given[0][1].strip():
                why = word_problems(given[0][1], constants, verbatim=VERBATIM.search(match.group(0)) is not None)
                if why:
                    report(relative, text, match.start(), why)
        for match in MESSAGE_WRITTEN.finditer(text):
            report(relative, text, match.start(), "an error's message is written over")
        for match in DESIGNATED_MESSAGE.finditer(text):
            report(relative, text, match.start(), "an error's message is a literal")
        for match in COMPARED_WORDS.finditer(text):
            if match.group(2) in constants:
                report(relative, text, match.start(), "words compared where the text's id is at hand")
    # One finding a line: a literal in a text in an error is one fault.
    first = {}
    for problem in problems:
        first.setdefault(problem.split(": ")[0], problem)
    return list(first.values())


def finds(text):
    return any(maker.search(text) for maker, _ in MAKERS) or USER_TEXT.search(text) is not None


if __name__ == "__main__":
    sys.exit(main(sys.argv, __doc__, check, finds, "an error from a literal",
                  "error(s) whose words lose their catalogue id in the production code"))
