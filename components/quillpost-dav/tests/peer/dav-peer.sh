#!/usr/bin/env bash
# The real CalDAV and CardDAV servers of the DAV tests, on free loopback ports with a test CA made here:
#
#   Radicale    its own TLS, Basic authorisation against an htpasswd file (alice and bob, password "secret"),
#               the well-known redirect; stores what it is given in its own form
#   Xandikos    plain HTTP on loopback behind nginx, which adds TLS and Basic authorisation (alice, "secret");
#               nginx also sends /.well-known/caldav and /.well-known/carddav to it and serves a small JMAP
#               session document at /jmap/session, so that one origin carries both
#
#   dav-peer.sh start STATE_FILE   writes STATE_FILE: DAV_DIR, DAV_CA_PEM, RADICALE_PORT, XANDIKOS_PORT (nginx's),
#                                  RADICALE_STORE and XANDIKOS_STORE (the servers' own folders)
#   dav-peer.sh stop STATE_FILE    stops both servers, removes their folder and STATE_FILE
set -euo pipefail
# shellcheck source=../../../../scripts/peers/run-state.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../../../scripts/peers/run-state.sh"
cmd=${1:?start|stop} state=${2:?state file}
state=$(run_state "$state")  # the CTest run's own (scripts/peers/run-state.sh)

stop_pid() {
  [[ -f $1 ]] || return 0
  local pid
  pid=$(cat "$1")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
}

stop_peer() {
  [[ -f $state ]] || return 0
  # shellcheck disable=SC1090
  source "$state"
  stop_pid "$DAV_DIR/nginx.pid"
  stop_pid "$DAV_DIR/xandikos.pid"
  stop_pid "$DAV_DIR/radicale.pid"
  rm -rf "$DAV_DIR" "$state"
}

if [[ $cmd == stop ]]; then
  stop_peer
  exit 0
fi
stop_peer
for tool in radicale xandikos nginx openssl; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/quillpost-dav.XXXXXX)
# The suite's last step looks for servers still running from the folders its run made.
list_peer_folder "$dir"
chmod 755 "$dir"
trap 'stop_pid "$dir/nginx.pid"; stop_pid "$dir/xandikos.pid"; stop_pid "$dir/radicale.pid"; rm -rf "$dir"' ERR
mkdir -p "$dir/tls" "$dir/radicale" "$dir/xandikos" "$dir/tmp" "$dir/www/jmap"

# shellcheck source=../../../../scripts/peers/ports.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../../../scripts/peers/ports.sh"
pick_port radicale_port
pick_port xandikos_port
pick_port nginx_port

tls=$dir/tls
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Quillpost Test DAV CA" \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' \
  >"$tls/ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
  -extfile "$tls/ext" -out "$tls/server.pem" 2>/dev/null
chmod 644 "$tls"/*

# Radicale: the users file in plain text is enough on loopback, and needs no hashing module.
printf 'alice:secret\nbob:secret\n' >"$dir/radicale/users"
cat >"$dir/radicale/config" <<CONF
[server]
hosts = 127.0.0.1:$radicale_port
ssl = True
certificate = $tls/server.pem
key = $tls/server.key
[auth]
type = htpasswd
htpasswd_filename = $dir/radicale/users
htpasswd_encryption = plain
[rights]
type = owner_only
[storage]
filesystem_folder = $dir/radicale/collections
[logging]
level = warning
CONF
for attempt in $(seq 5); do
  radicale --config "$dir/radicale/config" >"$dir/radicale/log" 2>&1 &
  echo $! >"$dir/radicale.pid"
  serving $! "$radicale_port" && break
  stop_pid "$dir/radicale.pid"
  ((attempt < 5)) || { cat "$dir/radicale/log" >&2; false; }
  old=$radicale_port
  pick_port radicale_port
  sed -i "s/^hosts = 127.0.0.1:$old\$/hosts = 127.0.0.1:$radicale_port/" "$dir/radicale/config"
done

# Xandikos with its default principal (/alice/) holding a calendar and an address book.
for attempt in $(seq 5); do
  xandikos -d "$dir/xandikos/store" --defaults --current-user-principal=/alice/ -l 127.0.0.1 -p "$xandikos_port" \
    >"$dir/xandikos/log" 2>&1 &
  echo $! >"$dir/xandikos.pid"
  serving $! "$xandikos_port" && break
  stop_pid "$dir/xandikos.pid"
  ((attempt < 5)) || { cat "$dir/xandikos/log" >&2; false; }
  pick_port xandikos_port
done

printf 'alice:{PLAIN}secret\n' >"$dir/htpasswd"
chmod 644 "$dir/htpasswd"
# A JMAP session resource (RFC 8620 section 2) whose account offers contacts, so that a JMAP provider can sign in
# here and reach the DAV collections of the same origin.
origin="https://127.0.0.1:$nginx_port"
cat >"$dir/www/jmap/session" <<JSON
{"capabilities":{"urn:ietf:params:jmap:core":{"maxSizeUpload":50000000,"maxConcurrentUpload":4,
   "maxSizeRequest":10000000,"maxConcurrentRequests":4,"maxCallsInRequest":16,"maxObjectsInGet":256,
   "maxObjectsInSet":128,"collationAlgorithms":["i;ascii-casemap"]},
  "urn:ietf:params:jmap:mail":{},"urn:ietf:params:jmap:contacts":{}},
 "accounts":{"alice":{"name":"alice","isPersonal":true,"isReadOnly":false,
   "accountCapabilities":{"urn:ietf:params:jmap:mail":{"maxMailboxesPerEmail":null,"maxMailboxDepth":10},
     "urn:ietf:params:jmap:contacts":{}}}},
 "primaryAccounts":{"urn:ietf:params:jmap:mail":"alice","urn:ietf:params:jmap:contacts":"alice"},
 "username":"alice","apiUrl":"$origin/jmap/api/","downloadUrl":"$origin/jmap/download/{accountId}/{blobId}/{name}?accept={type}",
 "uploadUrl":"$origin/jmap/upload/{accountId}/","eventSourceUrl":"$origin/jmap/events/?types={types}&closeafter={closeafter}&ping={ping}",
 "state":"1"}
JSON
chmod -R a+rX "$dir/www"
cat >"$dir/nginx.conf" <<CONF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 256; }
http {
  # Each request with its connection, the connection's request count and the times nginx and Xandikos took.
  log_format timed '\$connection \$connection_requests "\$request" \$status \$body_bytes_sent \$request_time '
                   '\$upstream_connect_time \$upstream_response_time';
  access_log $dir/access.log timed;
  # Connections to Xandikos kept open between requests, as a proxy in front of an application server keeps them.
  upstream xandikos {
    server 127.0.0.1:$xandikos_port;
    keepalive 8;
  }
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  client_max_body_size 8m;
  # TLS as a deployment configures it: TLS 1.3 besides 1.2 (this nginx offers 1.2 alone unless told) and a session
  # cache, so that a client's new connection resumes its session rather than making a full handshake (without the
  # cache a TLS 1.2 session could only resume from a ticket, which libcurl never asks for).
  ssl_protocols TLSv1.2 TLSv1.3;
  ssl_session_cache shared:TLS:10m;
  ssl_session_timeout 1d;
  # Xandikos answers a REPORT over a calendar of thousands of events in minutes, not within nginx's default minute.
  proxy_read_timeout 30m;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    auth_basic "Quillpost test DAV";
    auth_basic_user_file $dir/htpasswd;
    location /jmap/ { root $dir/www; default_type application/json; }
    location / {
      proxy_pass http://xandikos;
      proxy_set_header Host \$host:\$server_port;
      proxy_set_header X-Forwarded-Proto https;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;
    }
  }
}
CONF
for attempt in $(seq 5); do
  nginx -c "$dir/nginx.conf" -p "$dir" -g 'daemon off;' >"$dir/nginx.log" 2>&1 &
  echo $! >"$dir/nginx.pid"
  serving $! "$nginx_port" && break
  stop_pid "$dir/nginx.pid"
  ((attempt < 5)) || { cat "$dir/nginx.log" "$dir/error.log" >&2; false; }
  old=$nginx_port
  pick_port nginx_port
  sed -i "s/127\.0\.0\.1:$old\b/127.0.0.1:$nginx_port/g" "$dir/nginx.conf" "$dir/www/jmap/session"
done
# Radicale's calendars: one for events, one for tasks only.
mkcalendar() {  # mkcalendar NAME DISPLAY COMPONENT
  curl -sf --cacert "$tls/ca.pem" -u alice:secret -X MKCALENDAR -H 'Content-Type: application/xml' \
    "https://127.0.0.1:$radicale_port/alice/$1/" --data-binary @- >/dev/null <<XML
<?xml version="1.0" encoding="utf-8"?>
<C:mkcalendar xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"><D:set><D:prop><D:displayname>$2</D:displayname>
<C:supported-calendar-component-set><C:comp name="$3"/></C:supported-calendar-component-set></D:prop></D:set></C:mkcalendar>
XML
}
mkcalendar work Work VEVENT
mkcalendar errands Errands VTODO
trap - ERR
cat >"$state" <<ENV
DAV_DIR=$dir
RADICALE_STORE=$dir/radicale/collections/collection-root
XANDIKOS_STORE=$dir/xandikos/store
DAV_CA_PEM=$tls/ca.pem
RADICALE_PORT=$radicale_port
XANDIKOS_PORT=$nginx_port
ENV
# Stopped with the test run that started it, however that run ends.
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
bash "$here/../../../../scripts/peers/owned-by-run.sh" "$state" bash "$(readlink -f "${BASH_SOURCE[0]}")" stop "$(realpath -m "$state")"
