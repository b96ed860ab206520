#!/usr/bin/env python3
"""Fails on a temporary that owns memory inside a co_await full-expression of the production code.

Usage: coroutine_temporaries.py ROOT...            (each ROOT a folder; tests/ and bench/ folders are not read)
       coroutine_temporaries.py --self-test FIXTURES   (the checker against its own cases)

g++ 12 destroys such a temporary twice when it lives across the suspension (docs/conventions.md, "Coroutines on
g++ 12"): `co_await publish(std::string(text))` or `co_await run([copy] { ... })` frees the string or the
lambda's captures twice. Within the full-expression of each co_await the check reports
- a lambda that captures anything;
- an owning standard type built in place: std::string, std::vector, std::function, a map, a set, a smart
  pointer... (`std::string(x)`, `std::vector<int>{...}`), and std::to_string, std::format, std::make_shared,
  std::make_unique;
- a braced temporary, `Type{...}` or a braced list given as an argument;
- a call, other than the awaited one, of a function the tree declares as returning such a type, a
  std::expected, or an awaitable (an awaitable owns the frame of its coroutine);
- a std::optional of such a type built in place (`std::optional<std::string>(x)`);
- a string made by `+` from a string literal or a name the file declares as a std::string (`s + t`, `"a" + s`);
- a `.substr()` of anything the file does not declare as a std::string_view;
- a string literal passed where the tree declares a std::string parameter by value: the call builds the string.
A named value, std::move of one, a number, a reference or a call returning something that owns nothing is
fine. To fix a finding, name the temporary first: `auto text = std::string(x); co_await publish(std::move(text));`.
Exit status 0: nothing found; 1: findings; 2: usage.
"""

import pathlib
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".ipp")
SKIPPED_FOLDERS = {"tests", "bench", "fixtures", "node_modules", "web"}

OWNING_TYPES = (r"string|wstring|vector|function|move_only_function|map|multimap|set|multiset|unordered_map|"
                r"unordered_set|deque|list|forward_list|shared_ptr|unique_ptr|any|expected")
OWNING_BUILD = re.compile(r"\bstd\s*::\s*(?:(?:" + OWNING_TYPES + r")\b|(?:to_string|format|make_shared|"
                          r"make_unique)\b)")
# The return type of a declaration whose calls make an owning temporary.
OWNING_RETURN = re.compile(r"(?:\bstd\s*::\s*(?:" + OWNING_TYPES + r")|\b(?:\w+\s*::\s*)*(?:Awaitable|awaitable))\b")
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
CO_AWAIT = re.compile(r"\bco_await\b")
OPEN = {"(": ")", "[": "]", "{": "}"}
CLOSE = {v: k for k, v in OPEN.items()}
NOT_CALLS = {"if", "while", "for", "switch", "return", "sizeof", "alignof", "decltype", "static_cast",
             "const_cast", "reinterpret_cast", "dynamic_cast", "co_await", "co_return", "co_yield", "catch",
             "noexcept", "requires"}


def blank_comments_and_literals(text):
    """The text with comments and the insides of string and character literals turned into spaces, so offsets
    and lines stay as they were."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren]
            end = text.find(")" + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append('"' + re.sub(r"[^\n]", " ", text[i + 1:end - 1])[1:] + ' "')
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator: 1'000
                out.append(c)
                i += 1
                continue
            out.append(c + " " * (j - i - 1) + (c if j < n else ""))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def matching(text, start):
    """The offset just past the bracket that closes the one at `start`, or len(text)."""
    depth = []
    for i in range(start, len(text)):
        c = text[i]
        if c in OPEN:
            depth.append(OPEN[c])
        elif c in CLOSE:
            if not depth or depth.pop() != c:
                return i
            if not depth:
                return i + 1
    return len(text)


def skip_angles(text, i):
    """Past a template argument list starting at text[i] == '<', or i when it is none."""
    depth = 0
    for j in range(i, len(text)):
        c = text[j]
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
            if depth == 0:
                return j + 1
        elif c in ";{}" or (c in "()" and depth == 0):
            return i
        elif c == "(":
            j2 = matching(text, j)
            if j2 <= j:
                return i
    return i


REFERENCE_RETURN = re.compile(r"[\w>]\s*[&*]\s*(?:\w+\s*::\s*)*(\w+)\s*\([^;{}]*\)\s*(?:const\s*)?(?:noexcept\s*)?"
                              r"(?:override\s*)?[{;]")


def owning_function_names(texts):
    """Names the tree declares with an owning return type (by value, not a reference or a pointer), less those it
    also declares returning a reference or a pointer: a name shared that way cannot be told apart at a call."""
    names = set()
    references = set()
    for text in texts:
        references |= set(REFERENCE_RETURN.findall(text))
    for text in texts:
        for match in OWNING_RETURN.finditer(text):
            i = match.end()
            while i < len(text) and text[i].isspace():
                i += 1
            if i < len(text) and text[i] == "<":
                past = skip_angles(text, i)
                if past == i:
                    continue
                i = past
            declared = re.match(r"\s*((?:\w+\s*::\s*)*)(~?\w+)\s*\(", text[i:])
            if declared and not declared.group(2).startswith("~") and declared.group(2) not in NOT_CALLS:
                names.add(declared.group(2))
    return names - references


def split_arguments(text, open_paren):
    """The arguments of the call whose "(" is at `open_paren`, split at its top-level commas."""
    close = matching(text, open_paren)
    arguments, depth, begin = [], 0, open_paren + 1
    for i in range(open_paren + 1, close - 1):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            arguments.append(text[begin:i])
            begin = i + 1
    if close - 1 > begin or arguments:
        arguments.append(text[begin:close - 1])
    return arguments


STRING_BY_VALUE = re.compile(r"^\s*(?:const\s+)?std\s*::\s*string\s+\w+\s*(?:=.*)?$", re.S)
DECLARATION = re.compile(r"\b(\w+)\s*\(")


def string_parameter_positions(texts):
    """For each function name the tree declares with std::string parameters taken by value, their positions."""
    positions = {}
    for text in texts:
        for match in DECLARATION.finditer(text):
            name = match.group(1)
            if name in NOT_CALLS:
                continue
            close = matching(text, match.end() - 1)
            if not re.compile(r"\s*(?:const\b\s*)?(?:noexcept\b\s*)?(?:override\b\s*)?(?:->[^;{]*)?[;{]").match(
                    text, close):
                continue
            if not re.search(r"[\w>&*]\s+(?:\w+\s*::\s*)*$", text[max(0, match.start() - 200):match.start()]):
                continue  # a call, not a declaration: no return type before the name
            for index, parameter in enumerate(split_arguments(text, match.end() - 1)):
                if STRING_BY_VALUE.match(parameter):
                    positions.setdefault(name, set()).add(index)
    return positions


STRING_NAME = re.compile(r"\bstd\s*::\s*string\s*(?:const\s*)?&{0,2}\s*(\w+)\s*[=;,){\[]")
VIEW_NAME = re.compile(r"\bstd\s*::\s*string_view\s*(?:const\s*)?&?\s*(\w+)\s*[=;,){\[]")


def statement_bounds(text, at):
    """The full-expression around the co_await at `at`: back to the statement's start, on to its end."""
    depth = 0
    start = at
    while start > 0:
        c = text[start - 1]
        if c in ")]}":
            if c == "}" and depth == 0:
                break
            depth += 1
        elif c in "([{":
            if depth == 0:
                break
            depth -= 1
        elif c == ";" and depth == 0:
            break
        start -= 1
    # `while (x) co_await y;`: the condition before the co_await is a full-expression of its own.
    control = re.compile(r"\s*(?:else\s+)?(?:if|while|for|switch)\s*(?:constexpr\s*)?\(").match(text, start)
    if control:
        past = matching(text, control.end() - 1)
        if past <= at:
            start = past
    else_only = re.compile(r"\s*else\b").match(text, start)
    if else_only and not control:
        start = else_only.end()
    end = at
    depth = 0
    while end < len(text):
        c = text[end]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif c == ";" and depth == 0:
            break
        end += 1
    return start, end


def lambdas(text, start, end):
    """(introducer start, captures, body start, body end) of each lambda in text[start:end]."""
    found = []
    i = start
    while i < end:
        if text[i] == "[" and not text.startswith("[[", i):
            before = text[start:i].rstrip()
            close = matching(text, i)
            if not before or before[-1] not in ")]" and not (before[-1].isalnum() or before[-1] == "_"):
                after = text[close:end]
                head = re.match(r"\s*(?:<[^>]*>\s*)?(?:\([^{;]*?\)\s*)?(?:mutable\s*|constexpr\s*|noexcept\s*)*"
                                r"(?:->\s*[^{;]*?)?\{", after)
                if head:
                    body = close + head.end() - 1
                    found.append((i, text[i + 1:close - 1].strip(), body, matching(text, body)))
                    i = close
                    continue
        i += 1
    return found


def awaited_chain(text, at, end):
    """The offsets of the names called in the postfix expression that the co_await at `at` awaits
    (`a.b().c(x)`: b and c): the awaited call and the receivers it is reached through."""
    called = set()
    i = at + len("co_await")
    while i < end and text[i].isspace():
        i += 1
    if i < end and text[i] == "(":  # (*lock)->acquire()
        i = matching(text, i)
    while i < end:
        m = re.compile(r"\s*(?:\.|->|::)?\s*(\w+)\s*").match(text, i)
        if not m:
            break
        name_at, i = m.start(1), m.end()
        if i < end and text[i] == "<":
            i = skip_angles(text, i)
        j = i
        while j < end and text[j].isspace():
            j += 1
        if j < end and text[j] == "(":
            called.add(name_at)
            i = matching(text, j)
        if not re.compile(r"\s*(?:\.|->|::)").match(text, i):
            break
    return called


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def findings_in(text, owning_names, string_parameters=None):
    """(line, what) of each owning temporary in a co_await full-expression."""
    string_parameters = string_parameters or {}
    string_names = set(STRING_NAME.findall(text))
    view_names = set(VIEW_NAME.findall(text))
    found = set()
    seen_statements = set()
    for await_match in CO_AWAIT.finditer(text):
        start, end = statement_bounds(text, await_match.start())
        if (start, end) in seen_statements:
            continue
        seen_statements.add((start, end))
        callees = set()
        for m in CO_AWAIT.finditer(text, start, end):
            callees |= awaited_chain(text, m.start(), end)
        bodies = []  # each lambda from its introducer to its body's end: its head and body are not the expression's
        for introducer, captures, body, body_end in lambdas(text, start, end):
            if any(b < introducer < e for b, e in bodies):
                continue  # a lambda inside another's body belongs to that body's statements
            # A closure of references and `this` owns nothing; one that copies anything may.
            by_value = [c for c in (c.strip() for c in captures.split(",")) if c and not c.startswith("&") and
                        c not in ("this", "*this")]
            if by_value or "*this" in captures:
                found.add((line_of(text, introducer), "a lambda with captures"))
            bodies.append((introducer, body_end))

        def inside_body(offset):
            return any(b < offset < e for b, e in bodies)

        for m in OWNING_BUILD.finditer(text, start, end):
            rest = m.end()
            while rest < end and text[rest].isspace():
                rest += 1
            if rest < end and text[rest] == "<":
                rest = skip_angles(text, rest)
            built = re.compile(r"\s*[({]").match(text, rest)
            if built and not inside_body(m.start()):
                found.add((line_of(text, m.start()), "an owning std:: temporary"))
        for m in IDENTIFIER.finditer(text, start, end):
            name = m.group(0)
            if name not in owning_names or m.start() in callees or inside_body(m.start()):
                continue
            rest = m.end()
            if rest < end and text[rest] == "<":
                rest = skip_angles(text, rest)
            # A call of another library's function of the same name (boost::asio::buffer) is not one of ours.
            qualified = re.search(r"(?:\b(?:std|boost|asio|beast|http)\s*::\s*|\boperator\s*)$", text[start:m.start()])
            if re.match(r"\s*\(", text[rest:end]) and not qualified:
                found.add((line_of(text, m.start()), f"the result of {name}()"))
        for m in re.finditer(r"\bstd\s*::\s*optional\s*<", text[start:end]):
            at = start + m.start()
            past = skip_angles(text, start + m.end() - 1)
            if past == start + m.end() - 1 or inside_body(at):
                continue
            if OWNING_BUILD.search(text, start + m.end(), past) and re.compile(r"\s*[({]").match(text, past):
                found.add((line_of(text, at), "an owning std:: temporary"))
        for m in re.finditer(r"(?<![+])\+(?![+=])", text[start:end]):
            at = start + m.start()
            if inside_body(at):
                continue
            left = re.search(r"(\w+)\s*$|\"\s*$", text[start:at])
            right = re.compile(r"\s*(?:(\w+)|\")").match(text, at + 1)
            operands = [g for g in ((left.group(1) if left else None), (right.group(1) if right else None)) if g]
            literal = (left and left.group(1) is None) or (right and right.group(1) is None)
            if literal or any(name in string_names and name not in view_names for name in operands):
                found.add((line_of(text, at), "a string concatenation"))
        for m in re.finditer(r"(\w+)?\s*(?:\.|->)\s*substr\s*\(", text[start:end]):
            at = start + m.start()
            if inside_body(at) or (m.group(1) and m.group(1) in view_names):
                continue
            found.add((line_of(text, at), "the result of substr()"))
        for m in IDENTIFIER.finditer(text, start, end):
            indices = string_parameters.get(m.group(0))
            if not indices or inside_body(m.start()):
                continue
            paren = re.compile(r"\s*\(").match(text, m.end())
            if not paren:
                continue
            arguments = split_arguments(text, paren.end() - 1)
            if any(i < len(arguments) and arguments[i].strip().startswith('"') for i in indices):
                found.add((line_of(text, m.start()), "a literal made into a std::string parameter"))
        for m in re.finditer(r"(\b[A-Z]\w*(?:\s*<[^;{}()]*>)?\s*|[(,]\s*)\{", text[start:end]):
            brace = start + m.end() - 1
            if inside_body(brace):
                continue
            found.add((line_of(text, brace), "a braced temporary"))
    return sorted(found)


def production_files(roots):
    for root in roots:
        root = pathlib.Path(root)
        paths = [root] if root.is_file() else sorted(root.rglob("*"))
        for path in paths:
            if path.suffix in SOURCE_SUFFIXES and path.is_file() and not (
                    set(path.relative_to(root).parts[:-1]) & SKIPPED_FOLDERS if path != root else False):
                yield path


def check(roots):
    files = list(production_files(roots))
    texts = {path: blank_comments_and_literals(path.read_text(encoding="utf-8", errors="replace")) for path in files}
    names = owning_function_names(texts.values())
    string_parameters = string_parameter_positions(texts.values())
    problems = []
    for path, text in texts.items():
        if "co_await" not in text:
            continue
        for line, what in findings_in(text, names, string_parameters):
            problems.append(f"{path}:{line}: {what} lives across a co_await; name it before the co_await")
    return problems


def self_test(fixtures):
    """The checker must report exactly the fixture lines marked with a "// flagged" comment."""
    files = list(production_files([fixtures]))
    wanted = {f"{path}:{number}" for path in files
              for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1) if "// flagged" in line}
    reported = {problem.split(": ")[0] for problem in check([fixtures])}
    for missed in sorted(wanted - reported):
        print(f"{missed}: not reported")
    for extra in sorted(reported - wanted):
        print(f"{extra}: reported but fine")
    return 0 if wanted == reported and wanted else 1


def main(argv):
    if len(argv) == 3 and argv[1] == "--self-test":
        return self_test(pathlib.Path(argv[2]))
    if len(argv) < 2 or argv[1].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(argv[1:])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} owning temporar{'y' if len(problems) == 1 else 'ies'} inside a co_await",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
