#!/usr/bin/env python3
"""Fails when a function returning std::expected (or an alias of it) lacks [[nodiscard]].

Usage: expected_nodiscard.py ROOT...   (each ROOT is a component folder or a folder of components)
       expected_nodiscard.py --fix ROOT...   (adds the missing attributes; then run git clang-format)
       expected_nodiscard.py --self-test FIXTURES   (the checker against its own table of cases)

What it looks at: every header and source under ROOT's include/ and src/ folders. Comments, string and character
literals and preprocessor lines are blanked first. Only declarations at namespace or class scope count; anything
inside a function body, a lambda or an initializer is skipped, so a local `std::expected<int, E> value(...)` never
trips it. Lambdas are not checked.

How to satisfy it:
- Put `[[nodiscard]]` at the front of every declaration whose return type is `std::expected<...>` or an alias
  declared with `using Name = std::expected<...>` (before `static`, `virtual`, `inline`, `friend`, after any
  `template <...>` head).
- A definition (with a body) may go without it when a declaration of the same name in the same component has it:
  a header's `[[nodiscard]]` covers its definition in the source and an out-of-class `Type::name(...)` body.
- A friend declaration without a body is skipped: the compiler ignores an attribute there. The befriended
  function's own declaration (or, failing one, its definition) carries `[[nodiscard]]`; a hidden friend defined
  in the class carries it like any other definition.
"""

import pathlib
import re
import sys

_EXTENSIONS = {".hpp", ".cpp", ".h", ".cc", ".ipp"}
_SCOPE_OPENER = re.compile(r"\b(namespace|class|struct|union|enum)\b[^()]*$|\bextern\s*$")
_ALIAS = re.compile(r"\busing\s+([A-Za-z_]\w*)\s*=\s*std\s*::\s*expected\s*<")
_NAME_AFTER_TYPE = re.compile(r"\s*((?:[A-Za-z_]\w*\s*::\s*)*)(operator\s*\(\s*\)|operator[^\s(]+|~?[A-Za-z_]\w*)\s*\(")
_NODISCARD = re.compile(r"\[\[[^\]]*\bnodiscard\b")
_FRIEND = re.compile(r"\bfriend\b")


def blank(text: str) -> str:
    """Replaces comments, literals and preprocessor lines with spaces, keeping every newline in place."""
    out = list(text)
    i, n = 0, len(text)
    at_line_start = True

    def wipe(start: int, end: int) -> None:
        for k in range(start, min(end, n)):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if c == "\n":
            at_line_start = True
            i += 1
            continue
        if at_line_start and c == "#":
            end = i
            while end < n and (text[end] != "\n" or text[end - 1] == "\\"):
                end += 1
            wipe(i, end)
            i = end
            continue
        if not c.isspace():
            at_line_start = False
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            wipe(i, end)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            wipe(i, end)
            i = end
        elif text.startswith('R"', i) and re.search(r"(?:^|[^\w])(?:u8|u|U|L)?$", text[max(0, i - 3):i]):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren] if open_paren >= 0 else ""
            end = text.find(")" + delimiter + '"', open_paren) if open_paren >= 0 else -1
            end = n if end < 0 else end + len(delimiter) + 2
            wipe(i, end)
            i = end
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isdigit())):
            end = i + 1
            while end < n and text[end] != c and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            wipe(i, end + 1)
            i = end + 1
        else:
            i += 1
    return "".join(out)


def closing(text: str, start: int, open_char: str, close_char: str) -> int:
    """Index just past the bracket that closes the one at `start`, or -1."""
    depth = 0
    for k in range(start, len(text)):
        if text[k] == open_char:
            depth += 1
        elif text[k] == close_char:
            depth -= 1
            if depth == 0:
                return k + 1
    return -1


def scope_positions(text: str) -> list[bool]:
    """For each character, whether it lies at namespace or class scope (outside every body and initializer)."""
    at_scope = [True] * len(text)
    stack: list[bool] = []
    boundary = 0
    for k, c in enumerate(text):
        inside_body = not all(stack)
        if c == "{":
            stack.append(bool(_SCOPE_OPENER.search(text[boundary:k])) and not inside_body)
            boundary = k + 1
        elif c == "}":
            if stack:
                stack.pop()
            boundary = k + 1
        elif c == ";":
            boundary = k + 1
        at_scope[k] = all(stack)
    return at_scope


def declarations(text: str, aliases: set[str]):
    """Yields (offset, name, prefix, is_definition) for each function declared with an expected return type."""
    at_scope = scope_positions(text)
    names = ["std\\s*::\\s*expected\\s*<"] + [re.escape(a) + r"\b" for a in sorted(aliases)]
    for match in re.finditer(r"(?<![\w:])(?:[A-Za-z_]\w*\s*::\s*)*(?:" + "|".join(names) + ")", text):
        start = match.start()
        if not at_scope[start]:
            continue
        arguments = re.compile(r"\s*<").match(text, match.end())
        if match.group().endswith("<"):
            end_of_type = closing(text, match.end() - 1, "<", ">")
        elif arguments:
            end_of_type = closing(text, arguments.end() - 1, "<", ">")
        else:
            end_of_type = match.end()
        if end_of_type < 0:
            continue
        name = _NAME_AFTER_TYPE.match(text, end_of_type)
        if not name:
            continue
        after_params = closing(text, name.end() - 1, "(", ")")
        if after_params < 0:
            continue
        tail = re.search(r"[;{]", text[after_params:])
        is_definition = bool(tail) and tail.group() == "{"
        boundary = max(text.rfind(";", 0, start), text.rfind("{", 0, start), text.rfind("}", 0, start)) + 1
        prefix = text[boundary:start]
        if _FRIEND.search(prefix) and not is_definition:
            continue  # an attribute on a friend that is not a definition is ignored; the function's own one counts
        qualified = bool(name.group(1))
        yield start, re.sub(r"\s+", "", name.group(2)), prefix, is_definition or qualified


def component_files(root: pathlib.Path) -> list[pathlib.Path]:
    return sorted(p for sub in ("include", "src") for p in (root / sub).rglob("*")
                  if p.suffix in _EXTENSIONS and p.is_file())


def components(roots: list[pathlib.Path]) -> list[pathlib.Path]:
    found = []
    for root in roots:
        if (root / "include").is_dir() or (root / "src").is_dir():
            found.append(root)
        else:
            found.extend(sorted(p for p in root.iterdir() if p.is_dir()))
    return found


def find_problems(roots: list[pathlib.Path]) -> list[tuple[pathlib.Path, int, str, bool]]:
    """(file, offset, name, is_definition) of every declaration that lacks [[nodiscard]] and is not covered."""
    texts = {}
    for component in components(roots):
        for path in component_files(component):
            texts[path] = (component, blank(path.read_text(encoding="utf-8", errors="replace")))
    # An alias declared in a header may be used anywhere; one declared in a source, only there. Public headers of
    # the components beside the checked ones count too (`ProviderResult` is declared in contracts).
    headers = {path: text for path, (_, text) in texts.items() if path.suffix != ".cpp"}
    for neighbour in {component.parent for component, _ in texts.values()}:
        for path in neighbour.glob("*/include/**/*"):
            if path.suffix in _EXTENSIONS and path.is_file() and path not in headers:
                headers[path] = blank(path.read_text(encoding="utf-8", errors="replace"))
    shared_aliases = {a for text in headers.values() for a in _ALIAS.findall(text)}
    found = {}
    for path, (component, text) in texts.items():
        aliases = shared_aliases | set(_ALIAS.findall(text))
        found[path] = list(declarations(text, aliases))
    covered: dict[pathlib.Path, set[str]] = {}
    for path, decls in found.items():
        component = texts[path][0]
        covered.setdefault(component, set()).update(name for _, name, prefix, _ in decls if _NODISCARD.search(prefix))
    problems = []
    for path, decls in found.items():
        component = texts[path][0]
        for offset, name, prefix, is_definition in decls:
            if _NODISCARD.search(prefix) or (is_definition and name in covered[component]):
                continue
            problems.append((path, offset, name, is_definition))
    return problems


def check(roots: list[pathlib.Path]) -> list[str]:
    problems = []
    for path, offset, name, _ in find_problems(roots):
        text = path.read_text(encoding="utf-8", errors="replace")
        line = text.count("\n", 0, offset) + 1
        problems.append(f"{path}:{line}: '{name}' returns std::expected without [[nodiscard]]")
    return problems


def fix(roots: list[pathlib.Path]) -> int:
    """Puts `[[nodiscard]] ` before each declaration found: declarations first, so that the definitions they cover
    stay as they are. Reformat the changed lines afterwards (`git clang-format`)."""
    changed = 0
    for declarations_only in (True, False):
        positions: dict[pathlib.Path, set[int]] = {}
        for path, offset, _, is_definition in find_problems(roots):
            if declarations_only and is_definition:
                continue
            text = blank(path.read_text(encoding="utf-8"))
            while specifier := re.search(r"\b(?:static|virtual|inline|friend|constexpr|explicit|extern)\s+$",
                                         text[:offset]):
                offset = specifier.start()
            positions.setdefault(path, set()).add(offset)
        for path, offsets in positions.items():
            raw = path.read_text(encoding="utf-8")
            for offset in sorted(offsets, reverse=True):
                raw = raw[:offset] + "[[nodiscard]] " + raw[offset:]
            path.write_text(raw, encoding="utf-8")
            changed += len(offsets)
    print(f"added [[nodiscard]] to {changed} declaration(s)")
    return 0


def self_test(fixtures: pathlib.Path) -> int:
    """Checks the checker: it must report exactly the fixture lines marked with a "// flagged" comment."""
    wanted = {f"{path}:{number}" for component in components([fixtures]) for path in component_files(component)
              for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1) if "// flagged" in line}
    reported = {problem.split(": ")[0] for problem in check([fixtures])}
    for missed in sorted(wanted - reported):
        print(f"{missed}: not reported")
    for extra in sorted(reported - wanted):
        print(f"{extra}: reported but fine")
    return 0 if wanted == reported and wanted else 1


def main(argv: list[str]) -> int:
    if len(argv) == 3 and argv[1] == "--self-test":
        return self_test(pathlib.Path(argv[2]))
    if len(argv) >= 3 and argv[1] == "--fix":
        return fix([pathlib.Path(a) for a in argv[2:]])
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check([pathlib.Path(a) for a in argv[1:]])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} function(s) returning std::expected lack [[nodiscard]]")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
