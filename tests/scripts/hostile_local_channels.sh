#!/bin/bash
# Hostile local users against the local text API of the kdclient daemon:
#  - an unprivileged user who puts pipes of its own at the daemon's paths
#    before it starts gets no request of root's one-shot controller and
#    cannot make the daemon believe that an instance is running;
#  - a socket directory of another user, or one that others may write, is
#    refused by the socket client;
#  - fifty one-shot controllers at once over the pipes each get their own
#    answer.
#
# Runs in private mount and network namespaces (its own /tmp and /run).
set -u
build=${1:?build directory}
source "$(dirname "$0")/lib/kdclient_fixture.sh" "$@"
sender="$build/tools/ipcpeer/ipcsend"
nobody=65534
as_nobody() {
    setpriv --reuid=$nobody --regid=$nobody --clear-groups "$@"
}

write_config "$work/client.ini" <<INI
[General]
AutoFind=0
INI

# --- Pipes squatted by another user --------------------------------------------------
squat="$work/squat"
mkdir -p "$squat"
chown $nobody:$nobody "$squat"
chmod 0755 "$work"
as_nobody mkfifo -m 0666 /tmp/kdclient /tmp/kdclient_response
# The squatter reads whatever comes through its request pipe and answers
# every request with "OK".
setsid setpriv --reuid=$nobody --regid=$nobody --clear-groups bash -c \
    "while :; do cat /tmp/kdclient >>'$squat/captured'; printf 'OK\\001' >/tmp/kdclient_response; done" \
    </dev/null >/dev/null 2>&1 &
squatter=$!
stop_squatter() {
    [ -n "$squatter" ] && kill -- -"$squatter" 2>/dev/null
    squatter=
}
trap 'stop_squatter; fixture_cleanup' EXIT

reply=$("$exe" -t 'USE,hub.5,root-secret' 2>&1)
status=$?
check "the controller refuses the squatted pipe, naming it" \
    grep -q "IPC channel /tmp/kdclient is not trusted: it belongs to user $nobody" <<<"$reply"
check "the controller fails with exit code 2" test "$status" = 2
check "the squatter received nothing" not grep -q "root-secret" "$squat/captured"

rm -f /var/run/kdclient.pid
"$exe" -n -c "$work/client.ini" -l "$work/squatted.log" >>"$work/squatted.out" 2>&1
check "the daemon names the foreign pipe" \
    wait_for 20 grep -q "/tmp/kdclient is not a named pipe of this user" "$work/squatted.log"
check "the daemon does not take the squatter for a running instance" \
    not grep -q "already running" "$work/squatted.log" "$work/squatted.out"
check "the squatter still received nothing" not grep -q "USE\|IS SERVICE" "$squat/captured"
stop_squatter
rm -f /tmp/kdclient /tmp/kdclient_response

# A pipe of this user that every user may write is refused too.
mkfifo -m 0666 /tmp/kdclient /tmp/kdclient_response
chmod 0666 /tmp/kdclient /tmp/kdclient_response
reply=$("$exe" -t LIST 2>&1)
check "a pipe that others may write is refused" \
    grep -q "IPC channel /tmp/kdclient is not trusted: other users may write to it" <<<"$reply"
rm -f /tmp/kdclient /tmp/kdclient_response

# --- The socket directory ------------------------------------------------------------
# owner, mode, expected error
while IFS='|' read -r owner mode expected; do
    rm -rf /tmp/kdclient_ipc
    mkdir -m "$mode" /tmp/kdclient_ipc
    chmod "$mode" /tmp/kdclient_ipc
    chown "$owner" /tmp/kdclient_ipc
    reply=$("$sender" --socket LIST 2>&1)
    check "socket directory of $owner, mode $mode: $expected" grep -qF "$expected" <<<"$reply"
done <<CASES
$nobody|0755|IPC channel /tmp/kdclient_ipc is not trusted: it belongs to user $nobody
0|0777|IPC channel /tmp/kdclient_ipc is not trusted: other users may write to it
0|1777|IPC channel /tmp/kdclient_ipc is not trusted: other users may write to it
0|0770|IPC client AF_UNIX connect error
CASES
rm -rf /tmp/kdclient_ipc

# --- Fifty controllers at once ------------------------------------------------------
start_daemon "$work/client.ini"
check "the daemon's own pipes are trusted" api_says "IS SERVICE" TRUE
mkdir -p "$work/answers"
pids=()
# Every fifth caller is the one-shot controller itself; the others are the
# same channel client in a lighter program, which keeps fifty processes
# cheap on a loaded machine.
for n in $(seq 1 50); do
    if ((n % 5 == 0)); then caller=("$exe" -t); else caller=("$sender"); fi
    ("${caller[@]}" "CONFIG_READ_STRING,/General/Probe$n,answer$n" >"$work/answers/$n" 2>&1
     echo $? >"$work/answers/$n.rc") &
    pids+=($!)
done
wait "${pids[@]}"
own=0
for n in $(seq 1 50); do
    if [ "$(cat "$work/answers/$n")" = "answer$n" ] && [ "$(cat "$work/answers/$n.rc")" = 0 ]; then
        own=$((own + 1))
    else
        echo "caller $n: exit $(cat "$work/answers/$n.rc"), got: $(head -c 200 "$work/answers/$n")"
    fi
done
check "each of 50 concurrent callers gets its own answer ($own did)" test "$own" = 50

stop_daemon
finish
