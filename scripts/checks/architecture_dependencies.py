#!/usr/bin/env python3
"""The dependency table of docs/architecture.md says what CMake links.

Usage: architecture_dependencies.py SOURCE_DIR
       architecture_dependencies.py --self-test FIXTURES  (the checker against its own small tree and expected findings)

Reads every components/quillpost-<name>/CMakeLists.txt (the DEPS and PRIVATE_DEPS of its quillpost_component call,
and any target_link_libraries of its library target quillpost_<name>) and apps/desktop/CMakeLists.txt (the targets
quillpost_desktop_shell and quillpost), keeps the quillpost::<name> libraries they name, and compares them with the
table whose header starts "| component | layer | uses | uses privately |". A cell lists component names separated
by commas (backticks allowed), or "-" for none.

Then compares what the code includes with the same table: a file under a component's src/ or include/ (the
desktop's src/) includes the headers of another component (quillpost/<name>/...) only when its row names that
component, and a public header (include/) only when its row names it as used publicly, since a privately linked
component's headers do not reach the component's users. Tests are not read: they link what they need.

Prints every difference and exits 1; exits 0 when there is none."""
import pathlib
import re
import sys

import tree_check

TABLE_HEADER = re.compile(r"^\|\s*component\s*\|\s*layer\s*\|\s*uses\s*\|\s*uses privately\s*\|")
COMPONENT_LIBRARY = re.compile(r"^quillpost::([a-z0-9_]+)$")
COMPONENT_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]quillpost/([a-z0-9_]+)/')
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".ipp", ".inc")
DESKTOP = "apps/desktop"
DESKTOP_TARGETS = ("quillpost_desktop_shell", "quillpost")


def strip_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def calls(text, command):
    """The argument lists of every call of `command` in CMake source without comments, as lists of words."""
    found = []
    for match in re.finditer(r"\b" + re.escape(command) + r"\s*\(", text):
        depth, index = 1, match.end()
        while index < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[index], 0)
            index += 1
        found.append(text[match.end():index - 1].split())
    return found


def add_libraries(words, public, private, mode):
    """Sorts the quillpost::<name> words into public and private; a keyword word switches the mode."""
    keywords = {"DEPS": "public", "PUBLIC": "public", "INTERFACE": "public", "PRIVATE_DEPS": "private",
                "PRIVATE": "private"}
    for word in words:
        if word in keywords:
            mode = keywords[word]
        elif word.isupper() and word.isidentifier():
            mode = None  # another keyword of quillpost_component: SOURCES, PCH, UNITY_EXCLUDE ...
        else:
            library = COMPONENT_LIBRARY.match(word)
            if library and mode:
                (public if mode == "public" else private).add(library.group(1))


def linked(cmake_file, name, targets):
    text = strip_comments(cmake_file.read_text(encoding="utf-8"))
    public, private = set(), set()
    for words in calls(text, "quillpost_component"):
        if len(words) >= 2 and words[0] == "NAME" and words[1] == name:
            add_libraries(words[2:], public, private, None)
    for words in calls(text, "target_link_libraries"):
        if words and words[0] in targets:
            add_libraries(words[1:], public, private, "public")
    return public, private - public


def from_cmake(root):
    result = {}
    for cmake_file in sorted((root / "components").glob("quillpost-*/CMakeLists.txt")):
        name = cmake_file.parent.name.removeprefix("quillpost-")
        result[name] = linked(cmake_file, name, ("quillpost_" + name,))
    desktop = root / DESKTOP / "CMakeLists.txt"
    if desktop.exists():
        result[DESKTOP] = linked(desktop, None, DESKTOP_TARGETS)
    return result


def names(cell):
    cell = cell.strip()
    if cell in ("", "-", "—"):
        return set()
    return {part.strip().strip("`").strip() for part in cell.split(",") if part.strip()}


def from_table(document):
    rows, findings, in_table = {}, [], False
    for line in document.read_text(encoding="utf-8").splitlines():
        if TABLE_HEADER.match(line):
            in_table = True
            continue
        if not in_table:
            continue
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if set(cells[0]) <= set("-: "):
            continue
        if len(cells) < 4:
            findings.append(f"the table's row {cells[0]!r} has fewer than four cells")
            continue
        name = cells[0].strip("`")
        if name in rows:
            findings.append(f"`{name}` has a second row in the table")
        rows[name] = (names(cells[2]), names(cells[3]))
    if not in_table:
        findings.append("no table with the header | component | layer | uses | uses privately |")
    return rows, findings


def check(root):
    document = root / "docs" / "architecture.md"
    table, findings = from_table(document)
    built = from_cmake(root)
    for name in sorted(set(built) - set(table)):
        findings.append(f"`{name}` is built but has no row in the table")
    for name in sorted(set(table) - set(built)):
        findings.append(f"`{name}` has a row in the table but no CMakeLists.txt")
    for name in sorted(set(built) & set(table)):
        (cmake_public, cmake_private), (table_public, table_private) = built[name], table[name]
        for dependency in sorted((cmake_public | cmake_private) | (table_public | table_private)):
            cmake = "public" if dependency in cmake_public else "private" if dependency in cmake_private else None
            said = "public" if dependency in table_public else "private" if dependency in table_private else None
            if cmake == said:
                continue
            if said is None:
                findings.append(f"`{name}` links `{dependency}` ({cmake}); the table does not say so")
            elif cmake is None:
                findings.append(f"`{name}`: the table says it uses `{dependency}`, CMake does not link it")
            else:
                findings.append(f"`{name}` links `{dependency}` {cmake}ly; the table says {said}ly")
    findings += include_findings(root, table, set(table) | set(built))
    return findings


def included(folder):
    """(component name, file, line number) of every include of a component's header under `folder`."""
    found = []
    for path in sorted(folder.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = COMPONENT_INCLUDE.match(line)
            if match:
                found.append((match.group(1), path, number))
    return found


def include_findings(root, table, known):
    findings = []
    for name in sorted(table):
        public, private = table[name]
        base = root / DESKTOP if name == DESKTOP else root / "components" / ("quillpost-" + name)
        for folder, allowed in (("src", public | private), ("include", public)):
            for dependency, path, number in included(base / folder):
                if dependency == name or dependency not in known or dependency in allowed:
                    continue
                where = f"{path.relative_to(base)}:{number}"
                if dependency in private:
                    findings.append(f"`{name}` includes `{dependency}` in a public header ({where}); the table names "
                                    "it only privately")
                else:
                    findings.append(f"`{name}` includes `{dependency}` ({where}); the table does not name it")
    return findings


def main():
    return tree_check.run(check, __doc__.splitlines()[2],
                          "difference(s) between docs/architecture.md and the CMakeLists.txt files or the includes")


if __name__ == "__main__":
    sys.exit(main())
