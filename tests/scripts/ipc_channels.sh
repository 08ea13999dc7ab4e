#!/usr/bin/env bash
# The local text API between two processes over the real channels
# (/tmp/kdclient, /tmp/kdclient_response, /tmp/kdclient_ipc/socket): a
# running instance (tools/ipcpeer/ipcpeer) and one-shot clients
# (tools/ipcpeer/ipcsend, over the pipes or with --socket over the socket). Runs inside a private mount namespace with its own
# tmpfs on /tmp and /run, so it never meets a client of the machine.
# Usage: ipc_channels.sh <build-dir>. Exit 77 (SKIP) only where no mount
# namespace can be made.
set -u
build=${1:?usage: ipc_channels.sh <build-dir>}
peer=$build/tools/ipcpeer/ipcpeer
sender=$build/tools/ipcpeer/ipcsend
for program in "$peer" "$sender"; do
    if [ ! -x "$program" ]; then
        echo "ipc_channels: $program is not built" >&2
        exit 1
    fi
done
# send <pipe|socket> <request>
send() {
    if [ "$1" = socket ]; then "$sender" --socket "$2"; else "$sender" "$2"; fi
}
short() {
    local text=$1
    [ ${#text} -gt 300 ] && text="${text:0:300}... (${#1} bytes)"
    printf '%s' "$text"
}

if [ "${IPC_CHANNELS_INSIDE:-}" != 1 ]; then
    if ! unshare -m --propagation private true 2>/dev/null; then
        if unshare -rm --propagation private true 2>/dev/null; then
            userns=-r
        else
            echo "SKIP: cannot create a mount namespace"
            exit 77
        fi
    fi
    exec unshare ${userns:-} -m --propagation private env IPC_CHANNELS_INSIDE=1 bash "$0" "$build"
fi

mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 1
mount -t tmpfs -o mode=0755 tmpfs /run || exit 1
work=$(mktemp -d /run/ipc-XXXXXX)
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

peer_pid=
start_peer() {
    : > "$work/peer.log"
    "$peer" serve "$work/kdclient.ini" "$@" > "$work/peer.log" 2> "$work/peer.err" &
    peer_pid=$!
    for _ in $(seq 1 200); do
        grep -q '^READY$' "$work/peer.log" && return 0
        grep -q '^START FAILED$' "$work/peer.log" && return 1
        kill -0 "$peer_pid" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}
stop_peer() {
    [ -n "$peer_pid" ] || return 0
    kill -TERM "$peer_pid" 2>/dev/null
    local rc=0
    wait "$peer_pid" || rc=$?
    peer_pid=
    return $rc
}
trap 'stop_peer >/dev/null 2>&1' EXIT

# expect <channel> <request> <exit code> <reply> [event line]
expect() {
    local channel=$1 request=$2 code=$3 reply=$4 event=${5:-}
    local before got rc
    before=$(grep -c '^EVENT ' "$work/peer.log")
    got=$(send "$channel" "$request" 2> "$work/send.err")
    rc=$?
    [ "$rc" = "$code" ] || fail "$channel '$(short "$request")': exit $rc, expected $code ($(cat "$work/send.err"))"
    [ "$got" = "$reply" ] || fail "$channel '$(short "$request")': reply '$(short "$got")', expected '$reply'"
    sleep 0.05
    local events
    events=$(grep '^EVENT ' "$work/peer.log" | tail -n +$((before + 1)))
    if [ -n "$event" ]; then
        [ "$events" = "$event" ] || fail "$channel '$(short "$request")': events '$events', expected '$event'"
    else
        [ -z "$events" ] || fail "$channel '$(short "$request")': unexpected events '$events'"
    fi
}

# --- No instance yet ----------------------------------------------------
got=$(send pipe VERSION 2>&1)
[ $? = 2 ] && [ "$got" = "An existing client is not running. Start the client first so it can be connected to" ] \
    || fail "no instance: '$got'"

# --- Refusal of prepared paths -------------------------------------------
ln -s /etc/passwd-target /tmp/kdclient
start_peer && fail "started over a symbolic link at the request pipe"
stop_peer
[ -L /tmp/kdclient ] || fail "the prepared link was removed"
[ -e /etc/passwd-target ] && fail "the link was followed"
rm -f /tmp/kdclient
mkdir -p "$work/elsewhere"
ln -s "$work/elsewhere" /tmp/kdclient_ipc
start_peer || fail "pipes must work while the socket directory is refused"
[ -e "$work/elsewhere/socket" ] && fail "the socket went through the link"
expect pipe VERSION 0 "5.4.9"
stop_peer || fail "peer exit after the refused socket"
rm -f /tmp/kdclient_ipc

# --- The channels and their modes ----------------------------------------
start_peer --service || { cat "$work/peer.err" >&2; fail "peer did not start"; exit 1; }
for path in /tmp/kdclient /tmp/kdclient_response; do
    [ "$(stat -c '%F %a %u' "$path")" = "fifo 660 $(id -u)" ] || fail "$path: $(stat -c '%F %a %u' "$path")"
done
[ "$(stat -c '%F %a' /tmp/kdclient_ipc)" = "directory 770" ] || fail "socket dir: $(stat -c '%F %a' /tmp/kdclient_ipc)"
[ "$(stat -c '%F %a' /tmp/kdclient_ipc/socket)" = "socket 660" ] || fail "socket: $(stat -c '%F %a' /tmp/kdclient_ipc/socket)"

# --- Commands with their replies and effects, over both channels ---------
for channel in pipe socket; do
    expect $channel "VERSION" 0 "5.4.9"
    expect $channel "is service" 0 "TRUE"
    expect $channel "USE,hub1.5" 0 "OK" 'EVENT 58 <QualifiedAddressPayload eventId="58" address="5" connectionId="1"/>'
    expect $channel "STOP USING,hub1.5" 0 "OK" 'EVENT 59 <QualifiedAddressPayload eventId="59" address="5" connectionId="1"/>'
    expect $channel "USE,4294967302" 1 "FAILED" 'EVENT 58 <QualifiedAddressPayload eventId="58" address="6" connectionId="1"/>'
    expect $channel "USE,nohub.5" 2 "ERROR: Invalid address"
    expect $channel "STOP USING,hub1" 2 "ERROR: invalid address"
    expect $channel "STOP USING ALL,hub1:17602" 0 "OK" 'EVENT 87 <StringPayload eventId="87" string="hub1:17602"/>'
    expect $channel "STOP USING ALL LOCAL" 0 "OK" 'EVENT 88 -'
    expect $channel "DEVICE RENAME,hub1.5,Front" 0 "OK" 'EVENT 26 <AddressConnIdStringPayload eventId="26" address="5" connectionId="1" string="Front"/>'
    expect $channel "SERVER RENAME,hub1:17602,Other" 0 "OK" 'EVENT 85 RenameServerByHostnamePortEvent hub1:17602 Other'
    expect $channel "AUTO USE ALL" 0 "OK" 'EVENT 49 -'
    expect $channel "AUTO USE HUB,Hub One" 0 "OK" 'EVENT 56 Hub One'
    expect $channel "AUTO USE PORT,hub1.5" 0 "OK" 'EVENT 57 <QualifiedAddressPayload eventId="57" address="5" connectionId="1"/>'
    expect $channel "AUTO USE DEVICE,hub1.5" 0 "OK" 'EVENT 55 <QualifiedAddressPayload eventId="55" address="5" connectionId="1"/>'
    expect $channel "AUTO USE DEVICE PORT,hub1.5" 0 "OK" 'EVENT 54 <QualifiedAddressPayload eventId="54" address="5" connectionId="1"/>'
    expect $channel "AUTO USE CLEAR ALL" 0 "OK" 'EVENT 86 ClearAutoUsePayload *'
    expect $channel "MANUAL HUB ADD,hubhost" 0 "OK" 'EVENT 21 <HostPortPayload eventId="21" host="hubhost" port="17602"/>'
    expect $channel "MANUAL HUB REMOVE,hubhost:9" 0 "OK" 'EVENT 22 <HostPortPayload eventId="22" host="hubhost" port="9"/>'
    expect $channel "ADD REVERSE,SER123,client" 0 "OK" 'EVENT 75 <ReversePayload eventId="75" serverSerial="SER123" clientHost="client" clientPort="17600"/>'
    expect $channel "REMOVE REVERSE,SER123" 2 "ERROR: Specify <server serial>,<client[:port]>"
    expect $channel "LIST REVERSE,SER123" 1 "FAILED" 'EVENT 77 <StringPayload eventId="77" string="SER123"/>'
    expect $channel "CLEAR LOG" 0 "OK" 'EVENT 43 -'
    expect $channel "CUSTOM EVENT,hub1.5,claim_port" 0 "OK" 'EVENT 84 <AddressConnIdStringPayload eventId="84" address="5" connectionId="1" string="claim_port"/>'
    expect $channel "AUTOFIND" 0 "OK" 'EVENT 48 -'
    expect $channel "REVERSE" 0 "OK" 'EVENT 60 -'
    expect $channel "SSLREVERSE" 0 "OK" 'EVENT 61 -'
    expect $channel "REVERSE OFF" 0 "OK"
    expect $channel "SHOW" 0 "OK" 'EVENT 37 -'
    expect $channel "EVT,<StringPayload eventId=\"87\" string=\"a,b\"/>" 0 "OK" 'EVENT 87 <StringPayload eventId="87" string="a,b"/>'
    expect $channel "EVT,<StringPayload eventId=\"58\"/>" 2 "ERROR: Event 58 does not take a StringPayload"
    expect $channel "EVT,not xml" 2 "ERROR:XML load failed"
    expect $channel "DEVICE INFO,hub1.7" 0 "ADDRESS: hub1.7
VENDOR: Acme
VENDOR ID: 0x1234
PRODUCT: Camera
PRODUCT ID: 0x5607
IN USE BY: alice AT 192.0.2.20"
    expect $channel "DEVICE INFO,hub1.8" 2 "ERROR: invalid address"
    expect $channel "MANUAL HUB LIST" 0 ""
    expect $channel "NOPE" 2 "ERROR: Unknown IPC request \"NOPE\""
done

# Configuration commands reach the instance's file.
expect pipe "CONFIG_WRITE_STRING,/General/Note,one, two" 0 "OK"
expect socket "CONFIG_WRITE_INT,/Transport/PingInterval,7,1" 0 "OK"
expect pipe "CONFIG_WRITE_BOOL,/General/ReverseLookup,TRUE" 0 "OK"
expect pipe "CONFIG_READ_STRING,/General/Note" 0 "one, two"
expect pipe "CONFIG_READ_LONG,/Transport/PingInterval,0" 0 "7"
expect pipe "CONFIG_READ_BOOL,/General/ReverseLookup,0" 0 "TRUE"
expect pipe "REVERSE ON" 0 "OK"
expect pipe "REVERSE OFF" 0 "OK" 'EVENT 60 -'
grep -q '^Note=one, two$' "$work/kdclient.ini" || fail "configuration file: $(cat "$work/kdclient.ini")"
grep -q '^PingInterval=7$' "$work/kdclient.ini" || fail "configuration file: $(cat "$work/kdclient.ini")"

# The LIST text and the client-state document.
expect pipe "CONFIG_WRITE_BOOL,/General/ReverseLookup,0" 0 "OK"
list=$(send pipe LIST)
expected_list='Harlune IPC, below are the available devices:
(Value in brackets = address, * = Auto-Use)

Hub One (hub1:17602) 
   --> Scanner (hub1.5) 
   --> Printer (hub1.6) 
   --> Camera (hub1.7) (In-use by:alice at 192.0.2.20)

Auto-Find currently on
Auto-Use All currently off
Reverse Lookup currently off
Reverse SSL Lookup currently off
Harlune is running as a service'
[ "$list" = "$expected_list" ] || fail "LIST: '$list'"
state=$(send socket "GET CLIENT STATE")
case "$state" in
    "<state>"*'<connection connectionId="1" secure="false"'*'<device vendor="Acme" product="Camera"'*'</state>') ;;
    *) fail "GET CLIENT STATE: $(short "$state")" ;;
esac

# The client executable's one-shot road, where it is built: the reply on
# standard output and the exit code (1 for FAILED, 2 for ERROR).
kdclient=$build/core/kdclient
if [ -x "$kdclient" ]; then
    for case in "VERSION|0|5.4.9" "USE,hub1.6|1|FAILED" "USE,nohub.1|2|ERROR: Invalid address" "USE,hub1.5|0|OK"; do
        IFS='|' read -r request code reply <<< "$case"
        got=$("$kdclient" -t "$request" 2>/dev/null)
        rc=$?
        [ "$rc" = "$code" ] && [ "$got" = "$reply" ] || fail "kdclient -t '$request': exit $rc, reply '$got'"
    done
else
    echo "ipc_channels: $kdclient is not built; the one-shot road is checked with ipcsend only"
fi

# --- Requests up to the limit, and over it -------------------------------
big=$(head -c 60000 /dev/zero | tr '\0' 'x')
expect pipe "CONFIG_WRITE_STRING,/Big/A,$big" 0 "OK"
expect socket "CONFIG_WRITE_STRING,/Big/B,$big" 0 "OK"
reply_a=$(send pipe "CONFIG_READ_STRING,/Big/A")
reply_b=$(send socket "CONFIG_READ_STRING,/Big/B")
[ "$reply_a" = "$big" ] && [ "$reply_b" = "$big" ] || fail "big values: ${#reply_a} ${#reply_b}"
expect pipe "CONFIG_WRITE_STRING,/Big/C,${big}${big:0:6000}" 2 "ERROR: Request too long"
expect socket "CONFIG_WRITE_STRING,/Big/C,${big}${big:0:6000}" 2 "ERROR: Request too long"
stop_peer || fail "peer exit code"

# --- Replies of more than 100 KB arrive whole over the pipes -------------
start_peer --devices 600 || { cat "$work/peer.err" >&2; fail "peer with many devices did not start"; exit 1; }
state=$(send pipe "GET CLIENT STATE")
[ ${#state} -gt 100000 ] || fail "client state: ${#state} bytes"
case "$state" in *'product="Sensor 599 with'*'</state>') ;; *) fail "client state: $(short "$state")" ;; esac
list=$(send pipe LIST)
[ ${#list} -gt 100000 ] || fail "LIST: ${#list} bytes"
case "$list" in *'Sensor 599 with'*'Harlune not running as a service') ;; *) fail "LIST: $(short "$list")" ;; esac

# --- 50 socket clients at once, each with its own reply -----------------
for i in $(seq 1 50); do
    ( r=$(send socket "CONFIG_READ_STRING,/Missing/$i,reply $i") && [ "$r" = "reply $i" ] \
        || echo "client $i: '$r'" >> "$work/parallel.err" ) &
done
wait $(jobs -p | grep -v "^$peer_pid\$")
[ -s "$work/parallel.err" ] && fail "parallel clients: $(cat "$work/parallel.err")"

# --- Stop with a request pending ----------------------------------------
uses_before=$(grep -c 'address="6" connectionId="1"' "$work/peer.log")
( send pipe "USE,hub1.6" > "$work/pending.out" 2>&1; echo $? > "$work/pending.rc" ) &
pending=$!
# The request is pending once the peer has been asked to use the device.
for _ in $(seq 1 300); do
    [ "$(grep -c 'address="6" connectionId="1"' "$work/peer.log")" -gt "$uses_before" ] && break
    sleep 0.1
done
stop_peer || fail "peer exit code after stop"
wait $pending
[ "$(cat "$work/pending.out")" = "FAILED" ] || fail "pending request: $(cat "$work/pending.out")"
for path in /tmp/kdclient /tmp/kdclient_response /tmp/kdclient_ipc; do
    [ -e "$path" ] && fail "$path left behind"
done
got=$(send pipe VERSION 2>&1)
[ "$got" = "An existing client is not running. Start the client first so it can be connected to" ] \
    || fail "after stop: '$got'"
if [ -x "$kdclient" ]; then
    got=$("$kdclient" -t VERSION 2>&1)
    rc=$?
    [ $rc = 2 ] && [ "$got" = "An existing client is not running. Start the client first so it can be connected to" ] \
        || fail "kdclient -t without an instance: exit $rc, '$got'"
fi

if [ $failures -ne 0 ]; then
    echo "ipc_channels: $failures failure(s)" >&2
    sed 's/^/peer: /' "$work/peer.err" >&2
    exit 1
fi
echo "ipc_channels: all checks passed"
