#!/usr/bin/env bash
# A private HTTPS server (nginx) on a free loopback port that serves model files for the download tests, with
# nginx's own Range, 206 and Content-Range handling. Its own test CA signs one certificate for the host names the
# tests use; each names 127.0.0.1 through curl's built-in resolution of "*.localhost":
#
#   models.localhost      the model hub: /files/<name> from the files folder (tests write their files there),
#                         /moved/<name> answers 302 to the same file on cdn.hub.localhost (a trusted host),
#                         /away/<name> answers 302 to the same file on 127.0.0.1 (an untrusted address)
#   cdn.hub.localhost     the hub's storage server: /files/<name>
#
#   models-peer.sh start STATE_FILE   writes STATE_FILE: MODELS_DIR, MODELS_PORT, MODELS_CA_PEM, MODELS_FILES
#   models-peer.sh stop STATE_FILE    stops that nginx, removes its folder and STATE_FILE
set -euo pipefail
# shellcheck source=../../../../scripts/peers/run-state.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../../../scripts/peers/run-state.sh"
cmd=${1:?start|stop} state=${2:?state file}
state=$(run_state "$state")  # the CTest run's own (scripts/peers/run-state.sh)

stop_peer() {
  [[ -f $state ]] || return 0
  # shellcheck disable=SC1090
  source "$state"
  if [[ -f $MODELS_DIR/nginx.pid ]]; then
    pid=$(cat "$MODELS_DIR/nginx.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$MODELS_DIR" "$state"
}

if [[ $cmd == stop ]]; then
  stop_peer
  exit 0
fi
stop_peer
for tool in nginx openssl; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/quillpost-models.XXXXXX)
# The suite's last step looks for servers still running from the folders its run made.
list_peer_folder "$dir"
chmod 755 "$dir"
trap 'rm -rf "$dir"' ERR
mkdir -p "$dir/tls" "$dir/files" "$dir/tmp"
chmod 777 "$dir/files"

port_in_use() { (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null; }
# Ports are picked below the kernel's range for outgoing connections: a port there may be the local end of a
# client's connection, which a connect does not find but a bind collides with.
read -r outgoing_low _ </proc/sys/net/ipv4/ip_local_port_range
((outgoing_low > 21000)) || outgoing_low=60000
while :; do
  port=$((20000 + RANDOM % (outgoing_low - 20000)))
  port_in_use "$port" || break
done

tls=$dir/tls
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Quillpost Test Models CA" \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=models.localhost" \
  -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' \
  "DNS:models.localhost,DNS:cdn.hub.localhost,IP:127.0.0.1" >"$tls/ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
  -extfile "$tls/ext" -out "$tls/server.pem" 2>/dev/null
chmod 644 "$tls"/*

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
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    location /files/ { alias $dir/files/; }
    location ~ ^/moved/(.*)$ { return 302 https://cdn.hub.localhost:$port/files/\$1; }
    location ~ ^/away/(.*)$ { return 302 https://127.0.0.1:$port/files/\$1; }
  }
}
CONF
user_opt=()
[[ $(id -u) -eq 0 ]] && user_opt=(-g "user $(id -un);")
nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" "${user_opt[@]}" </dev/null >/dev/null 2>&1
for _ in $(seq 100); do
  [[ -s $dir/nginx.pid ]] && port_in_use "$port" && break
  sleep 0.05
done
port_in_use "$port" || { cat "$dir/error.log" >&2; exit 1; }

cat >"$state" <<STATE
MODELS_DIR=$dir
MODELS_PORT=$port
MODELS_CA_PEM=$tls/ca.pem
MODELS_FILES=$dir/files
STATE
trap - ERR
echo "nginx: https 127.0.0.1:$port ($dir)"
# Stopped with the test run that started it, however that run ends.
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
bash "$here/../../../../scripts/peers/owned-by-run.sh" "$state" bash "$(readlink -f "${BASH_SOURCE[0]}")" stop "$(realpath -m "$state")"
