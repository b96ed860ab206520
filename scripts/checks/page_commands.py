#!/usr/bin/env python3
"""Every command the program serves is called by the page, or docs/commands.md says why no control calls it.

Usage: page_commands.py SOURCE_DIR            (the repository's root)
       page_commands.py --self-test FIXTURES  (the checker against its own small tree and expected findings)

What it reads under SOURCE_DIR:
- the served names: the dispatcher's table, derived from the signature table
  (components/quillpost-ipc/include/quillpost/ipc/command_signatures.hpp, one `CommandSignature<"name", ...` per
  command) and the names beside it (the `k...Command` names of components/quillpost-ipc/include/quillpost/ipc/
  command_table.hpp), each C++ name served as command_names.hpp's `kServedSpellings` say, and the requests the shell
  answers itself (the `k...Request` and `k...Command` names of apps/desktop/src/*.hpp);
- the page's calls: every `invokeCommand(bridge, NAME, ...)`, `callCommand(bridge, NAME, ...)` and
  `bridge.invoke(NAME, ...)` in apps/desktop/web/src (its generated/ and locales/ folders left out), where NAME is a
  string literal, an expression of literals (`copy ? 'messages.copy' : 'messages.move'`) or a name declared with
  such a value or type (`const command = ...`, `command: 'outbox.retry' | 'outbox.discard'`);
- the table of docs/commands.md: one row per command, `| `name` | control | why no control |`, with exactly one of
  the last two cells filled; a reason starts with one of REASONS and a colon;
- the page's English table (apps/desktop/web/src/locales/en.json): a text a control cell quotes ("Save") is the
  control's own label, so it is one of the table's texts, `{0}` standing for any value ("Snooze {0} minutes" for
  "Snooze 5 minutes").

It fails (exit 1, one line per finding) on a served command without a row, a row for a name that is not served, a
row with both or neither cell, a reason outside REASONS, a control cell quoting a text the window does not show, a command that is neither called nor given a reason, and a
control named for a command the page never calls (the control is gone). A reason given for a command the page does
call is reported as a note only: the table is out of date, but nothing is unreachable.
"""

import json
import pathlib
import re
import sys

REASONS = (
    "Another command serves the page",
    "Only the assistant or agents call it",
    "Refused in this build",
)

_SIGNATURE = re.compile(r'\bCommandSignature\s*<\s*"([^"]+)"')
_SHELL_REQUEST = re.compile(r'inline\s+constexpr\s+std::string_view\s+k\w*(?:Request|Command)\s*=\s*"([a-z][a-z_]*(?:\.[a-z_]+)?)"')
_SERVED_NAME = re.compile(r'inline\s+constexpr\s+std::string_view\s+k\w*Command\s*=\s*served_name<"([^"]+)">')
_SPELLING = re.compile(r'\{\s*"([a-z]+)"\s*,\s*\'(.)\'\s*,')
_CALL = re.compile(r"\b(invokeCommand|callCommand)\s*(?:<[^()]*?>)?\s*\(|\.invoke\s*(?:<[^()]*?>)?\s*\(")
_LITERAL = re.compile(r"'([^'\\\n]*)'|\"([^\"\\\n]*)\"")
_IDENTIFIER = re.compile(r"\b[A-Za-z_$][\w$]*\b")
_ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|(.*)\|(.*)\|\s*$")
_QUOTED = re.compile(r'"([^"]+)"')
_PLACEHOLDER = re.compile(r"\{\d+\}")


def strip_comments(text: str) -> str:
    """Blanks // and /* */ comments, keeping string and template literals and every newline."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in "'\"`":
            end = i + 1
            while end < n and text[end] != c:
                end += 2 if text[end] == "\\" else 1
            out.append(text[i : end + 1])
            i = end + 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def argument_end(text: str, start: int) -> int:
    """The index of the comma or closing bracket that ends the argument starting at `start`."""
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c in "'\"`":
            end = i + 1
            while end < len(text) and text[end] != c:
                end += 2 if text[end] == "\\" else 1
            i = end + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return i
            depth -= 1
        elif c == "," and depth == 0:
            return i
        i += 1
    return i


def literals(expression: str) -> set:
    return {a or b for a, b in _LITERAL.findall(expression)}


def page_sources(web_src: pathlib.Path) -> dict:
    sources = {}
    for path in sorted(web_src.rglob("*")):
        if path.suffix not in (".ts", ".tsx") or {"generated", "locales"} & set(path.relative_to(web_src).parts):
            continue
        sources[path] = strip_comments(path.read_text(encoding="utf-8"))
    return sources


def declared_values(sources: dict, own: pathlib.Path, name: str) -> set:
    """The literals a name is given: `const name = ...;` or `name: 'a' | 'b'`, in its own file, else in the others
    (an imported constant)."""
    value = re.compile(r"\b(?:const|let)\s+" + re.escape(name) + r"\s*(?::[^=;]+)?=\s*([^;]+);")
    annotated = re.compile(r"\b" + re.escape(name) + r"\s*:\s*((?:'[^']*'\s*\|\s*)*'[^']*')")

    def given(text: str) -> set:
        found = set()
        for match in value.finditer(text):
            found |= literals(match.group(1))
        for match in annotated.finditer(text):
            found |= literals(match.group(1))
        return found

    found = given(sources[own])
    if not found:
        for path, text in sources.items():
            if path != own:
                found |= given(text)
    return found


def page_calls(root: pathlib.Path) -> set:
    web_src = root / "apps/desktop/web/src"
    sources = page_sources(web_src)
    called = set()
    for path, text in sources.items():
        for match in _CALL.finditer(text):
            start = match.end()
            if match.group(1) is not None:  # skip the bridge, the first argument
                first_end = argument_end(text, start)
                if first_end >= len(text) or text[first_end] != ",":
                    continue
                start = first_end + 1
            expression = text[start : argument_end(text, start)]
            names = literals(expression)
            for identifier in set(_IDENTIFIER.findall(_LITERAL.sub(" ", expression))):
                names |= declared_values(sources, path, identifier)
            called |= names
    return called


def served_spellings(ipc: pathlib.Path) -> dict:
    """Subject -> the character its served names have in place of the dot (command_names.hpp)."""
    names = ipc / "command_names.hpp"
    return dict(_SPELLING.findall(names.read_text(encoding="utf-8"))) if names.exists() else {}


def served_form(declared: str, spellings: dict) -> str:
    subject, dot, verb = declared.partition(".")
    return subject + spellings[subject] + verb if dot and subject in spellings else declared


def served_commands(root: pathlib.Path) -> set:
    ipc = root / "components/quillpost-ipc/include/quillpost/ipc"
    spellings = served_spellings(ipc)
    table = (ipc / "command_table.hpp").read_text(encoding="utf-8")
    declared = _SIGNATURE.findall((ipc / "command_signatures.hpp").read_text(encoding="utf-8"))
    declared += _SERVED_NAME.findall(table)
    served = {served_form(name, spellings) for name in declared}
    served |= set(_SHELL_REQUEST.findall(table))
    for header in sorted((root / "apps/desktop/src").glob("*.hpp")):
        served |= set(_SHELL_REQUEST.findall(header.read_text(encoding="utf-8")))
    return served


def shown_texts(root: pathlib.Path):
    """Whether a text is one the window shows in English: a text of the table, or one with its `{n}` filled in.

    A text that counts keeps its English with its places as the table's key; its value is the plural message.
    """
    table = json.loads((root / "apps/desktop/web/src/locales/en.json").read_text(encoding="utf-8"))
    texts = {text for text in table.values() if isinstance(text, str)} | set(table.keys())
    patterns = [
        re.compile("^" + ".+".join(re.escape(part) for part in _PLACEHOLDER.split(text)) + "$")
        for text in texts
        if _PLACEHOLDER.search(text)
    ]
    return lambda quoted: quoted in texts or any(pattern.match(quoted) for pattern in patterns)


def documented(root: pathlib.Path) -> tuple:
    rows, problems = {}, []
    shown = shown_texts(root)
    for number, line in enumerate((root / "docs/commands.md").read_text(encoding="utf-8").splitlines(), 1):
        match = _ROW.match(line)
        if not match:
            continue
        name, control, reason = match.group(1), match.group(2).strip(), match.group(3).strip()
        where = f"docs/commands.md:{number}"
        if name in rows:
            problems.append(f"{where}: `{name}` has a second row")
            continue
        # A row found wrong here is not held against the page's calls as well.
        rows[name] = None
        if bool(control) == bool(reason):
            problems.append(f"{where}: `{name}` needs either a control or a reason, not both or neither")
        elif reason and not any(reason.startswith(kind + ":") and reason[len(kind) + 1 :].strip() for kind in REASONS):
            problems.append(f"{where}: `{name}`'s reason must start with one of: " + "; ".join(REASONS))
        else:
            rows[name] = (control, reason)
        for quoted in _QUOTED.findall(control):
            if not shown(quoted):
                problems.append(f'{where}: `{name}` names the control "{quoted}", which the window does not show')
    return rows, problems


def check(root: pathlib.Path) -> tuple:
    served = served_commands(root)
    called = page_calls(root)
    rows, problems = documented(root)
    notes = []
    for name in sorted(served - rows.keys()):
        problems.append(f"`{name}` is served but has no row in docs/commands.md")
    for name in sorted(rows.keys() - served):
        problems.append(f"`{name}` has a row in docs/commands.md but the program does not serve it")
    for name in sorted(served & rows.keys()):
        if rows[name] is None:
            continue
        control, reason = rows[name]
        if control and name not in called:
            problems.append(f"`{name}`: docs/commands.md names a control, but no page source calls it")
        elif reason and name in called:
            notes.append(f"`{name}`: the page calls it now; docs/commands.md still gives a reason")
    return problems, notes


def self_test(fixtures: pathlib.Path) -> int:
    problems, notes = check(fixtures)
    expected = (fixtures / "expected.txt").read_text(encoding="utf-8").splitlines()
    got = problems + ["note " + note for note in notes]
    if got == expected:
        return 0
    print("expected:\n  " + "\n  ".join(expected) + "\ngot:\n  " + "\n  ".join(got))
    return 1


def main() -> int:
    if len(sys.argv) == 3 and sys.argv[1] == "--self-test":
        return self_test(pathlib.Path(sys.argv[2]))
    if len(sys.argv) != 2:
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    problems, notes = check(pathlib.Path(sys.argv[1]))
    for line in notes:
        print("note: " + line)
    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} finding(s): give each command its control or its reason in docs/commands.md",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
