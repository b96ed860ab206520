"""The command line of the checks that read one tree and list their findings: `CHECK ROOT` prints each finding and
fails when there is one; `CHECK --self-test FIXTURES` runs the check on its own small tree of cases and compares
what it finds with FIXTURES/expected.txt, line for line."""

import pathlib
import sys


def self_test(check, fixtures):
    got = check(fixtures)
    expected = (fixtures / "expected.txt").read_text(encoding="utf-8").splitlines()
    if got == expected:
        return 0
    print("expected:\n  " + "\n  ".join(expected) + "\ngot:\n  " + "\n  ".join(got))
    return 1


def run(check, usage, summary):
    """`summary` says what a number of findings are, for the closing line on standard error."""
    if len(sys.argv) == 3 and sys.argv[1] == "--self-test":
        return self_test(check, pathlib.Path(sys.argv[2]))
    if len(sys.argv) != 2:
        print(usage, file=sys.stderr)
        return 2
    findings = check(pathlib.Path(sys.argv[1]))
    for finding in findings:
        print(finding)
    if findings:
        print(f"{len(findings)} {summary}", file=sys.stderr)
        return 1
    return 0
