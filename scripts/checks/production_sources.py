"""What the source checks of this folder share: which files are production code, and how a check is held to its
own fixtures and run from the command line.

Production code is every C++ file under components/ and apps/desktop/src/ outside test code (tests/, the *_tests
folders, fakes, fake servers, the contracts' testing library, benchmarks and fixtures).
"""

import pathlib
import re
import sys

SUFFIXES = (".cpp", ".hpp", ".h", ".ipp")
# Folders of test code, by name.
TEST_FOLDER = re.compile(r"^(?:tests?|.*_tests|fakes?|fake_servers|testing|bench|fixtures)$")


def production_files(root, skipped=()):
    """(path, path relative to root) of each production source below root, but the relative paths in skipped."""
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
            if relative.as_posix() in skipped:
                continue
            yield path, relative


def without_comments_and_literals(text):
    """Comments and string literals blanked, lines kept."""
    def blank(match):
        return re.sub(r"[^\n]", " ", match.group(0))
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"', blank, text, flags=re.S)


def self_test(fixtures, check, finds, what, skipped=()):
    """The check must report exactly the fixture lines marked with a "// flagged" comment, and the fixtures must
    hold test code with what it looks for (finds(text) is true), which must pass."""
    wanted = {f"{relative}:{number}" for path, relative in production_files(fixtures, skipped)
              for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1) if "// flagged" in line}
    test_code = [p for p in fixtures.rglob("*") if p.is_file() and finds(p.read_text())]
    reported = {problem.split(": ")[0] for problem in check(fixtures)}
    for missed in sorted(wanted - reported):
        print(f"{missed}: not reported")
    for extra in sorted(reported - wanted):
        print(f"{extra}: reported but fine")
    if len(test_code) <= len({r.split(":")[0] for r in wanted}):
        print(f"the fixtures hold no test code with {what}, which must pass")
        return 1
    return 0 if wanted == reported and wanted else 1


def main(argv, doc, check, finds, what, found):
    """`SCRIPT SOURCE_DIR` or `SCRIPT --self-test FIXTURES`; exit status 0: none found, 1: found, 2: usage."""
    if len(argv) == 3 and argv[1] == "--self-test":
        return self_test(pathlib.Path(argv[2]), check, finds, what)
    if len(argv) != 2 or argv[1].startswith("-"):
        print(doc, file=sys.stderr)
        return 2
    problems = check(pathlib.Path(argv[1]))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} {found}", file=sys.stderr)
        return 1
    return 0
