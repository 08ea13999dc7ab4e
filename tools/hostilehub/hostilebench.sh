#!/bin/bash
# Figures of the kdclient daemon under hostile hubs: for each attack of the
# table below a fresh daemon (its reverse listener on) meets the hostile hub
# in private mount and network namespaces (loopback only), and the run
# prints the daemon's peak resident size, the slowest LIST answer during the
# attack (and how many LIST requests got no answer), what the daemon logged
# meanwhile, and how long SIGTERM took to end it. A benchmark: nothing is
# asserted.
#
#   hostilebench.sh BUILD_DIR [ATTACK...]     (all attacks without names)
#
# The daemon is the build's core/kdclient, or $KDCLIENT when set (another
# build's daemon against this build's hostile hub); the hostile hub is the
# build's, or $HOSTILEHUB.
set -u
build=${1:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tests/scripts/lib/kdclient_fixture.sh" "$@"
shift
[ -n "${KDCLIENT:-}" ] && exe=$KDCLIENT
hostile=${HOSTILEHUB:-$build/tools/hostilehub/hostilehub}
[ -x "$hostile" ] || { echo "hostilehub is not built"; exit 1; }

# name | seconds of attack | hostile hub arguments (the reverse port is added)
attacks=(
    "boxes-1MiB-K10|20|--connections 10 --spread --serial CROWD box-flood 20 1048576"
    "boxes-1MiB-K50|20|--connections 50 --spread --serial CROWD box-flood 20 1048576"
    "one-box-40MiB|20|--messages 1 --serial GIANT box-flood 20 41943040"
    "one-message-10MiB|20|--messages 1 --serial GIANT message-flood 20 10485760"
    "boxes-1KiB-K1|10|--serial CHATTY box-flood 10 1024"
    "boxes-1MiB-K1|10|--serial CHATTY box-flood 10 1048576"
    "unknown-types-K50|10|--connections 50 --spread --serial ODD unknown-flood 10"
    "logins-ulimit-2.5G|30|--connections 40 --distinct --serial LOGIN hold 30"
    "crowd-300-manual-hub|30|--connections 300 --spread --serial CROWD hold 60"
)

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$daemon_pid/status" 2>/dev/null || echo 0; }
listening_on() { ss -Htln "sport = :$1" 2>/dev/null | grep -q .; }
# The daemon has ended: gone, or a zombie that nobody has reaped yet (it
# detached, so its parent is whatever adopts orphans here).
ended() { # pid
    [ ! -e "/proc/$1" ] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

write_config "$work/client.ini" <<INI
[General]
AutoFind=0
ReverseLookup=1
[Transport]
PingTimeout=600
INI

run_attack() { # name, seconds, arguments
    local name=$1 seconds=$2 args=$3
    rm -f "$work/client.log"
    if [ "$name" = logins-ulimit-2.5G ]; then
        # Address space as the report had it: the daemon inherits the limit.
        (ulimit -v $((2560 * 1024)); start_daemon "$work/client.ini") || return
        daemon_pid=$(cat /var/run/kdclient.pid)
    else
        start_daemon "$work/client.ini"
    fi
    wait_for 20 listening_on 17600 || { echo "$name: the reverse listener did not open"; return; }
    local log_before
    log_before=$(stat -c %s "$work/client.log" 2>/dev/null || echo 0)
    # shellcheck disable=SC2086
    "$hostile" --connect 127.0.0.1:17600 $args >"$work/attack.out" 2>&1 &
    local attack=$!
    extra_pids="$extra_pids $attack"
    local manual=
    if [ "$name" = crowd-300-manual-hub ]; then
        start_hub --name "Chosen Hub" --serial CHOSEN-1
        manual=$hub_port
    fi
    local start max=0 rss slowest=0 unanswered=0 asked=0 t0 t1 took manual_at=
    start=$(now)
    while (($(awk -v a="$start" -v b="$(now)" -v s="$seconds" 'BEGIN { print (b - a < s) }'))); do
        ended "$daemon_pid" && break
        rss=$(rss_kb)
        ((rss > max)) && max=$rss
        # The chosen hub is added once the crowd has met the client's limit.
        if [ -n "$manual" ] && [ -z "$manual_at" ] && grep -q "CLOSED SO FAR" "$work/attack.out"; then
            api "MANUAL HUB ADD,127.0.0.1:$manual" >/dev/null
            manual_at=$(now)
            manual=
        fi
        t0=$(now)
        asked=$((asked + 1))
        if timeout 10 "$exe" -t LIST >"$work/list.out" 2>&1 && grep -q "below are the available devices" "$work/list.out"; then
            t1=$(now)
            took=$(elapsed "$t0" "$t1")
            awk -v a="$took" -v b="$slowest" 'BEGIN { exit !(a > b) }' && slowest=$took
        else
            unanswered=$((unanswered + 1))
        fi
        rss=$(rss_kb)
        ((rss > max)) && max=$rss
        sleep 0.3
    done
    local chosen=-
    if [ -n "$manual_at" ]; then
        chosen=no
        api LIST | grep -q "Chosen Hub" && chosen=yes
    fi
    local alive=yes
    ended "$daemon_pid" && alive=no
    local term=-
    if [ $alive = yes ]; then
        t0=$(now)
        kill -TERM "$daemon_pid"
        local waited=0
        while ! ended "$daemon_pid" && ((waited < 12000)); do
            sleep 0.01
            waited=$((waited + 1))
        done
        term=$(elapsed "$t0" "$(now)")
        ended "$daemon_pid" || { term=">120"; kill -KILL "$daemon_pid"; }
    fi
    daemon_pid=
    kill "$attack" 2>/dev/null
    wait "$attack" 2>/dev/null
    stop_hub
    local log_after
    log_after=$(stat -c %s "$work/client.log" 2>/dev/null || echo 0)
    printf '%-22s peak RSS %6d MB  slowest LIST %6ss  LIST unanswered %3d/%-3d  log %8d kB  SIGTERM %6ss  alive %s  chosen hub listed %s\n' \
        "$name" $((max / 1024)) "$slowest" "$unanswered" "$asked" $(((log_after - log_before) / 1024)) "$term" "$alive" "$chosen"
    grep -c "ran out of memory\|cannot start its" "$work/client.log" 2>/dev/null | sed 's/^/    connections closed for lack of memory or threads: /'
}

for entry in "${attacks[@]}"; do
    IFS='|' read -r name seconds args <<<"$entry"
    if [ $# -gt 0 ]; then
        wanted=0
        for w in "$@"; do [ "$w" = "$name" ] && wanted=1; done
        ((wanted)) || continue
    fi
    run_attack "$name" "$seconds" "$args"
done
