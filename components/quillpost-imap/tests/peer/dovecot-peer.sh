#!/usr/bin/env bash
# A private Dovecot for the IMAP and POP3 providers' tests and benchmarks, on free loopback ports, from a
# configuration in a temporary folder: IMAP and POP3, each with STARTTLS and implicit TLS, LMTP for delivery, a static password file, the ACL plugin
# and a shared namespace "Shared Folders/<owner>/". A test CA and a server certificate for "localhost", "mail.only.test" (a name of the DNS peer),
# the iCloud Mail preset's "imap.mail.me.com" and "smtp.mail.me.com" (reached only through connect-to overrides) and
# 127.0.0.1 are made with openssl each time.
#
#   dovecot-peer.sh start STATE_FILE [without=NAME,...]
#                                      writes STATE_FILE: DIR, IMAP_PORT, IMAPS_PORT, POP3_PORT, POP3S_PORT,
#                                      LMTP_PORT, CA_PEM; with "without=", a server that announces its capabilities
#                                      after sign-in less the names given (imap_capability replaces the list), and
#                                      records alice's IMAP sessions in DIR/rawlog/alice (one .in file of client input
#                                      each), so that a test sees what a client sent to a server without them
#   dovecot-peer.sh stop STATE_FILE    stops that Dovecot and removes its folder and STATE_FILE
#
# Users alice@example.test, bob@example.test, carol@example.test (whose Trash the tests empty), dave@example.test
# (the kept-session test's own, whose sessions it ends) and
# pop1..pop3@example.test (the POP3 tests' own), soak@example.test (the sync soak's own), pat@live.test and
# paula@pop.test (found through the DNS peer), pat@icloud.com and kim@kim-mail.test (iCloud Mail), tally@example.test and
# tilly@example.test (whose IMAP sessions are recorded in DIR/rawlog/USER, one .in file of client input each), password "secret". bob's INBOX and "Private" are shared with
# alice: INBOX readable, "Private" only visible (its selection is refused with NOPERM). nina@example.test and
# nora@example.test have only their INBOX until a client creates more.
set -euo pipefail
# shellcheck source=../../../../scripts/peers/run-state.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../../../scripts/peers/run-state.sh"
cmd=${1:?start|stop} state=${2:?state file}
without=""
[[ ${3:-} == without=* ]] && without=${3#without=}
state=$(run_state "$state")  # the CTest run's own (scripts/peers/run-state.sh)

stop_peer() {
  [[ -f $state ]] || return 0
  # shellcheck disable=SC1090
  source "$state"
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

for tool in dovecot doveadm openssl; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/quillpost-dovecot.XXXXXX)
# The suite's last step looks for servers still running from the folders its run made.
list_peer_folder "$dir"
chmod 755 "$dir"
mkdir -p "$dir"/{run,mail,tls,shared}
trap 'rm -rf "$dir"' ERR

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
  taken="${taken:-} $p"
  echo "$p"
}
# Test CA and server certificate.
tls=$dir/tls
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Quillpost Test CA" \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,DNS:mail.only.test,DNS:imap.mail.me.com,DNS:smtp.mail.me.com,IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >"$tls/ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
  -extfile "$tls/ext" -out "$tls/server.pem" 2>/dev/null
chmod 644 "$tls"/*

mail_uid=$(id -u mail) mail_gid=$(id -g mail)
: >"$dir/users"
for u in alice bob carol dave erin pop1 pop2 pop3 soak; do
  extra=""
  [[ -n $without && $u == alice ]] && extra="::userdb_rawlog_dir=$dir/rawlog/alice"
  echo "$u@example.test:{PLAIN}secret:$mail_uid:$mail_gid::$dir/mail/$u$extra" >>"$dir/users"
done
# New users with only an Inbox (the namespace's folders are not made for them): nina for the provider's tests, nora
# for the Core's composing tests.
for u in nina nora; do
  echo "$u@example.test:{PLAIN}secret:$mail_uid:$mail_gid::$dir/mail/$u::userdb_namespace/inbox/mailbox/Drafts/auto=no userdb_namespace/inbox/mailbox/Sent/auto=no userdb_namespace/inbox/mailbox/Trash/auto=no userdb_namespace/inbox/mailbox/Junk/auto=no" >>"$dir/users"
done
# tally and tilly: every IMAP session's input and output recorded under rawlog/USER, so that a test counts the
# commands a client sent and the sessions it opened (one .in file each), on both sides of a move between accounts.
mkdir -p "$dir/rawlog/tally" "$dir/rawlog/tilly" "$dir/rawlog/alice"
chown mail:mail "$dir/rawlog" "$dir/rawlog/tally" "$dir/rawlog/tilly" "$dir/rawlog/alice"
for u in tally tilly; do
  echo "$u@example.test:{PLAIN}secret:$mail_uid:$mail_gid::$dir/mail/$u::userdb_rawlog_dir=$dir/rawlog/$u" >>"$dir/users"
done
# Account discovery finds this server through the DNS peer's live.test and pop.test records.
echo "pat@live.test:{PLAIN}secret:$mail_uid:$mail_gid::$dir/mail/pat" >>"$dir/users"
echo "paula@pop.test:{PLAIN}secret:$mail_uid:$mail_gid::$dir/mail/paula" >>"$dir/users"
# The desktop window test of iCloud Mail reaches this server under the iCloud preset's host names through
# connect-to overrides: an iCloud address and one of a custom domain that iCloud Mail serves.
echo "pat@icloud.com:{PLAIN}secret:$mail_uid:$mail_gid::$dir/mail/pat-icloud" >>"$dir/users"
echo "kim@kim-mail.test:{PLAIN}secret:$mail_uid:$mail_gid::$dir/mail/kim" >>"$dir/users"
chown -R mail:mail "$dir/mail" "$dir/shared"

write_conf() {
cat >"$dir/dovecot.conf" <<CONF
base_dir = $dir/run
state_dir = $dir/run
instance_name = quillpost-$(basename "$dir")
protocols = imap pop3 lmtp
listen = 127.0.0.1
log_path = $dir/dovecot.log
ssl = yes
ssl_cert = <$tls/server.pem
ssl_key = <$tls/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
mail_location = maildir:~/Maildir
# A throw-away server: no fsync, so that thousands of test messages arrive quickly.
mail_fsync = never
first_valid_uid = 1
recipient_delimiter = +
lmtp_save_to_detail_mailbox = yes
mail_plugins = acl
passdb {
  driver = passwd-file
  args = $dir/users
}
userdb {
  driver = passwd-file
  args = $dir/users
}
namespace inbox {
  inbox = yes
  separator = /
  mailbox Drafts {
    special_use = \\Drafts
    auto = subscribe
  }
  mailbox Sent {
    special_use = \\Sent
    auto = subscribe
  }
  mailbox Trash {
    special_use = \\Trash
    auto = subscribe
  }
  mailbox Junk {
    special_use = \\Junk
    auto = subscribe
  }
}
namespace shared {
  type = shared
  separator = /
  prefix = Shared Folders/%%u/
  location = maildir:%%h/Maildir:INDEXPVT=~/Maildir/shared/%%u
  subscriptions = no
  list = children
}
plugin {
  acl = vfile
  acl_shared_dict = file:$dir/shared/shared-mailboxes.db
}
service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = $imap
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $imaps
    ssl = yes
  }
}
# Wrong passwords are part of the tests, which all come from 127.0.0.1: no growing delay for that address.
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $pop3
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = $pop3s
    ssl = yes
  }
}
protocol pop3 {
  # LIST reports exact sizes, which the provider compares with what RETR returns.
  pop3_fast_size_lookups = no
  mail_max_userip_connections = 200
}
service lmtp {
  inet_listener lmtp {
    address = 127.0.0.1
    port = $lmtp
  }
  unix_listener lmtp {
    mode = 0666
  }
}
protocol imap {
  mail_plugins = \$mail_plugins imap_acl
  mail_max_userip_connections = 200
${capability:+  imap_capability = $capability}
}
CONF
}
# Another server starting at the same moment may take a port between its check and Dovecot's bind: then Dovecot
# exits at once, and it starts again on ports picked anew. The daemon must not hold the caller's output open (CTest
# waits for it to close).
started=""
for _ in 1 2 3 4 5; do
  taken=""
  imap=$(pick_port); taken="$taken $imap"
  imaps=$(pick_port); taken="$taken $imaps"
  pop3=$(pick_port); taken="$taken $pop3"
  pop3s=$(pick_port); taken="$taken $pop3s"
  lmtp=$(pick_port)
  write_conf
  if dovecot -c "$dir/dovecot.conf" </dev/null >/dev/null 2>&1; then
    started=yes
    break
  fi
done
[[ -n $started ]] || { echo "dovecot did not start: see $dir/dovecot.log" >&2; exit 1; }
# A loaded machine (several builds at once) may take seconds to bring every listener up.
wait_listening() {
  for _ in $(seq 400); do
    port_in_use "$imap" && port_in_use "$imaps" && port_in_use "$pop3" && port_in_use "$pop3s" && port_in_use "$lmtp" &&
      return 0
    sleep 0.05
  done
}
wait_listening
# The capabilities this Dovecot announces after a sign-in (the CAPABILITY code of its LOGIN answer), less the
# names to leave out, then set as the whole list (the plugins' own, ACL and RIGHTS=, among them: a list set here
# takes their place) and the server reloaded with it.
if [[ -n $without ]]; then
  exec 3<>/dev/tcp/127.0.0.1/"$imap"
  printf 'a LOGIN alice@example.test secret\r\nb LOGOUT\r\n' >&3
  announced=$(timeout 10 cat <&3 | tr -d '\r' | sed -n 's/^a OK \[CAPABILITY \([^]]*\)\].*/\1/p')
  exec 3<&-
  [[ -n $announced ]] || { echo "dovecot announced no capabilities after sign-in" >&2; exit 1; }
  capability=""
  for name in $announced; do
    [[ ,$without, == *,"$name",* ]] && continue
    capability="${capability:+$capability }$name"
  done
  write_conf
  doveadm -c "$dir/dovecot.conf" reload
  for _ in $(seq 100); do
    exec 3<>/dev/tcp/127.0.0.1/"$imap" || { sleep 0.05; continue; }
    printf 'a LOGIN alice@example.test secret\r\nb LOGOUT\r\n' >&3
    now=$(timeout 10 cat <&3 | tr -d '\r' | sed -n 's/^a OK \[CAPABILITY \([^]]*\)\].*/\1/p')
    exec 3<&-
    [[ -n $now && " $now " != *" ${without%%,*} "* ]] && break
    sleep 0.05
  done
  wait_listening
fi

cat >"$state" <<STATE
DIR=$dir
IMAP_PORT=$imap
IMAPS_PORT=$imaps
POP3_PORT=$pop3
POP3S_PORT=$pop3s
LMTP_PORT=$lmtp
CA_PEM=$tls/ca.pem
STATE
trap - ERR

# bob shares his INBOX (readable) and "Private" (visible only) with alice.
doveadm -c "$dir/dovecot.conf" mailbox create -u bob@example.test Private
doveadm -c "$dir/dovecot.conf" acl set -u bob@example.test INBOX user=alice@example.test lookup read
doveadm -c "$dir/dovecot.conf" acl set -u bob@example.test Private user=alice@example.test lookup
echo "dovecot: imap 127.0.0.1:$imap, imaps 127.0.0.1:$imaps, pop3 127.0.0.1:$pop3, pop3s 127.0.0.1:$pop3s, lmtp 127.0.0.1:$lmtp ($dir)"
# Stopped with the test run that started it, however that run ends.
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
bash "$here/../../../../scripts/peers/owned-by-run.sh" "$state" bash "$(readlink -f "${BASH_SOURCE[0]}")" stop "$(realpath -m "$state")"
