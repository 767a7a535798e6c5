# Sourced by the live content scripts: a front-end's dev server stand-in.
#
# start_dev_server DIR: serves DIR over plain http on 127.0.0.1, on a free
# port, for two minutes at most whatever the caller does; sets web_port.
# stop_dev_server ends it. The caller defines fail.
start_dev_server() {
  # Holds none of the caller's descriptors: the dev services end when their
  # input closes.
  timeout 120 python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$1" \
    >"$work/web.out" 2>"$work/web.log" 7>&- &
  web_pid=$!
  local _
  for _ in $(seq 200); do
    web_port=$(sed -n 's/^Serving HTTP on 127.0.0.1 port \([0-9]*\).*/\1/p' "$work/web.out")
    [[ -n "$web_port" ]] && return
    sleep 0.05
  done
  fail "the dev server did not start: $(cat "$work/web.log")"
}

stop_dev_server() {
  if [[ -n "${web_pid:-}" ]]; then
    kill "$web_pid" 2>/dev/null || true
    wait "$web_pid" 2>/dev/null || true
  fi
}
