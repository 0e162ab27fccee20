#!/usr/bin/env bash
# Idle CPU of the standalone program with the page open: the program, the
# page view helper and WebKit's processes, summed over a quiet stretch.
#   benchmarks/page/idle_cpu.sh <Standalone/Orvo> [seconds]
# Prints the share of one core. Runs under its own virtual X display.
set -euo pipefail
program="$1"
seconds="${2:-20}"

. "$(dirname "$0")/../../tests/support/under_xvfb.sh"
trap 'kill "${pid:-}" 2>/dev/null || true; rm -rf "$home"' EXIT

"$program" >"$home/out.log" 2>&1 &
pid=$!

tree() {
    local p="$1"
    echo "$p"
    for c in $(pgrep -P "$p" || true); do tree "$c"; done
}

# Run time in nanoseconds of every thread of the given processes (from the
# scheduler's own accounting: tick sampling misreads timer-driven threads).
runtime() {
    local sum=0 ns rest
    for p in "$@"; do
        for t in /proc/"$p"/task/*/schedstat; do
            read -r ns rest <"$t" 2>/dev/null || continue
            sum=$((sum + ns))
        done
    done
    echo "$sum"
}

# Let the page load and settle.
for _ in $(seq 1 100); do
    grep -q "page connected" "$XDG_CONFIG_HOME/LODESTAR21/Logs/orvo.log" 2>/dev/null && break
    sleep 0.1
done
sleep 5

helpers=$(tree "$pid" | tail -n +2 | tr '\n' ' ')
program_before=$(runtime "$pid")
page_before=$(runtime $helpers)
start=$(date +%s%N)
sleep "$seconds"
program_after=$(runtime "$pid")
page_after=$(runtime $helpers)
elapsed_ns=$(( $(date +%s%N) - start ))
awk -v a=$((program_after - program_before)) -v b=$((page_after - page_before)) -v ns="$elapsed_ns" \
    -v n="$(echo $helpers | wc -w)" \
    'BEGIN { printf "idle CPU over %.1f s, share of one core: program %.2f %%, page view and WebKit (%d processes) %.2f %%, together %.2f %%\n",
             ns / 1e9, 100 * a / ns, n, 100 * b / ns, 100 * (a + b) / ns }'
