#!/usr/bin/env bash
# Load benchmark of the dashboard against a running program: requests per second and p99
# latency of /api/status, first with no open log stream, then with 50 open log streams.
#
#   bench/load.sh [PORT] [TOKEN]
#
# PORT defaults to the first dashboard port that answers (1993-2003); TOKEN to the one in the
# settings directory. Traffic goes to 127.0.0.1 only; every run is bounded in time.
set -euo pipefail

duration="${DURATION:-10s}"
connections="${CONNECTIONS:-10}"
streams="${STREAMS:-50}"
token="${2:-$(cat "${HOME}/.config/tarvo/desktop.token" 2>/dev/null || true)}"
if [ -z "${token}" ]; then
  echo "load: no token (pass it, or start the program once)" >&2
  exit 1
fi
command -v wrk >/dev/null || { echo "load: wrk is missing (scripts/install-deps.sh)" >&2; exit 1; }

port="${1:-}"
if [ -z "${port}" ]; then
  for p in $(seq 1993 2003); do
    if curl -s -o /dev/null --max-time 2 "http://127.0.0.1:${p}/favicon.png"; then
      port="${p}"
      break
    fi
  done
fi
if [ -z "${port}" ]; then
  echo "load: no dashboard answers on 127.0.0.1:1993-2003" >&2
  exit 1
fi

base="http://127.0.0.1:${port}"
cookie="Cookie: tarvo_desktop_auth=${token}"
code="$(curl -s -o /dev/null -w '%{http_code}' -H "${cookie}" "${base}/api/status")"
if [ "${code}" != "200" ]; then
  echo "load: /api/status answered ${code}; is the token right?" >&2
  exit 1
fi

run() {
  local label="$1"
  local out
  out="$(wrk -t2 -c"${connections}" -d"${duration}" --latency -H "${cookie}" "${base}/api/status")"
  local rps p99
  rps="$(awk '/Requests\/sec/ {print $2}' <<<"${out}")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"${out}")"
  printf '%-22s %10s req/s   p99 %s\n' "${label}" "${rps}" "${p99}"
}

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "${pid}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

run "0 open log streams"
for _ in $(seq 1 "${streams}"); do
  curl -sN --max-time 600 -H "${cookie}" "${base}/logs/stream" >/dev/null &
  pids+=("$!")
done
sleep 1
run "${streams} open log streams"
