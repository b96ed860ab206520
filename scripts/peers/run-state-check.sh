#!/usr/bin/env bash
# The peer scripts' and the window tests' names of a CTest run's own state files are the cases' (run_state of
# run-state.sh, runState of the window tests' peers.mjs); the test programs' helper is held to the same cases by its
# own test. Two helpers that named one file differently would have a run's tests miss the servers it started.
#
#   run-state-check.sh CASES NODE PEERS_MJS
set -euo pipefail
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
# shellcheck source=run-state.sh
source "$here/run-state.sh"
cases=${1:?cases} node=${2:?node} helper=${3:?peers.mjs}

failures=0 checked=0
while IFS=$'\t' read -r run path expected; do
  [[ -z $run || $run == \#* ]] && continue
  [[ $run == - ]] && run=""
  got=$(QUILLPOST_TEST_RUN=$run run_state "$path")
  checked=$((checked + 1))
  if [[ $got != "$expected" ]]; then
    echo "run_state, run \"$run\": $path became $got, not $expected"
    failures=$((failures + 1))
  fi
done <"$cases"
((checked > 0)) || { echo "no cases in $cases"; exit 1; }

# The same cases through peers.mjs; it prints one line per difference and the number of cases it checked.
js=$("$node" --input-type=module - "$cases" "$(readlink -f "$helper")" <<'JS'
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
const [cases, helper] = process.argv.slice(2);
const { runState } = await import(pathToFileURL(helper).href);
let checked = 0;
for (const line of readFileSync(cases, 'utf8').split('\n')) {
  if (!line || line.startsWith('#')) continue;
  const [run, path, expected] = line.split('\t');
  const got = runState(path, run === '-' ? '' : run);
  checked++;
  if (got !== expected) console.log(`runState, run "${run}": ${path} became ${got}, not ${expected}`);
}
console.log(checked);
JS
)
differences=$(sed '$d' <<<"$js")
[[ -n $differences ]] && { echo "$differences"; failures=$((failures + $(wc -l <<<"$differences"))); }
[[ $(tail -n 1 <<<"$js") == "$checked" ]] || { echo "peers.mjs checked $(tail -n 1 <<<"$js") cases of $checked"; failures=$((failures + 1)); }

if ((failures > 0)); then
  echo "$failures difference(s)"
  exit 1
fi
echo "$checked cases: the shell and JavaScript names agree"
