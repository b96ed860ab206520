#!/usr/bin/env bash
# A private DNS server (dnsmasq) on a free loopback port for the discovery tests, answering only its own records:
#
#   example.test    SRV for every mail service (priorities, weights, a root target, a target in another domain),
#                   two MX records and the A records of its hosts (127.0.0.1)
#   many.test       65 SRV records for "_imaps" and 65 MX records (more than discovery takes)
#   live.test       (when the Dovecot and SMTP state files are given) SRV records of every service pointing at the
#                   test Dovecot's and SMTP peer's ports on localhost, each behind a record of a port where nothing
#                   listens, and none for "_smtps"
#   pop.test        (with the state files) SRV records of POP3 and submission only, at the same ports
#   gmailhosted.test  MX records naming Google's exchangers (never contacted) beside SRV records of live.test's
#                   servers (with the state files)
#   only.test       (with the state files) SRV records of "_imaps" and "_submission" naming mail.only.test, a host
#                   this server alone knows (127.0.0.1; the Dovecot certificate names it)
#   ews.test        SRV "_autodiscover._tcp" records: a higher-priority target where nothing listens, then
#                   autodiscover.ews.test (the HTTPS peer answers its EWS path with a 401)
#   m365hosted.test an MX record naming Exchange Online Protection (never contacted), beside an SRV
#                   "_autodiscover._tcp" record of ews.test's answering server
#   send.test       (when JMAP_PEER_STATE names the JMAP component's Cyrus state file) SRV "_jmap._tcp" naming
#                   that Cyrus's HTTPS port on localhost
#   Nothing else: other names are answered "no such name" at once.
#
#   dns-peer.sh start STATE_FILE [DOVECOT_STATE SMTP_STATE]   writes STATE_FILE: DNS_DIR, DNS_PORT, DEAD_PORT
#   dns-peer.sh stop STATE_FILE    stops that dnsmasq and removes its folder and STATE_FILE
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
  if [[ -f $DNS_DIR/dnsmasq.pid ]]; then
    pid=$(cat "$DNS_DIR/dnsmasq.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$DNS_DIR" "$state"
}

if [[ $cmd == stop ]]; then
  stop_peer
  exit 0
fi
stop_peer

command -v dnsmasq >/dev/null || { echo "missing dnsmasq: run scripts/install-deps.sh" >&2; exit 1; }
dir=$(mktemp -d /tmp/quillpost-dns.XXXXXX)
# The suite's last step looks for servers still running from the folders its run made.
list_peer_folder "$dir"
chmod 755 "$dir"
trap 'rm -rf "$dir"' ERR

port_in_use() { (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null; }
# Ports are picked below the kernel's range for outgoing connections: a port there may be the local end of a
# client's connection, which a connect does not find but a bind collides with.
read -r outgoing_low _ </proc/sys/net/ipv4/ip_local_port_range
((outgoing_low > 21000)) || outgoing_low=60000
while :; do
  port=$((20000 + RANDOM % (outgoing_low - 20000)))
  port_in_use "$port" || break
done
while :; do
  dead=$((20000 + RANDOM % (outgoing_low - 20000)))
  [[ $dead != "$port" ]] && ! port_in_use "$dead" && break
done

conf=$dir/dnsmasq.conf
cat >"$conf" <<CONF
port=$port
listen-address=127.0.0.1
bind-interfaces
no-resolv
no-hosts
no-poll
local=/test/
pid-file=$dir/dnsmasq.pid
log-facility=$dir/dnsmasq.log
host-record=mail.example.test,127.0.0.1
host-record=imap.example.test,127.0.0.1
host-record=smtp.example.test,127.0.0.1
host-record=example.test,127.0.0.1
srv-host=_imaps._tcp.example.test,imap.example.test,993,0,0
srv-host=_imap._tcp.example.test,backup.example.test,143,20,0
srv-host=_imap._tcp.example.test,imap.example.test,143,10,5
srv-host=_imap._tcp.example.test,Mail.Example.Test.,143,10,0
srv-host=_pop3s._tcp.example.test,pop_bad.example.test,995,0,0
srv-host=_pop3s._tcp.example.test,mail.example.test,0,0,0
srv-host=_pop3s._tcp.example.test,mail.example.test,995,0,0
srv-host=_pop3s._tcp.example.test,mail.example.test,995,1,0
srv-host=_pop3._tcp.example.test
srv-host=_submissions._tcp.example.test,smtp.example.test,465,0,0
srv-host=_smtps._tcp.example.test,smtp.example.test,465,0,0
srv-host=_submission._tcp.example.test,smtp.elsewhere.test,587,0,0
mx-host=example.test,mx2.example.test,20
mx-host=example.test,MX1.Example.Test,10
mx-host=gmailhosted.test,ASPMX.L.GOOGLE.COM.,1
mx-host=gmailhosted.test,alt1.aspmx.l.google.com,5
host-record=autodiscover.ews.test,127.0.0.1
srv-host=_autodiscover._tcp.ews.test,dead.ews.test,443,0,0
srv-host=_autodiscover._tcp.ews.test,autodiscover.ews.test,443,10,0
mx-host=m365hosted.test,m365hosted-test.mail.protection.outlook.com,0
srv-host=_autodiscover._tcp.m365hosted.test,autodiscover.ews.test,443,0,0
CONF
for i in $(seq 65); do
  echo "srv-host=_imaps._tcp.many.test,h$i.many.test,993,0,0" >>"$conf"
  echo "mx-host=many.test,mx$i.many.test,$i" >>"$conf"
done

if [[ -n ${3:-} && -n ${4:-} ]]; then
  # shellcheck disable=SC1090
  eval "$(source "$(run_state "$3")"; echo "imap=$IMAP_PORT imaps=$IMAPS_PORT pop3=$POP3_PORT pop3s=$POP3S_PORT")"
  # shellcheck disable=SC1090
  eval "$(source "$(run_state "$4")"; echo "submission=$SUBMISSION_PORT smtps=$SMTPS_PORT")"
  # shellcheck disable=SC2154
  for pair in "_imaps:$imaps" "_imap:$imap" "_pop3s:$pop3s" "_pop3:$pop3" "_submissions:$smtps" "_submission:$submission"; do
    label=${pair%%:*} live=${pair#*:}
    echo "srv-host=$label._tcp.live.test,localhost,$dead,0,0" >>"$conf"
    echo "srv-host=$label._tcp.live.test,localhost,$live,10,0" >>"$conf"
  done
  for pair in "_pop3s:$pop3s" "_pop3:$pop3" "_submission:$submission"; do
    label=${pair%%:*} live=${pair#*:}
    echo "srv-host=$label._tcp.pop.test,localhost,$live,0,0" >>"$conf"
  done
  for pair in "_imaps:$imaps" "_submission:$submission"; do
    label=${pair%%:*} live=${pair#*:}
    echo "srv-host=$label._tcp.gmailhosted.test,localhost,$live,0,0" >>"$conf"
  done
  echo "host-record=mail.only.test,127.0.0.1" >>"$conf"
  echo "srv-host=_imaps._tcp.only.test,mail.only.test,$imaps,0,0" >>"$conf"
  echo "srv-host=_submission._tcp.only.test,mail.only.test,$submission,0,0" >>"$conf"
fi

# The JMAP component's Cyrus, when JMAP_PEER_STATE names its state file: send.test's JMAP service is its HTTPS port.
if [[ -n ${JMAP_PEER_STATE:-} ]]; then
  # shellcheck disable=SC1090
  jmap_https=$(source "$(run_state "$JMAP_PEER_STATE")"; echo "$HTTPS_PORT")
  echo "srv-host=_jmap._tcp.send.test,localhost,$jmap_https,0,0" >>"$conf"
fi

dnsmasq --conf-file="$conf" --user="$(id -un)" </dev/null >/dev/null 2>&1
for _ in $(seq 100); do
  [[ -s $dir/dnsmasq.pid ]] && port_in_use "$port" && break
  sleep 0.05
done
cat >"$state" <<STATE
DNS_DIR=$dir
DNS_PORT=$port
DEAD_PORT=$dead
STATE
trap - ERR
echo "dnsmasq: 127.0.0.1:$port ($dir)"
# Stopped with the test run that started it, however that run ends.
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
bash "$here/../../../../scripts/peers/owned-by-run.sh" "$state" bash "$(readlink -f "${BASH_SOURCE[0]}")" stop "$(realpath -m "$state")"
