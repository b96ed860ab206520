#!/usr/bin/env bash
# A private SMTP submission service for the SMTP tests, in front of the Dovecot of dovecot-peer.sh: a second Dovecot
# instance speaking submission with STARTTLS and with implicit TLS on free loopback ports (the Dovecot test CA's
# certificate, sign-in against the same static password file: alice, bob and pop1..pop3 at example.test, password
# "secret"), relaying to an OpenSMTPD on loopback that delivers example.test mail through Dovecot's LMTP. (This
# OpenSMTPD cannot complete a TLS handshake under OpenSSL 3, so it only relays, in the clear, on loopback.)
#
#   smtp-peer.sh start STATE_FILE DOVECOT_STATE_FILE   writes STATE_FILE: DIR, SUBMISSION_PORT, SMTPS_PORT, PID
#   smtp-peer.sh stop STATE_FILE                       stops both daemons and removes their folder and STATE_FILE
set -euo pipefail
# shellcheck source=../../../../scripts/peers/run-state.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../../../scripts/peers/run-state.sh"
cmd=${1:?start|stop} state=${2:?state file}
# The CTest run's own state file (scripts/peers/run-state.sh), as are the other peers' files below.
state=$(run_state "$state")

stop_peer() {
  [[ -f $state ]] || return 0
  # shellcheck disable=SC1090
  source "$state"
  if [[ -n ${PID:-} ]]; then
    kill "$PID" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$PID" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$PID" 2>/dev/null || true
  fi
  if [[ -f $DIR/run/master.pid ]]; then
    pid=$(cat "$DIR/run/master.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$DIR" "$state"
}

if [[ $cmd == stop ]]; then
  stop_peer
  exit 0
fi
stop_peer
dovecot_state=$(run_state "${3:?dovecot state file}")
for tool in smtpd dovecot openssl; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done
# shellcheck disable=SC1090
LMTP_PORT=$(source "$dovecot_state"; echo "$LMTP_PORT")
DOVECOT_DIR=$(source "$dovecot_state"; echo "$DIR")

dir=$(mktemp -d /tmp/quillpost-smtpd.XXXXXX)
# The suite's last step looks for servers still running from the folders its run made.
list_peer_folder "$dir"
chmod 755 "$dir"
trap 'rm -rf "$dir"' ERR
mkdir -p "$dir/run"
tls=$DOVECOT_DIR/tls

port_in_use() { (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null; }
# Ports are picked below the kernel's range for outgoing connections: a port there may be the local end of a
# client's connection, which a connect does not find but a bind collides with.
read -r outgoing_low _ </proc/sys/net/ipv4/ip_local_port_range
((outgoing_low > 21000)) || outgoing_low=60000
pick_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % (outgoing_low - 20000)))
    [[ " ${taken:-} " == *" $p "* ]] && continue
    port_in_use "$p" || break
  done
  echo "$p"
}
taken=""
submission=$(pick_port); taken="$submission"
smtps=$(pick_port); taken="$taken $smtps"
relay=$(pick_port)

printf '%s@example.test mail\n' alice bob pop1 pop2 pop3 >"$dir/recipients"
chmod 644 "$dir/recipients"
cat >"$dir/smtpd.conf" <<CONF
table recipients file:$dir/recipients
listen on 127.0.0.1 port $relay
action "deliver" lmtp "127.0.0.1:$LMTP_PORT" rcpt-to virtual <recipients>
match from local for domain "example.test" action "deliver"
CONF
# OpenSMTPD keeps its control socket and queue at fixed system paths, so two test runs on one machine would collide.
# Where mount namespaces are allowed, this one gets private copies of both (the spool's mount point is made when the
# package's set-up did not make it); elsewhere it uses the system's.
mkdir -p "$dir/smtpd-run" "$dir/smtpd-spool"
chmod 711 "$dir/smtpd-spool"
if unshare --mount --propagation private true 2>/dev/null; then
  unshare --mount --propagation private bash -c \
    'mkdir -p /var/spool/smtpd && mount --bind "$1/smtpd-run" /run && mount --bind "$1/smtpd-spool" /var/spool/smtpd && exec smtpd -f "$1/smtpd.conf" -d' \
    _ "$dir" </dev/null >"$dir/smtpd.log" 2>&1 &
else
  smtpd -f "$dir/smtpd.conf" -d </dev/null >"$dir/smtpd.log" 2>&1 &
fi
pid=$!
trap 'kill "$pid" 2>/dev/null; [[ -f $dir/run/master.pid ]] && kill "$(cat "$dir/run/master.pid")" 2>/dev/null; rm -rf "$dir"' ERR
# A loaded machine (a parallel ctest run) can take well over the few seconds an idle one needs: wait up to a minute,
# and fail here, with the daemon's log, rather than let the tests meet a server that is not there.
wait_for() {
  local what=$1 check=$2
  for _ in $(seq 1200); do
    eval "$check" && return 0
    sleep 0.05
  done
  echo "smtp peer: $what did not start" >&2
  return 1
}
wait_for "OpenSMTPD" 'port_in_use "$relay" || { kill -0 "$pid" 2>/dev/null || { cat "$dir/smtpd.log" >&2; exit 1; }; false; }' ||
  { cat "$dir/smtpd.log" >&2; exit 1; }

cat >"$dir/dovecot.conf" <<CONF
base_dir = $dir/run
state_dir = $dir/run
instance_name = quillpost-$(basename "$dir")
protocols = submission
listen = 127.0.0.1
log_path = $dir/dovecot.log
hostname = localhost
ssl = yes
ssl_cert = <$tls/server.pem
ssl_key = <$tls/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = yes
auth_mechanisms = plain login
auth_failure_delay = 0
first_valid_uid = 1
mail_location = maildir:~/Maildir
submission_relay_host = 127.0.0.1
submission_relay_port = $relay
submission_relay_trusted = yes
passdb {
  driver = passwd-file
  args = $DOVECOT_DIR/users
}
userdb {
  driver = passwd-file
  args = $DOVECOT_DIR/users
}
service submission-login {
  inet_listener submission {
    address = 127.0.0.1
    port = $submission
  }
  inet_listener submissions {
    address = 127.0.0.1
    port = $smtps
    ssl = yes
  }
}
CONF
dovecot -c "$dir/dovecot.conf" </dev/null >/dev/null 2>&1
wait_for "Dovecot submission" 'port_in_use "$submission" && port_in_use "$smtps"' || { cat "$dir/dovecot.log" >&2 || true; exit 1; }

cat >"$state" <<STATE
DIR=$dir
SUBMISSION_PORT=$submission
SMTPS_PORT=$smtps
PID=$pid
STATE
trap - ERR
echo "smtp: submission 127.0.0.1:$submission, smtps 127.0.0.1:$smtps ($dir)"
# Stopped with the test run that started it, however that run ends.
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
bash "$here/../../../../scripts/peers/owned-by-run.sh" "$state" bash "$(readlink -f "${BASH_SOURCE[0]}")" stop "$(realpath -m "$state")"
