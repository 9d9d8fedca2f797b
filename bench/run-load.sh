#!/usr/bin/env bash
# Starts the program configured against a local fake service (so the sync mode is learned and
# cached), with a fake agent that prints a line every 100 ms, then runs bench/load.sh on it.
#   bench/run-load.sh [PROGRAM]
set -euo pipefail
program=${1:-build/tarvo-desktop}
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

dir=$home/.config/tarvo
mkdir -p "$dir" "$home/bin"
printf '#!/bin/sh\nexit 0\n' > "$home/bin/xdg-open"
chmod +x "$home/bin/xdg-open"
printf '#!/bin/sh\nwhile :; do echo "agent heartbeat ok"; sleep 0.1; done\n' > "$dir/tarvo-agent"
chmod +x "$dir/tarvo-agent"

# The fake service answers every request with a sync mode.
python3 - "$home/service-port" <<'PY' &
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'{"sync_mode":"full"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
open(sys.argv[1], "w").write(str(s.server_port))
s.serve_forever()
PY
pids+=("$!")
for _ in $(seq 100); do [ -s "$home/service-port" ] && break; sleep 0.05; done
printf 'TARVO_API_URL=http://127.0.0.1:%s\nTARVO_API_KEY=bench\n' "$(cat "$home/service-port")" > "$dir/agent.env"

HOME=$home PATH=$home/bin:$PATH "$program" >/dev/null 2>"$home/log" &
pids+=("$!")
port=""
for _ in $(seq 200); do
  port=$(sed -n 's/.*Dashboard: http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$home/log")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "run-load: the program did not start" >&2; cat "$home/log" >&2; exit 1; }
HOME=$home bash "$here/load.sh" "$port" "$(cat "$dir/desktop.token")"
