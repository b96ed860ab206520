# Ports for the test peers on loopback, sourced by the peer scripts that start servers of their own.
#   port_in_use PORT     something answers a connect to 127.0.0.1:PORT
#   pick_port VAR        a port in VAR that nothing answers on and that this script has not picked before
#   listening PORT PID   0 when PID listens on PORT, 1 while nobody does yet, 2 when another process took PORT
#   serving PID PORT     waits on the clock until PID listens on PORT; fails when PID ended or another took PORT
port_in_use() { (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null; }
# Ports are picked below the kernel's range for outgoing connections: a port there may be the local end of a
# client's connection, which a connect does not find but a bind collides with.
read -r outgoing_low _ </proc/sys/net/ipv4/ip_local_port_range
((outgoing_low > 21000)) || outgoing_low=60000
taken=""
pick_port() {  # pick_port VAR
  local p
  while :; do
    p=$((20000 + RANDOM % (outgoing_low - 20000)))
    [[ " $taken " == *" $p "* ]] && continue
    port_in_use "$p" || break
  done
  taken="$taken $p"
  printf -v "$1" %s "$p"
}
# listening PORT PID: 0 when PID listens on PORT, 1 while nobody does yet, 2 when another process took PORT.
listening() {
  local holders
  holders=$(ss -Hltnp "sport = :$1" 2>/dev/null) || { port_in_use "$1" && return 0 || return 1; }
  [[ -z $holders ]] && return 1
  [[ $holders == *"pid=$2,"* || $holders != *users:* ]] && return 0
  return 2
}
# serving PID PORT: waits on the clock, long enough for a busy machine, until PID listens on PORT. It fails at
# once when PID ended or another process took PORT first (another peer starting at the same moment): the caller
# then starts the server again on another port.
serving() {
  local end=$((SECONDS + 30)) rc
  while kill -0 "$1" 2>/dev/null && ((SECONDS < end)); do
    rc=0
    listening "$2" "$1" || rc=$?
    ((rc == 0)) && return 0
    ((rc == 2)) && break
    sleep 0.05
  done
  return 1
}
