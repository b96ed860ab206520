#!/usr/bin/env bash
# A test peer that is a program of its own (the core component's fakes, each run as `PROGRAM start STATE` and
# `PROGRAM stop STATE`), on the CTest run's own state file for STATE (run-state.sh); a started one is stopped with the
# run that started it, however that run ends (owned-by-run.sh).
#
#   program-peer.sh start|stop PROGRAM STATE_FILE
set -euo pipefail
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
# shellcheck source=run-state.sh
source "$here/run-state.sh"
cmd=${1:?start|stop} program=${2:?program} state=$(run_state "${3:?state file}")
"$program" "$cmd" "$state"
if [[ $cmd == start ]]; then
  bash "$here/owned-by-run.sh" "$state" "$program" stop "$state"
fi
