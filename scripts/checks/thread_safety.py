#!/usr/bin/env python3
"""Checks the lock annotations (QUILLPOST_GUARDED_BY and friends) with clang's thread-safety analysis.

The build itself uses g++, which ignores the annotations. This check parses the translation units that hold
annotations, or include a header that does, with clang (-fsyntax-only -Wthread-safety, warnings as errors), with
the flags of the build's compile_commands.json, several at a time. Exit status 0: no finding; 1: findings or a unit
clang cannot parse; 77: no clang 16 or later here (CTest reports the check as skipped).

clang 16 and libstdc++ 12: libstdc++ offers std::expected only when __cpp_concepts reaches 202002L, which clang 16
does not claim although it implements what <expected> needs (conditionally trivial special members), so the check
raises the macro.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

SKIP = 77
ANNOTATION = re.compile(r"\bQUILLPOST_(GUARDED_BY|PT_GUARDED_BY|REQUIRES|REQUIRES_SHARED|EXCLUDES|ACQUIRE|RELEASE)\(")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# The definitions of the annotations and of the lock types: including them alone is no reason to check a unit.
DEFINITIONS = ("quillpost/contracts/thread_annotations.hpp", "quillpost/contracts/mutex.hpp")
MIN_CLANG = 16


def find_clang(explicit):
    candidates = [explicit] if explicit else [f"clang++-{v}" for v in range(22, MIN_CLANG - 1, -1)] + ["clang++"]
    for name in candidates:
        path = shutil.which(name) if name else None
        if not path:
            continue
        out = subprocess.run([path, "-dumpversion"], capture_output=True, text=True).stdout.strip()
        try:
            if int(out.split(".")[0]) >= MIN_CLANG:
                return path
        except ValueError:
            pass
    return None


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def annotated_headers(source_dir):
    found = []
    for top in ("components", "apps"):
        for dirpath, _, files in os.walk(os.path.join(source_dir, top)):
            for name in files:
                path = os.path.join(dirpath, name)
                if name.endswith((".hpp", ".h")) and not path.endswith(DEFINITIONS) and ANNOTATION.search(read(path)):
                    found.append(path)
    return found


def include_dirs(args):
    dirs = []
    for i, arg in enumerate(args):
        if arg == "-I" and i + 1 < len(args):
            dirs.append(args[i + 1])
        elif arg.startswith("-I"):
            dirs.append(arg[2:])
    return dirs


def includes_any(source, text, args, headers):
    """Whether the source includes one of the headers itself, its includes resolved as the compiler would."""
    dirs = [os.path.dirname(source)] + include_dirs(args)
    for included in INCLUDE.findall(text):
        for folder in dirs:
            candidate = os.path.realpath(os.path.join(folder, included))
            if os.path.exists(candidate):
                if candidate in headers:
                    return True
                break
    return False


def clang_command(entry, clang):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out = [clang]
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-include"):  # the object, and the g++ precompiled header
            skip = True
            continue
        if arg == "-c" or arg.startswith(("-W", "-fpch-preprocess")):
            continue
        out.append("-std=c++2b" if arg.startswith("-std=") else arg)
    return out + ["-fsyntax-only", "-U__cpp_concepts", "-D__cpp_concepts=202002L",
                  "-Wno-everything", "-Wthread-safety", "-Wthread-safety-beta", "-Werror"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--clang", help="the clang++ to use (default: the newest clang++-N on PATH, N >= 16)")
    parser.add_argument("--list", action="store_true", help="only list the units that would be checked")
    parser.add_argument("only", nargs="*", help="check only the units whose paths contain one of these")
    options = parser.parse_args()

    clang = find_clang(options.clang)
    if not clang and not options.list:
        print(f"No clang++ {MIN_CLANG} or later found (Debian: clang-16): the lock check is skipped.")
        return SKIP

    with open(os.path.join(options.build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    headers = {os.path.realpath(h) for h in annotated_headers(os.path.abspath(options.source_dir))}
    units = {}
    for entry in entries:
        source = entry["file"]
        if source in units or not source.endswith(".cpp"):
            continue
        text = read(source)
        args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        if ANNOTATION.search(text) or includes_any(source, text, args, headers):
            units[source] = entry
    if options.only:
        units = {k: v for k, v in units.items() if any(part in k for part in options.only)}
    if options.list:
        print("\n".join(sorted(units)))
        return 0

    def check(item):
        source, entry = item
        result = subprocess.run(clang_command(entry, clang), cwd=entry["directory"], capture_output=True, text=True)
        return source, result.returncode, result.stderr

    failures = 0
    with ThreadPoolExecutor(max(1, options.jobs)) as pool:
        for source, code, errors in pool.map(check, sorted(units.items())):
            if code != 0:
                failures += 1
                print(f"--- {os.path.relpath(source, options.source_dir)}\n{errors}")
    print(f"{len(units)} units checked with {clang} against {len(headers)} annotated headers: "
          f"{failures} with findings.")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
