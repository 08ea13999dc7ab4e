#!/bin/bash
# Hostile local users against the local text API of the kdclient daemon:
#  - an unprivileged user who puts pipes of its own at the daemon's paths
#    before it starts gets no request of root's one-shot controller and
#    cannot make the daemon believe that an instance is running; a daemon
#    run by root replaces them (naming their owner in the log) and starts,
#    one run by another user refuses to start, saying whose they are;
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

# The daemon runs as root: it replaces the squatter's pipes (and its empty
# socket directory) and starts.
as_nobody mkdir -m 0777 /tmp/kdclient_ipc
rm -f /var/run/kdclient.pid
"$exe" -n -c "$work/client.ini" -l "$work/squatted.log" >>"$work/squatted.out" 2>&1
status=$?
check "a daemon run by root starts over another user's pipes" test "$status" = 0
for path in /tmp/kdclient /tmp/kdclient_response; do
    check "it logs the owner of $path that it removed" \
        grep -q "IPC Server removed $path of user $nobody from its channel path" "$work/squatted.log"
    check "$path is its own now" test "$(stat -c '%F %u %a' "$path")" = "fifo 0 660"
done
check "it logs the owner of the socket directory that it removed" \
    grep -q "IPC Server removed /tmp/kdclient_ipc of user $nobody from its channel path" "$work/squatted.log"
check "the daemon does not take the squatter for a running instance" \
    not grep -q "already running" "$work/squatted.log" "$work/squatted.out"
daemon_pid=$(cat /var/run/kdclient.pid 2>/dev/null)
check "the daemon answers on its own socket" wait_for 20 bash -c "'$sender' --socket 'IS SERVICE' | grep -q TRUE"
check "the daemon answers on its own pipes" api_says "IS SERVICE" TRUE
check "the squatter still received nothing" not grep -q "USE\|IS SERVICE" "$squat/captured"
stop_squatter
stop_daemon

# A daemon that does not run as root leaves another user's pipes alone and
# says whose they are. It may use vhci_hcd (the tree is writable for it).
other=4321
mkfifo -m 0600 /tmp/kdclient /tmp/kdclient_response
chown $other:$other /tmp/kdclient /tmp/kdclient_response
home="$work/nobody-home"
mkdir -p "$home"
chown $nobody:$nobody "$home"
chmod o+w "$root"/sys/devices/platform/vhci_hcd.0/attach "$root"/sys/devices/platform/vhci_hcd.0/detach
rm -f /var/run/kdclient.pid
reply=$(as_nobody env HOME="$home" "$exe" -n -c "$home/client.ini" -l "$home/client.log" 2>&1)
status=$?
check "a daemon of another user refuses to start over them" test "$status" != 0
check "saying on standard error which path belongs to whom" \
    grep -q "IPC Server: /tmp/kdclient belongs to user $other, not to this user ($nobody)" <<<"$reply"
check "and that it cannot be started" grep -q "Harlune cannot be started" <<<"$reply"
check "the log says the same" grep -q "/tmp/kdclient belongs to user $other" "$home/client.log"
check "the pipes are left as they were" test "$(stat -c %u /tmp/kdclient /tmp/kdclient_response | sort -u)" = "$other"
check "no daemon is left" not test -e /var/run/kdclient.pid
chmod o-w "$root"/sys/devices/platform/vhci_hcd.0/attach "$root"/sys/devices/platform/vhci_hcd.0/detach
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
