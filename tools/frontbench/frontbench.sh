#!/usr/bin/env bash
# frontbench: the desktop front end over the local API against one kdclient
# daemon with many devices, on a virtual screen, all inside private mount
# and network namespaces (its own /tmp and /run for the daemon's fixed
# paths, only the loopback link). It prints one table: how soon after its
# first poll the front end's tree lists every device, its processor use
# while the document does not change, and, with --stall, what stopping the
# daemon (SIGSTOP) costs: how long the root menu's settings reads block,
# when the front end's message comes and how many messages there are.
# Nothing is judged: it only measures.
#
#   frontbench.sh BUILD_DIR [--hubs N] [--devices M] [--idle SECONDS] [--stall]
#
# Exit status 0 when the table was printed, 1 when the run could not be
# made, 2 for a bad option, 77 when namespaces or Xvfb cannot be had.
set -u

usage() {
    echo "usage: frontbench.sh BUILD_DIR [--hubs N] [--devices M] [--idle SECONDS] [--stall]" >&2
    exit 2
}

build=${1:-}
[ -n "$build" ] || usage
shift
hubs=2
devices=5000
idle=10
stall=
while [ $# -gt 0 ]; do
    case "$1" in
        --stall) stall=1; shift; continue ;;
        --hubs) hubs=${2:-} ;;
        --devices) devices=${2:-} ;;
        --idle) idle=${2:-} ;;
        *) usage ;;
    esac
    [[ "${2:-}" =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ] || usage
    shift 2
done

exe="$build/core/kdclient"
hub_exe="$build/tools/simhub/simhub"
bench_exe="$build/tools/frontbench/frontbench"
for program in "$exe" "$hub_exe" "$bench_exe"; do
    [ -x "$program" ] || { echo "frontbench: $program is not built" >&2; exit 1; }
done
command -v Xvfb >/dev/null 2>&1 || { echo "SKIP: Xvfb is not installed"; exit 77; }

source "$(dirname "${BASH_SOURCE[0]}")/../scalebench/benchsetup.sh"
enter_namespaces frontbench "$build" --hubs "$hubs" --devices "$devices" --idle "$idle" ${stall:+--stall}

hub_pids=()
daemon_pid=
xvfb_pid=
cleanup() {
    if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
        kill -CONT "$daemon_pid" 2>/dev/null
        "$exe" -t EXIT >/dev/null 2>&1
        for _ in $(seq 1 100); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$daemon_pid" 2>/dev/null
    fi
    for pid in "${hub_pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${hub_pids[@]}"; do wait "$pid" 2>/dev/null; done
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT

make_platform_root
unset WAYLAND_DISPLAY

# --- The hubs and the daemon ----------------------------------------------------
start_hubs frontbench "$hubs" "$devices" "Bench Hub" BENCH
cat >"$work/client.ini" <<INI
[General]
AutoFind=0
[Settings]
ManualHubs=$entries
INI
"$exe" -n -c "$work/client.ini" -l "$work/client.log" >>"$work/daemon.out" 2>&1
for _ in $(seq 1 200); do
    [ -s /var/run/kdclient.pid ] && [ -S /tmp/kdclient.sock -o -p /tmp/kdclient ] && break
    sleep 0.1
done
daemon_pid=$(cat /var/run/kdclient.pid 2>/dev/null)
[ -n "$daemon_pid" ] || { echo "frontbench: the daemon did not start" >&2; exit 1; }
want=$((hubs * devices))
listed=0
for _ in $(seq 1 600); do
    listed=$("$exe" -t "GET CLIENT STATE" 2>/dev/null | grep -c '<device ' || true)
    [ "$listed" -ge "$want" ] && break
    sleep 1
done
[ "$listed" -ge "$want" ] || { echo "frontbench: the daemon lists $listed of $want devices" >&2; exit 1; }
sleep 2

# --- The front end on a screen of its own ----------------------------------------
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
for _ in $(seq 1 300); do
    display=$(head -n 1 "$work/display" 2>/dev/null)
    [ -n "$display" ] && break
    sleep 0.1
done
[ -n "$display" ] || { echo "SKIP: Xvfb did not start"; exit 77; }
export DISPLAY=":$display"

timeout $((900 + idle)) "$bench_exe" "$want" "$idle" ${stall:+"$daemon_pid"} >"$work/bench.out" 2>"$work/bench.err"
status=$?
figure() { awk -v k="$1" '$1 == k { print $2; exit }' "$work/bench.out"; }
listed_s=$(figure listed_after_first_poll_s)
idle_cpu=$(figure idle_cpu_percent)

echo
if [ -n "$stall" ]; then
    echo "| devices | listed after the first poll (s) | idle CPU (% of one core) | menu reads blocked (s) | message after the stop (s) | messages |"
    echo "|---:|---:|---:|---:|---:|---:|"
    printf '| %s | %s | %s | %s | %s | %s |\n' "$want" "${listed_s:-none}" "${idle_cpu:-none}" \
        "$(figure stall_menu_reads_blocked_s)" "$(figure stall_message_after_s)" "$(figure messages)"
else
    echo "| devices | listed after the first poll (s) | idle CPU (% of one core) |"
    echo "|---:|---:|---:|"
    printf '| %s | %s | %s |\n' "$want" "${listed_s:-none}" "${idle_cpu:-none}"
fi
[ $status -eq 0 ] || { echo "frontbench: the front end ended with $status" >&2; cat "$work/bench.err" >&2; }
exit 0
