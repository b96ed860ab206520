#!/usr/bin/env bash
# A private HTTPS server (nginx) on a free loopback port serving mail autoconfiguration documents for the
# discovery tests. Its own test CA signs one certificate for every test domain below and their subdomains; each
# request is answered from the folder of the Host it names, so one port serves every domain:
#
#   good.test      a document at autoconfig.good.test/mail/ pointing at the test Dovecot's IMAPS port and the
#                  SMTP peer's implicit-TLS port on localhost (ports read from their state files)
#   mixed.test     404 at autoconfig.mixed.test, 500 at /.well-known/, the good document at /mail/
#   doctype.test   the good document behind a DOCTYPE, at all three locations
#   big.test       a well-formed document of 1,048,577 bytes, announced by its length
#   exact.test     the good document padded to exactly 1,048,576 bytes
#   slow.test      the good document sent at 256 bytes a second (it takes over 10 seconds)
#   ews.test       autodiscover.ews.test/EWS/Exchange.asmx refuses anonymous requests with 401 and a Basic challenge,
#                  as an Exchange server does
#
#   https-peer.sh start STATE_FILE DOVECOT_STATE SMTP_STATE   writes STATE_FILE: HTTPS_DIR, HTTPS_PORT, HTTPS_CA_PEM
#   https-peer.sh stop STATE_FILE                             stops that nginx, removes its folder and STATE_FILE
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
  if [[ -f $HTTPS_DIR/nginx.pid ]]; then
    pid=$(cat "$HTTPS_DIR/nginx.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$HTTPS_DIR" "$state"
}

if [[ $cmd == stop ]]; then
  stop_peer
  exit 0
fi
stop_peer
dovecot_state=$(run_state "${3:?dovecot state file}") smtp_state=$(run_state "${4:?smtp state file}")
for tool in nginx openssl; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done
# shellcheck disable=SC1090
imaps=$(source "$dovecot_state"; echo "$IMAPS_PORT")
# shellcheck disable=SC1090
smtps=$(source "$smtp_state"; echo "$SMTPS_PORT")

dir=$(mktemp -d /tmp/quillpost-https.XXXXXX)
# The suite's last step looks for servers still running from the folders its run made.
list_peer_folder "$dir"
chmod 755 "$dir"
trap 'rm -rf "$dir"' ERR
mkdir -p "$dir/tls" "$dir/www" "$dir/tmp"

port_in_use() { (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null; }
# Ports are picked below the kernel's range for outgoing connections: a port there may be the local end of a
# client's connection, which a connect does not find but a bind collides with.
read -r outgoing_low _ </proc/sys/net/ipv4/ip_local_port_range
((outgoing_low > 21000)) || outgoing_low=60000
while :; do
  port=$((20000 + RANDOM % (outgoing_low - 20000)))
  port_in_use "$port" || break
done

domains=(good.test mixed.test doctype.test big.test exact.test slow.test ews.test)
san=""
for d in "${domains[@]}"; do san="$san,DNS:$d,DNS:*.$d"; done
tls=$dir/tls
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Quillpost Test Web CA" \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=good.test" \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "${san#,}" >"$tls/ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
  -extfile "$tls/ext" -out "$tls/server.pem" 2>/dev/null
chmod 644 "$tls"/*

good() {
  cat <<XML
<?xml version="1.0" encoding="UTF-8"?>
<clientConfig version="1.1">
  <emailProvider id="good.test">
    <domain>good.test</domain>
    <displayName>Good test mail</displayName>
    <incomingServer type="pop3">
      <hostname>localhost</hostname>
      <port>995</port>
      <socketType>SSL</socketType>
      <username>%EMAILADDRESS%</username>
      <authentication>password-cleartext</authentication>
    </incomingServer>
    <incomingServer type="imap">
      <hostname>localhost</hostname>
      <port>$imaps</port>
      <socketType>SSL</socketType>
      <username>%EMAILADDRESS%</username>
      <authentication>password-cleartext</authentication>
      <authentication>OAuth2</authentication>
    </incomingServer>
    <outgoingServer type="smtp">
      <hostname>localhost</hostname>
      <port>$smtps</port>
      <socketType>SSL</socketType>
      <username>%EMAILLOCALPART%@%EMAILDOMAIN%</username>
    </outgoingServer>
  </emailProvider>
</clientConfig>
XML
}
place() {  # place HOST PATH < content
  mkdir -p "$dir/www/$1/$(dirname "$2")"
  cat >"$dir/www/$1/$2"
}
doc=mail/config-v1.1.xml wk=.well-known/autoconfig/mail/config-v1.1.xml
good | place autoconfig.good.test "$doc"
good | place mixed.test "$doc"
for where in "autoconfig.doctype.test $doc" "doctype.test $wk" "doctype.test $doc"; do
  # shellcheck disable=SC2086
  good | sed '1a <!DOCTYPE clientConfig [ <!ENTITY e "x"> ]>' | place $where
done
pad() {  # pad SIZE: the good document grown by a comment to SIZE bytes
  local body size
  body=$(good)
  size=$(( $1 - ${#body} - 1 - 8 ))
  { printf '%s\n<!--' "$body"; head -c "$size" /dev/zero | tr '\0' 'x'; printf -- '-->\n'; } | head -c "$1"
}
pad 1048577 | place autoconfig.big.test "$doc"
pad 1048576 | place autoconfig.exact.test "$doc"
pad 4096 | place autoconfig.slow.test "$doc"
chmod -R a+rX "$dir/www"

cat >"$dir/nginx.conf" <<CONF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 256; }
http {
  access_log $dir/access.log;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  default_type application/xml;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    root $dir/www/\$host;
    location = /mail/config-v1.1.xml {
      if (\$host = autoconfig.mixed.test) { return 404; }
      if (\$host = autoconfig.slow.test) { set \$limit_rate 256; }
    }
    location = /EWS/Exchange.asmx {
      if (\$host = autodiscover.ews.test) {
        add_header WWW-Authenticate 'Basic realm="autodiscover.ews.test"' always;
        return 401;
      }
      return 404;
    }
    location = /.well-known/autoconfig/mail/config-v1.1.xml {
      if (\$host = mixed.test) { return 500; }
    }
  }
}
CONF
user_opt=()
[[ $(id -u) -eq 0 ]] && user_opt=(-g "user $(id -un);")
# The free port chosen above may be taken by another peer starting at the same moment: nginx then cannot bind
# it, and the start is tried again on another port.
started=0
for _ in $(seq 5); do
  if nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" "${user_opt[@]}" </dev/null >/dev/null 2>&1; then
    for _ in $(seq 100); do
      [[ -s $dir/nginx.pid ]] && port_in_use "$port" && break
      sleep 0.05
    done
    if port_in_use "$port"; then started=1; break; fi
    [[ -s $dir/nginx.pid ]] && kill "$(cat "$dir/nginx.pid")" 2>/dev/null || true
  fi
  old_port=$port
  while :; do
    port=$((20000 + RANDOM % (outgoing_low - 20000)))
    port_in_use "$port" || break
  done
  sed -i "s/listen 127.0.0.1:$old_port ssl;/listen 127.0.0.1:$port ssl;/" "$dir/nginx.conf"
done
[[ $started == 1 ]] || { cat "$dir/error.log" >&2; exit 1; }

cat >"$state" <<STATE
HTTPS_DIR=$dir
HTTPS_PORT=$port
HTTPS_CA_PEM=$tls/ca.pem
STATE
trap - ERR
echo "nginx: https 127.0.0.1:$port ($dir)"
# Stopped with the test run that started it, however that run ends.
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
bash "$here/../../../../scripts/peers/owned-by-run.sh" "$state" bash "$(readlink -f "${BASH_SOURCE[0]}")" stop "$(realpath -m "$state")"
