#!/usr/bin/env bash
# A private Secret Service for the credential vault's tests and benchmarks: a session bus of its own on a socket in
# a temporary folder, and gnome-keyring's secrets component on it, its login keyring created and unlocked with a
# throw-away password. HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR point into the same folder, so the user's own
# keyrings are never touched. Stopping the bus ends the keyring, which loses its connection.
#
# The bus has no service files: nothing is started on demand, so without the keyring the Secret Service is simply
# absent.
#
# Both daemons leave the caller's process tree, so a test that is killed or timed out never stops them itself: a
# watcher beside them does, once the process that started the peer has ended. That owner is QUILLPOST_PEER_OWNER,
# or else the script's parent; a caller that goes through a shell of its own (std::system) names itself there.
#
#   keyring-peer.sh start STATE_FILE [bus-only]   writes STATE_FILE: DIR, BUS_ADDRESS, BUS_PID, KEYRING_PID (empty
#                                                 with bus-only: a session bus without a Secret Service)
#   keyring-peer.sh stop STATE_FILE               stops both and removes the folder and STATE_FILE
set -euo pipefail
# shellcheck source=../../../../scripts/peers/run-state.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../../../scripts/peers/run-state.sh"
cmd=${1:?start|stop} state=${2:?state file} what=${3:-keyring}

# Running, and not only a zombie that its new parent has yet to reap (the daemons' parent is no longer ours).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat:0:1} != Z ]]
}

stop_peer() {
  [[ -f $state ]] || return 0
  # shellcheck disable=SC1090
  source "$state"
  for pid in ${KEYRING_PID:-} ${BUS_PID:-}; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in ${KEYRING_PID:-} ${BUS_PID:-}; do
    for _ in $(seq 100); do running "$pid" || break; sleep 0.02; done
    running "$pid" && kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$DIR" "$state"
}

# A process's start time (clock ticks after boot): with the pid it names the process, even once the pid is reused.
started_at() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo "${20}"
}

if [[ $cmd == stop ]]; then
  stop_peer
  exit 0
fi

# keyring-peer.sh watch OWNER OWNER_START, the state file in QUILLPOST_PEER_STATE (started by `start`): while the
# peer's daemons and its owner run, wait; once the owner is gone, stop the daemons. They are known by their pids and
# start times from the start on, so that a caller that removes the state file without stopping the peer (a test
# that removes its work folder first) still has them stopped.
if [[ $cmd == watch ]]; then
  owner=$2 owner_start=${3:?owner start} state=${QUILLPOST_PEER_STATE:?state file}
  daemons=()
  for pid in ${QUILLPOST_PEER_DAEMONS:?daemons}; do daemons+=("$pid:$(started_at "$pid")"); done
  same() { running "${1%%:*}" && [[ $(started_at "${1%%:*}") == "${1#*:}" ]]; }
  while [[ $(started_at "$owner") == "$owner_start" ]]; do
    alive=0
    for each in "${daemons[@]}"; do same "$each" && alive=1; done
    ((alive)) || exit 0  # stopped as usual
    sleep 0.5
  done
  for each in "${daemons[@]}"; do same "$each" && kill "${each%%:*}" 2>/dev/null; done
  for each in "${daemons[@]}"; do
    for _ in $(seq 100); do same "$each" || break; sleep 0.02; done
    same "$each" && kill -9 "${each%%:*}" 2>/dev/null
  done
  rm -rf "${QUILLPOST_PEER_DIR:?folder}" "$state"
  exit 0
fi
stop_peer  # a state file left by an interrupted run

owner=${QUILLPOST_PEER_OWNER:-$PPID}
owner_start=$(started_at "$owner")
[[ -n $owner_start ]] || { echo "the owner $owner of the peer is not running" >&2; exit 1; }
# The watcher: in a session of its own, so that a signal to the caller's group leaves it to clean up, holding none
# of the caller's output open (CTest waits for it to close), and with no path of the caller in its command line (a
# test may look for processes left with its work folder there).
watch_owner() {
  local self watched
  self=$(realpath "$0") watched=$(realpath -m "$state")
  (cd / && QUILLPOST_PEER_STATE=$watched QUILLPOST_PEER_DIR=$dir QUILLPOST_PEER_DAEMONS="$keyring_pid $bus_pid" \
    exec setsid bash "$self" watch "$owner" "$owner_start" \
    </dev/null >/dev/null 2>&1 &)
}

for tool in dbus-daemon dbus-send $([[ $what == bus-only ]] || echo gnome-keyring-daemon); do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/quillpost-keyring.XXXXXX)
# The suite's last step looks for servers still running from the folders its run made.
list_peer_folder "$dir"
trap 'rm -rf "$dir"' ERR
mkdir -p "$dir"/{home,data,run,bus}
chmod 700 "$dir/run"

cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

# The daemons must not hold the caller's output open (CTest waits for it to close).
bus_info=$(dbus-daemon --config-file="$dir/bus.conf" --fork --print-address=1 --print-pid=1 </dev/null 2>/dev/null)
bus_address=$(sed -n 1p <<<"$bus_info")
bus_pid=$(sed -n 2p <<<"$bus_info")
[[ -n $bus_address && -n $bus_pid ]] || { echo "dbus-daemon did not start" >&2; exit 1; }

keyring_pid=""
if [[ $what == bus-only ]]; then
  printf 'DIR=%s\nBUS_ADDRESS=%s\nBUS_PID=%s\nKEYRING_PID=\n' "$dir" "$bus_address" "$bus_pid" >"$state"
  watch_owner
  trap - ERR
  exit 0
fi

printf 'quillpost-throwaway' |
  env -i PATH="$PATH" QUILLPOST_TEST_SUITE="${QUILLPOST_TEST_SUITE:-}" QUILLPOST_TEST_RUN="${QUILLPOST_TEST_RUN:-}" \
    HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run" \
    DBUS_SESSION_BUS_ADDRESS="$bus_address" \
    gnome-keyring-daemon --unlock --components=secrets --daemonize >"$dir/keyring.env" 2>"$dir/keyring.log"

# The daemon names itself on the bus once it serves; its pid comes from the bus, which knows its peers.
for _ in $(seq 200); do
  keyring_pid=$(DBUS_SESSION_BUS_ADDRESS="$bus_address" dbus-send --session --print-reply --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets \
    2>/dev/null | awk '/uint32/ {print $2}') || true
  [[ -n $keyring_pid ]] && break
  sleep 0.05
done
if [[ -z $keyring_pid ]]; then
  kill "$bus_pid" 2>/dev/null || true
  echo "gnome-keyring-daemon did not serve the Secret Service: $(cat "$dir/keyring.log")" >&2
  rm -rf "$dir"
  exit 1
fi

cat >"$state" <<STATE
DIR=$dir
BUS_ADDRESS=$bus_address
BUS_PID=$bus_pid
KEYRING_PID=$keyring_pid
STATE
watch_owner
trap - ERR
echo "keyring: Secret Service on $bus_address (bus $bus_pid, keyring $keyring_pid)"
