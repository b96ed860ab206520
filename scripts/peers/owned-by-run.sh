#!/usr/bin/env bash
# Ties a test peer to the CTest run that started it: a watcher, in a session of its own, runs STOP_COMMAND once
# that run has ended, however it ended (finished, interrupted, killed), unless the peer was stopped before, which
# the watcher learns from STATE_FILE being gone and then leaves at once. A peer started by hand, with no CTest
# above it, gets no watcher.
#
#   owned-by-run.sh STATE_FILE STOP_COMMAND...    called by a peer's start once the peer is up
set -euo pipefail

# A process's start time (clock ticks after boot): with the pid it names the process, even once the pid is reused.
started_at() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo "${20}"
}

if [[ ${OWNED_BY_RUN_WATCH:-} == 1 ]]; then
  owner=$OWNED_BY_RUN_OWNER owner_start=$OWNED_BY_RUN_OWNER_START
  while [[ -f $OWNED_BY_RUN_STATE ]]; do
    if [[ $(started_at "$owner") != "$owner_start" ]]; then
      eval "$OWNED_BY_RUN_STOP" || true
      exit 0
    fi
    sleep 1
  done
  exit 0
fi

state=${1:?state file}
shift
(($# > 0)) || { echo "usage: owned-by-run.sh STATE_FILE STOP_COMMAND..." >&2; exit 2; }

owner=""
pid=$$
while ((pid > 1)); do
  if [[ $(cat "/proc/$pid/comm" 2>/dev/null) == ctest ]]; then
    owner=$pid
    break
  fi
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || break
  stat=${stat##*) }
  read -r _ pid _ <<<"$stat"
done
[[ -n $owner ]] || exit 0

# Holding none of the caller's output open (CTest waits for it to close), from the root folder, and with the peer's
# paths in its environment rather than its command line (a test may look for processes left with its work folder
# there).
self=$(realpath "$0")
(cd / && OWNED_BY_RUN_WATCH=1 OWNED_BY_RUN_OWNER=$owner OWNED_BY_RUN_OWNER_START=$(started_at "$owner") \
  OWNED_BY_RUN_STATE=$(realpath -m "$state") OWNED_BY_RUN_STOP=$(printf '%q ' "$@") \
  exec setsid bash "$self" watch </dev/null >/dev/null 2>&1 &)
