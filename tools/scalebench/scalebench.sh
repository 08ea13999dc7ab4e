#!/usr/bin/env bash
# scalebench: one kdclient daemon against many simulated hubs, each listing
# many devices, all on loopback inside private mount and network namespaces
# (its own /tmp and /run for the daemon's fixed paths, only the loopback
# link). It prints one table: how long until every device is listed, how long
# "GET CLIENT STATE" and "LIST" take through the controller (and whether they
# answered), the daemon's memory and threads before and after the queries,
# and its processor use while idle. Nothing is judged: it only measures.
#
#   scalebench.sh BUILD_DIR [--hubs N] [--devices M] [--idle SECONDS] [--list-timeout SECONDS]
#
# Exit status 0 when the table was printed, 1 when the run could not be
# made, 2 for a bad option, 77 when namespaces cannot be had.
set -u

usage() {
    echo "usage: scalebench.sh BUILD_DIR [--hubs N] [--devices M] [--idle SECONDS] [--list-timeout SECONDS]" >&2
    exit 2
}

build=${1:-}
[ -n "$build" ] || usage
shift
hubs=100
devices=1000
idle=10
list_timeout=600
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || usage
    case "$1" in
        --hubs) hubs=$2 ;;
        --devices) devices=$2 ;;
        --idle) idle=$2 ;;
        --list-timeout) list_timeout=$2 ;;
        *) usage ;;
    esac
    [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ] || usage
    shift 2
done

exe="$build/core/kdclient"
hub_exe="$build/tools/simhub/simhub"
for program in "$exe" "$hub_exe"; do
    [ -x "$program" ] || { echo "scalebench: $program is not built" >&2; exit 1; }
done

source "$(dirname "${BASH_SOURCE[0]}")/benchsetup.sh"
enter_namespaces scalebench "$build" --hubs "$hubs" --devices "$devices" --idle "$idle" --list-timeout "$list_timeout"

hub_pids=()
daemon_pid=
cleanup() {
    [ -n "${SCALEBENCH_KEEP:-}" ] && cp -r "$work" "$SCALEBENCH_KEEP" 2>/dev/null
    if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
        "$exe" -t EXIT >/dev/null 2>&1
        for _ in $(seq 1 100); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$daemon_pid" 2>/dev/null
    fi
    for pid in "${hub_pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${hub_pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT

now_ms() { date +%s%3N; }

make_platform_root
unset DISPLAY WAYLAND_DISPLAY

# --- The hubs -------------------------------------------------------------------
start_hubs scalebench "$hubs" "$devices" "Scale Hub" SCALE

cat >"$work/client.ini" <<INI
[General]
AutoFind=0
[Settings]
ManualHubs=$entries
INI

# --- The daemon -----------------------------------------------------------------
proc_field() { # pid, field of /proc/PID/status: its number
    awk -v f="$2:" '$1 == f { print $2; exit }' "/proc/$1/status" 2>/dev/null
}
cpu_ticks() { # pid: user and system time in clock ticks
    awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null
}

start=$(now_ms)
"$exe" -n -c "$work/client.ini" -l "$work/client.log" >>"$work/daemon.out" 2>&1
for _ in $(seq 1 200); do
    [ -s /var/run/kdclient.pid ] && [ -p /tmp/kdclient ] && break
    sleep 0.1
done
daemon_pid=$(cat /var/run/kdclient.pid 2>/dev/null)
if [ -z "$daemon_pid" ]; then
    echo "scalebench: the daemon did not start" >&2
    cat "$work/daemon.out" "$work/client.log" >&2 2>/dev/null
    exit 1
fi

# Every device listed: LIST shows one line per device with its address in
# parentheses. Asked once a second, so the time is good to about a second.
want=$((hubs * devices))
listed=0
listed_ms=
deadline=$(( $(now_ms) + list_timeout * 1000 ))
while [ "$(now_ms)" -lt "$deadline" ]; do
    listed=$("$exe" -t LIST 2>/dev/null | grep -cE '^ *[*]?--> .*[(][0-9]+[)] *$' || true)
    if [ "$listed" -ge "$want" ]; then
        listed_ms=$(( $(now_ms) - start ))
        break
    fi
    sleep 1
done
# Settled before the measurements.
sleep 2

rss_before=$(proc_field "$daemon_pid" VmRSS)
threads_before=$(proc_field "$daemon_pid" Threads)

# One request through the controller: milliseconds, bytes of the reply and
# whether it was an answer (the controller's own failure texts are not).
query() { # request, output file
    local t0 t1 status
    t0=$(now_ms)
    "$exe" -t "$1" >"$2" 2>&1
    status=$?
    t1=$(now_ms)
    local answered=yes
    if [ $status -ne 0 ] || grep -qE "IPC client timeout|No response from IPC server" "$2"; then
        answered=no
    fi
    echo "$((t1 - t0)) $(stat -c %s "$2") $answered"
}
read -r state_ms state_bytes state_ok < <(query "GET CLIENT STATE" "$work/state.out")
read -r list_ms list_bytes list_ok < <(query "LIST" "$work/list.out")
read -r state2_ms _ state2_ok < <(query "GET CLIENT STATE" "$work/state2.out")
read -r list2_ms _ list2_ok < <(query "LIST" "$work/list2.out")
sleep 2

rss_after=$(proc_field "$daemon_pid" VmRSS)
threads_after=$(proc_field "$daemon_pid" Threads)
hwm=$(proc_field "$daemon_pid" VmHWM)

ticks_per_second=$(getconf CLK_TCK)
t0=$(cpu_ticks "$daemon_pid")
sleep "$idle"
t1=$(cpu_ticks "$daemon_pid")
idle_percent=$(awk -v a="$t0" -v b="$t1" -v hz="$ticks_per_second" -v s="$idle" \
    'BEGIN { printf "%.2f", (b - a) * 100 / hz / s }')

kb_to_mb() { awk -v k="${1:-0}" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo
echo "| hubs | devices per hub | devices listed | all listed after (s) | GET CLIENT STATE (ms, KB, answered) | again (ms) | LIST (ms, KB, answered) | again (ms) | RSS before / after / high-water (MB) | threads before / after | idle CPU (% of one core) |"
echo "|---:|---:|---:|---:|---|---:|---|---:|---|---|---:|"
printf '| %s | %s | %s | %s | %s, %s, %s | %s | %s, %s, %s | %s | %s / %s / %s | %s / %s | %s |\n' \
    "$hubs" "$devices" "$listed" \
    "$( [ -n "$listed_ms" ] && awk -v m="$listed_ms" 'BEGIN { printf "%.1f", m / 1000 }' || echo "not within ${list_timeout}" )" \
    "$state_ms" "$(awk -v b="$state_bytes" 'BEGIN { printf "%.1f", b / 1e3 }')" "$state_ok" "$state2_ms" \
    "$list_ms" "$(awk -v b="$list_bytes" 'BEGIN { printf "%.1f", b / 1e3 }')" "$list_ok" "$list2_ms" \
    "$(kb_to_mb "$rss_before")" "$(kb_to_mb "$rss_after")" "$(kb_to_mb "$hwm")" \
    "$threads_before" "$threads_after" "$idle_percent"
exit 0
