#!/usr/bin/env bash
# A private Cyrus IMAP with JMAP over HTTPS for the JMAP provider's tests and benchmarks, on free loopback ports,
# from a configuration in a temporary folder. A test CA and a server certificate for "localhost" and 127.0.0.1
# are made with openssl each time.
#
#   cyrus-peer.sh start STATE_FILE   writes STATE_FILE: DIR, HTTPS_PORT, IMAP_PORT, CA_PEM, SMTP_PORT, RELAY_LOG
#   cyrus-peer.sh stop STATE_FILE    stops that Cyrus and its relay and removes its folder and STATE_FILE
#
# Mail sent through JMAP goes to a small SMTP relay on loopback (smtp_relay.py), which hands it back to this Cyrus
# over LMTP for the recipient's local part and logs each envelope to RELAY_LOG. Cyrus offers submission only while
# that relay answers, so it starts first.
#
# Users alice and bob, password "secret" (and the administrator "admin"); carol, dave, erin, gina, hank and ivy have
# only their Inbox, for the sync engine's and the Core's tests and the benchmarks. Cyrus's one identity of a user
# carries an address only when the user name is one, so the senders are "sam@send.test" and "tess@send.test" (Inbox,
# Drafts, Sent, Trash), and "nell@send.test", a new sender with only her Inbox. alice's Inbox holds one message, "Plans
# for the week". bob shares his folder "Team" (and its child "Team/Plans") with alice: she may read and mark messages
# seen there; "Team/Plans" also lets her add and delete messages.
set -euo pipefail
# shellcheck source=../../../../scripts/peers/run-state.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../../../scripts/peers/run-state.sh"
cmd=${1:?start|stop} state=${2:?state file}
state=$(run_state "$state")  # the CTest run's own (scripts/peers/run-state.sh)

stop_peer() {
  [[ -f $state ]] || return 0
  # shellcheck disable=SC1090
  source "$state"
  if [[ -f $DIR/run/relay.pid ]]; then
    kill "$(cat "$DIR/run/relay.pid")" 2>/dev/null || true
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
stop_peer  # a state file left by an interrupted run

# Cyrus's IMAP daemon cannot be installed beside Dovecot's: install-deps.sh unpacks it privately (unpacked.txt).
imapd=/usr/local/lib/quillpost/peers/cyrus-imapd/usr/lib/cyrus/bin/imapd
[[ -x $imapd ]] || imapd=/usr/lib/cyrus/bin/imapd
squatter=$(dirname "$imapd")/squatter
for tool in /usr/lib/cyrus/bin/master "$imapd" "$squatter" saslpasswd2 openssl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/quillpost-cyrus.XXXXXX)
# The suite's last step looks for servers still running from the folders its run made.
list_peer_folder "$dir"
chmod 755 "$dir"
mkdir -p "$dir"/{conf/{db,proc,socket,log,sieve,lock,quota,user},spool,sieve,run,tls,search}
# On any failure: stop what was started and leave nothing behind.
fail() {
  [[ -f $dir/run/relay.pid ]] && kill "$(cat "$dir/run/relay.pid")" 2>/dev/null
  [[ -f $dir/run/master.pid ]] && kill "$(cat "$dir/run/master.pid")" 2>/dev/null
  sleep 0.2
  rm -rf "$dir"
}
trap fail ERR

# shellcheck source=../../../../scripts/peers/ports.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../../../scripts/peers/ports.sh"
pick_port imap
pick_port https
pick_port smtp

tls=$dir/tls
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Quillpost Test CA" \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >"$tls/ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
  -extfile "$tls/ext" -out "$tls/server.pem" 2>/dev/null

cat >"$dir/imapd.conf" <<CONF
configdirectory: $dir/conf
partition-default: $dir/spool
sievedir: $dir/sieve
admins: admin
allowplaintext: yes
sasl_pwcheck_method: auxprop
sasl_auxprop_plugin: sasldb
sasl_sasldb_path: $dir/sasldb2
sasl_mech_list: PLAIN LOGIN
# User names with a domain ("sam@send.test") beside the plain ones.
virtdomains: userid
# JMAP submission through the loopback relay.
smtp_backend: host
smtp_host: 127.0.0.1:$smtp
httpmodules: jmap
conversations: 1
conversations_db: twoskip
unixhierarchysep: yes
altnamespace: yes
idlesocket: $dir/run/idle
notifysocket: $dir/run/notify
lmtpsocket: $dir/run/lmtp
statuscache: no
tls_server_cert: $tls/server.pem
tls_server_key: $tls/server.key
tls_versions: tls1_2 tls1_3
# A throw-away server: no fsync, so that test messages arrive quickly.
skiplist_unsafe: 1
# Searching (JMAP Email/query with text) needs an index, which a rolling squatter keeps up with every change.
search_engine: xapian
search_index_headers: yes
defaultsearchtier: t1
t1searchpartition-default: $dir/search
sync_log: 1
sync_log_channels: squatter
CONF
cat >"$dir/cyrus.conf" <<CONF
START {
  recover cmd="/usr/lib/cyrus/bin/ctl_cyrusdb -r -C $dir/imapd.conf"
}
SERVICES {
  imap cmd="$imapd -C $dir/imapd.conf" listen="127.0.0.1:$imap" prefork=0
  lmtp cmd="/usr/lib/cyrus/bin/lmtpd -C $dir/imapd.conf" listen="$dir/run/lmtp" prefork=0
  https cmd="/usr/lib/cyrus/bin/httpd -s -C $dir/imapd.conf" listen="127.0.0.1:$https" prefork=0
}
EVENTS {
}
DAEMON {
  squatter cmd="$squatter -C $dir/imapd.conf -R -d"
}
CONF
for u in admin alice bob carol dave erin frank gina hank ivy sam@send.test tess@send.test nell@send.test; do
  echo secret | saslpasswd2 -p -c -f "$dir/sasldb2" -u "" "$u"
done
chown -R cyrus:mail "$dir"
chmod 600 "$tls"/*.key

# The ports picked above may be taken by another peer starting at the same moment; a server that cannot bind its
# port is started again on another one. Each wait is on the clock, long enough for a busy machine.
relay_up=""
for _ in $(seq 5); do
  python3 "$(dirname "$0")/smtp_relay.py" "$smtp" "$dir/run/lmtp" "$dir/relay.log" </dev/null >"$dir/relay.out" 2>&1 &
  relay=$!
  echo "$relay" >"$dir/run/relay.pid"
  serving "$relay" "$smtp" && relay_up=yes
  [[ -n $relay_up ]] && break
  kill "$relay" 2>/dev/null || true
  old=$smtp
  pick_port smtp
  sed -i "s/^smtp_host: 127.0.0.1:$old\$/smtp_host: 127.0.0.1:$smtp/" "$dir/imapd.conf"
done
[[ -n $relay_up ]] || { cat "$dir/relay.out" >&2; false; }

master_up=""
for _ in $(seq 5); do
  rm -f "$dir/run/master.pid"
  runuser -u cyrus -- /usr/lib/cyrus/bin/master -C "$dir/imapd.conf" -M "$dir/cyrus.conf" -p "$dir/run/master.pid" \
    -d >"$dir/master.log" 2>&1
  end=$((SECONDS + 30))
  master=""
  while ((SECONDS < end)); do
    [[ -z $master && -s $dir/run/master.pid ]] && master=$(cat "$dir/run/master.pid")
    if [[ -n $master ]]; then
      kill -0 "$master" 2>/dev/null || break
      a=0 b=0
      listening "$imap" "$master" || a=$?
      listening "$https" "$master" || b=$?
      ((a == 0 && b == 0)) && { master_up=yes; break; }
      ((a == 2 || b == 2)) && break
    fi
    sleep 0.05
  done
  [[ -n $master_up ]] && break
  if [[ -n $master ]]; then
    kill "$master" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$master" 2>/dev/null || break; sleep 0.05; done
  fi
  old_imap=$imap old_https=$https
  pick_port imap
  pick_port https
  sed -i -e "s/listen=\"127.0.0.1:$old_imap\"/listen=\"127.0.0.1:$imap\"/" \
    -e "s/listen=\"127.0.0.1:$old_https\"/listen=\"127.0.0.1:$https\"/" "$dir/cyrus.conf"
done
ready=""
if [[ -n $master_up ]]; then
  end=$((SECONDS + 30))
  while ((SECONDS < end)); do
    if python3 -c 'import imaplib, sys; imaplib.IMAP4("127.0.0.1", int(sys.argv[1])).login("admin", "secret")' "$imap" \
      2>/dev/null; then ready=yes; break; fi
    sleep 0.1
  done
fi
if [[ -z $ready ]] || ! python3 - "$imap" <<'PY' >"$dir/setup.log" 2>&1; then
import imaplib, sys
port = int(sys.argv[1])
def ok(result):
    if result[0] != 'OK':
        raise SystemExit(str(result))
def login(user):
    m = imaplib.IMAP4('127.0.0.1', port)
    m.login(user, 'secret')
    return m
admin = login('admin')
for u in ('alice', 'bob', 'carol', 'dave', 'erin', 'frank', 'gina', 'hank', 'ivy', 'sam@send.test', 'tess@send.test',
          'nell@send.test'):
    ok(admin.create('user/' + u))
admin.logout()
for u in ('alice', 'bob', 'frank', 'sam@send.test', 'tess@send.test'):
    m = login(u)
    for box in ('Drafts', 'Sent', 'Trash'):
        ok(m._simple_command('CREATE', box, '(USE (\\%s))' % box))
    if u == 'alice':
        ok(m.append('INBOX', None, None, (
            b'From: Bob <bob@example.test>\r\nTo: Alice <alice@example.test>\r\n'
            b'Subject: Plans for the week\r\nDate: Mon, 14 Dec 2026 09:30:00 +0000\r\n'
            b'Message-ID: <plans-1@example.test>\r\nMIME-Version: 1.0\r\n'
            b'Content-Type: text/plain; charset=utf-8\r\n\r\nMonday: review.\r\nTuesday: release.\r\n')))
    if u == 'bob':
        ok(m.create('Team'))
        ok(m.create('Team/Plans'))
        ok(m.setacl('Team', 'alice', 'lrs'))
        ok(m.setacl('Team/Plans', 'alice', 'lrsitex'))
    m.logout()
PY
  cat "$dir/setup.log" "$dir/master.log" >&2
  fail
  exit 1
fi
cat >"$state" <<STATE
DIR=$dir
HTTPS_PORT=$https
IMAP_PORT=$imap
CA_PEM=$tls/ca.pem
SMTP_PORT=$smtp
RELAY_LOG=$dir/relay.log
STATE
# Stopped with the test run that started it, however that run ends.
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
bash "$here/../../../../scripts/peers/owned-by-run.sh" "$state" bash "$(readlink -f "${BASH_SOURCE[0]}")" stop "$(realpath -m "$state")"
