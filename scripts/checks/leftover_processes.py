#!/usr/bin/env python3
"""Lists the processes that a test run started and that still run after it, and fails when there is one.

    leftover_processes.py BUILD_DIR [--grace SECONDS] [--run NAME]...

A process belongs to the run by what the run gave it: its environment carries QUILLPOST_TEST_SUITE=BUILD_DIR (CTest
sets it for every test of that build, and the peers hand it on to daemons that start with an empty environment), or
its program, its working folder or its command line lies inside a folder that a test peer made for the run (the peers
list theirs in BUILD_DIR/test-peer-folders, a line "FOLDER<tab>RUN" each: servers such as Dovecot overwrite their
environment), or one of its ancestors belongs. A program of the build folder that nothing of the run started (the
developer's `make run`, anyone using the build) is not counted. With --run, or with QUILLPOST_CHECKED_TEST_RUN naming
a run (`make test` names its run so), only what the CTest runs of those names started counts: a process whose
environment carries QUILLPOST_TEST_RUN=NAME or that lies in a folder listed for one of them, or a descendant of one.
The check's own ancestors (CTest, make, the shell that started them) and what else they still run are not counted: a
process that a test left behind has lost its parent. A process that is still ending is given the grace period to go.

It is the suite's last step (`make test` runs it after every other test), so it is skipped (exit 77) unless
QUILLPOST_CHECK_LEFTOVERS is set: run among other tests it would find their servers still up.
"""

import argparse
import os
import sys
import time

MARKER = "QUILLPOST_TEST_SUITE"
RUN_MARKER = "QUILLPOST_TEST_RUN"
NEXT_RUN_MARKER = "QUILLPOST_NEXT_TEST_RUN"


def read(path: str) -> bytes:
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def link(path: str) -> str:
    try:
        return os.readlink(path)
    except OSError:
        return ""


def parent_of(pid: int) -> int:
    stat = read(f"/proc/{pid}/stat").decode(errors="replace")
    # The command name may hold spaces and parentheses: the fields start after the last ")".
    fields = stat[stat.rfind(")") + 2 :].split()
    return int(fields[1]) if len(fields) > 1 else 0


def is_zombie(pid: int) -> bool:
    stat = read(f"/proc/{pid}/stat").decode(errors="replace")
    fields = stat[stat.rfind(")") + 2 :].split()
    return not fields or fields[0] in ("Z", "X")


def parents() -> dict[int, int]:
    return {int(name): parent_of(int(name)) for name in os.listdir("/proc") if name.isdigit()}


def ancestors() -> set[int]:
    out = set()
    pid = os.getpid()
    while pid > 1 and pid not in out:
        out.add(pid)
        pid = parent_of(pid)
    return out


def inside(path: str, folder: str) -> bool:
    return path == folder or path.startswith(folder + "/")


def peer_folders(build_dir: str, runs: list[str]) -> list[str]:
    """The folders the peers listed (of the runs named, when there are any)."""
    folders = []
    for line in read(os.path.join(build_dir, "test-peer-folders")).decode(errors="replace").split("\n"):
        folder, _, run = line.partition("\t")
        if folder.strip() and (not runs or run.strip() in runs):
            folders.append(os.path.realpath(folder))
    return folders


def markers(build_dir: str, runs: list[str]) -> set[bytes]:
    if runs:
        # A CTest run given its name (QUILLPOST_NEXT_TEST_RUN, which it hands on as QUILLPOST_TEST_RUN) counts too.
        return {f"{marker}={run}".encode() for run in runs for marker in (RUN_MARKER, NEXT_RUN_MARKER)}
    return {f"{MARKER}={build_dir}".encode()}


def belongs(pid: int, marks: set[bytes], folders: list[str]) -> bool:
    if marks.intersection(read(f"/proc/{pid}/environ").split(b"\0")):
        return True
    exe, cwd = link(f"/proc/{pid}/exe"), link(f"/proc/{pid}/cwd")
    words = [w.decode(errors="replace") for w in read(f"/proc/{pid}/cmdline").split(b"\0") if w]
    for folder in folders:
        if inside(exe, folder) or inside(cwd, folder) or any(folder + "/" in w or w == folder for w in words):
            return True
    return False


def under(pid: int, roots: set[int], parent: dict[int, int]) -> bool:
    seen = set()
    while pid > 1 and pid not in seen:
        if pid in roots:
            return True
        seen.add(pid)
        pid = parent.get(pid, 0)
    return False


def leftovers(build_dir: str, runs: list[str] | None = None) -> dict[int, str]:
    mine = ancestors()
    parent = parents()
    folders = peer_folders(build_dir, runs or [])
    marks = markers(build_dir, runs or [])
    given = {pid for pid in parent if belongs(pid, marks, folders)}
    found = {}
    for pid in parent:
        if under(pid, mine, parent) or is_zombie(pid) or not under(pid, given, parent):
            continue
        command = read(f"/proc/{pid}/cmdline").replace(b"\0", b" ").decode(errors="replace").strip()
        found[pid] = command or read(f"/proc/{pid}/comm").decode(errors="replace").strip()
    return found


def self_test() -> int:
    """The check finds a process that a run left (its parent gone) by the build's marker, by a peer folder on its
    command line or by a marked parent; not another build's, not one its own callers still run, and not a program of
    the build folder that the run did not start. Asked for one run of the build, it finds that run's processes (by the
    run's name, its listed folders or a parent of the run) and no other run's."""
    import shutil
    import signal
    import subprocess
    import tempfile

    def left(cwd: str, env: dict[str, str], *command: str) -> int:
        # Started through a shell that ends at once, as a daemon leaves the test that started it.
        shell = subprocess.run(["sh", "-c", '"$@" >/dev/null 2>&1 & echo $!', "sh", *command], cwd=cwd, env=env,
                               capture_output=True, text=True, check=True)
        return int(shell.stdout.strip())

    failures = []
    with tempfile.TemporaryDirectory() as ours, tempfile.TemporaryDirectory() as theirs, \
            tempfile.TemporaryDirectory() as peer, tempfile.TemporaryDirectory() as second_peer:
        ours, theirs, peer, second_peer = (os.path.realpath(p) for p in (ours, theirs, peer, second_peer))
        with open(os.path.join(ours, "test-peer-folders"), "w") as listed:
            listed.write(f"{peer}\tfirst\n{second_peer}\tsecond\n")
        plain = {"PATH": os.environ["PATH"]}
        marked = left("/", dict(plain, **{MARKER: ours, RUN_MARKER: "first"}), "sleep", "30")
        in_folder = left(ours, plain, "sleep", "30")
        # A program of the build started outside the run, from inside the build folder, naming a file of it.
        program = os.path.join(ours, "apps", "desktop", "quillpost")
        os.makedirs(os.path.dirname(program))
        log = os.path.join(ours, "Testing", "LastTest.log")
        os.makedirs(os.path.dirname(log))
        open(log, "w").close()
        shutil.copy(shutil.which("tail"), program)
        build_program = left(ours, plain, program, "-f", log)
        # A child that a test's server started with an empty environment, its marked parent still there.
        unmarked_child = left("/", dict(plain, **{MARKER: ours, RUN_MARKER: "first"}), "sh", "-c",
                              "env -i sleep 31 & echo $! >" + os.path.join(ours, "child") + "; wait")
        peer_server = left("/", plain, "sh", "-c", "sleep 30", peer + "/server.conf")
        second_run = left("/", dict(plain, **{MARKER: ours, RUN_MARKER: "second"}), "sleep", "30")
        second_server = left("/", plain, "sh", "-c", "sleep 30", second_peer + "/server.conf")
        other = left(theirs, dict(plain, **{MARKER: theirs}), "sleep", "30")
        child = subprocess.Popen(["sleep", "30"], cwd=ours, env=plain)
        grandchild = 0
        try:
            time.sleep(0.2)
            with open(os.path.join(ours, "child")) as written:
                grandchild = int(written.read().strip())
            outside = {in_folder: "a process in the build folder that the run did not start",
                       build_program: "a program of the build started outside the run",
                       other: "another build's process"}
            cases = (
                # (runs asked for, expected found, expected not found)
                ([], {marked: "the marked process", peer_server: "the server of a peer folder",
                      second_run: "the second run's process", second_server: "the second run's server",
                      grandchild: "the unmarked child of a marked process"},
                 {**outside, child.pid: "a process that the check's caller still runs"}),
                (["first"], {marked: "the run's process", peer_server: "the run's server",
                             grandchild: "the unmarked child of the run's process"},
                 {**outside, second_run: "the second run's process", second_server: "the second run's server"}),
            )
            for runs, present, absent in cases:
                found = leftovers(ours, runs)
                for pid, what in present.items():
                    if pid not in found:
                        failures.append(f"runs {runs}: {what} was not found")
                for pid, what in absent.items():
                    if pid in found:
                        failures.append(f"runs {runs}: {what} was counted")
        finally:
            for pid in (marked, in_folder, build_program, unmarked_child, grandchild, peer_server, second_run,
                        second_server, other):
                if not pid:
                    continue
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            child.kill()
            child.wait()
        time.sleep(0.2)
        if leftovers(ours):
            failures.append("ended processes were still counted")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir", nargs="?")
    parser.add_argument("--grace", type=float, default=10.0)
    parser.add_argument("--run", action="append", default=[], help="count only what the CTest run of this name started")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if not args.build_dir:
        parser.error("the build folder is needed")
    if not os.environ.get("QUILLPOST_CHECK_LEFTOVERS"):
        print("skipped: the check runs as the suite's last step (make test)")
        return 77
    build_dir = os.path.realpath(args.build_dir)
    runs = args.run + os.environ.get("QUILLPOST_CHECKED_TEST_RUN", "").split()
    end = time.monotonic() + args.grace
    found = leftovers(build_dir, runs)
    while found and time.monotonic() < end:
        time.sleep(0.25)
        found = leftovers(build_dir, runs)
    if not found:
        print(f"no process of the test run is left running ({build_dir})")
        return 0
    print(f"{len(found)} process(es) that the test run started still run:")
    for pid, command in sorted(found.items()):
        print(f"  {pid} (parent {parent_of(pid)}): {command}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
