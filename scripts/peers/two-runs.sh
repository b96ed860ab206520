#!/usr/bin/env bash
# Two CTest runs of the same tests on one build folder at once: each starts, reads and stops peers of its own (their
# state files carry the run's name, run-state.sh), so both pass, each run's peers listed their own folders, and
# neither leaves a process or a state file behind (the suite's last step, asked for these two runs alone).
#
#   two-runs.sh BUILD_DIR REGEX [JOBS [FOLDER]]   the tests matching REGEX (and the fixtures they need), twice at once:
#                                                 the first run started in BUILD_DIR, the second in FOLDER, a folder
#                                                 of the build that holds those tests (BUILD_DIR unless given), as
#                                                 `ctest` started in a component's folder is a run of its own too
#
# It is itself a test of the suite (peers.TwoRunsAtOnce): the runs' names are its own, so that what the suite runs
# beside it is never counted.
set -euo pipefail
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
build=$(realpath "${1:?build folder}") regex=${2:?test regex} jobs=${3:-4}
folder=$(realpath "${4:-$build}")
checks=$here/../checks

name() { tr -dc 0-9a-z </dev/urandom | head -c 12 || true; }
first=$(name) second=$(name)
logs=$(mktemp -d /tmp/quillpost-two-runs.XXXXXX)
# A failed check keeps the runs' logs in the build's Testing folder, beside CTest's own.
kept=$build/Testing/Temporary/two-runs-$first
trap 'if ((failures > 0)); then mkdir -p "$kept" && cp "$logs"/*.log "$kept"/ 2>/dev/null; fi; rm -rf "$logs"' EXIT
failures=0

# CTest takes the run's name from QUILLPOST_NEXT_TEST_RUN (the build's suite-environment.cmake).
declare -A runs
for run in "$first:$build" "$second:$folder"; do
  QUILLPOST_NEXT_TEST_RUN=${run%%:*} ctest --test-dir "${run#*:}" -R "$regex" -j "$jobs" --output-on-failure \
    >"$logs/${run%%:*}.log" 2>&1 &
  runs[${run%%:*}]=$!
done
for run in "$first" "$second"; do
  if ! wait "${runs[$run]}"; then
    echo "the run $run failed:"
    cat "$logs/$run.log"
    failures=$((failures + 1))
  fi
done

for run in "$first" "$second"; do
  # Each run started servers of its own (every peer lists the folder it made, with its run's name).
  listed=$(grep -c $'\t'"$run"'$' "$build/test-peer-folders" 2>/dev/null || true)
  if ((listed == 0)); then
    echo "the run $run listed no peer folder: it started no peer of its own"
    failures=$((failures + 1))
  fi
  # Every peer of the run was stopped, which removes its state file.
  left=$(find "$build" -path "$build/Testing" -prune -o -name "*.$run.*" -print -o -name "*.$run" -print)
  if [[ -n $left ]]; then
    echo "the run $run left state files:"
    echo "$left"
    failures=$((failures + 1))
  fi
done
grep -h "tests passed" "$logs"/*.log || true

# A peer's daemons may take a while to end on a loaded machine once it was stopped.
if ! QUILLPOST_CHECK_LEFTOVERS=1 python3 "$checks/leftover_processes.py" "$build" --grace 30 --run "$first" \
  --run "$second"; then
  failures=$((failures + 1))
fi
if ((failures > 0)); then
  echo "$failures failure(s); the runs' logs are kept in $kept"
  exit 1
fi
echo "two runs at once ($first, $second): both passed, each with peers of its own, nothing left"
