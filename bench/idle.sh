#!/usr/bin/env bash
# Resident memory and CPU use of the idle program (headless, unconfigured, no dashboard open).
#   bench/idle.sh [PROGRAM]
set -euo pipefail
program=${1:-build/tarvo-desktop}
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/bin"
printf '#!/bin/sh\nexit 0\n' > "$home/bin/xdg-open"
chmod +x "$home/bin/xdg-open"
HOME=$home PATH=$home/bin:$PATH "$program" >/dev/null 2>&1 &
pid=$!
sleep 2
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
before=$(ticks)
sleep 10
after=$(ticks)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
threads=$(awk '/Threads/ {print $2}' "/proc/$pid/status")
hz=$(getconf CLK_TCK)
echo "Idle program: resident memory $((rss / 1024)).$(( (rss % 1024) * 10 / 1024 )) MiB (target under 10 MiB), $threads threads"
echo "Idle program: CPU over 10 s: $((after - before)) ticks of 1/$hz s (0 means no polling)"
