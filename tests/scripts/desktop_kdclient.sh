#!/bin/bash
# The real kdclient as a desktop application on a virtual screen with a
# window manager: started minimized (-g) with a simulated hub of three
# devices (one in use by another client) as its manual hub. The window is
# found by its title and is hidden (iconized); "kdclient -t SHOW" brings it
# back; "kdclient -t LIST" lists the hub with its devices; the window with
# the tree is shot from outside; SIGTERM ends the client with status 0.
#
# Runs in private mount and network namespaces (lib/kdclient_fixture.sh);
# the screen is started inside them, after the fixture's mounts, since a
# display started outside lives in the outer /tmp.
set -u
build=${1:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb openbox xprop xdotool import; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
source "$here/lib/kdclient_fixture.sh" "$@"
# The toolkit's own start-up leaks are not the client's.
export LSAN_OPTIONS="${LSAN_OPTIONS:-}:suppressions=$here/../gui/lsan-toolkit.supp:print_suppressions=0"

start_hub --devices 3 --name "Desk Hub" --serial SIM-DESK-0001 \
    --in-use "3,alice,alice-pc,192.0.2.44"
write_config "$work/client.ini" <<INI
[General]
AutoFind=0
AutoRefreshLookupPeriod=0
[Settings]
ManualHubs=127.0.0.1:$hub_port
INI
mkdir -p "$build/gui-shots"

# The part on the screen; its verdict is its exit status.
on_screen() {
    source "$here/lib/checks.sh"
    "$exe" -g -c "$work/client.ini" -l "$work/client.log" >"$work/gui.out" 2>&1 &
    local gui=$!
    trap 'kill -KILL $gui 2>/dev/null' EXIT

    local wid
    wid=$(timeout 60 xdotool search --sync --name '^Harlune$' 2>/dev/null | head -n 1)
    check "the window titled Harlune appears" test -n "$wid"
    [ -n "$wid" ] || exit 1
    hidden() { xprop -id "$wid" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_HIDDEN; }
    check "started with -g, the window is hidden" wait_for 30 hidden

    three_devices_listed() {
        "$exe" -t LIST >"$work/list" 2>&1 && grep -q 'Desk Hub' "$work/list" &&
            [ "$(grep -c -- '-->' "$work/list")" -eq 3 ]
    }
    check "LIST lists the hub and its three devices" wait_for 60 three_devices_listed
    check "the device in use elsewhere is listed so" grep -q 'In-use by:alice at 192.0.2.44' "$work/list"

    "$exe" -t SHOW >"$work/show" 2>&1
    check "SHOW is answered" grep -q OK "$work/show"
    check "SHOW un-hides the window" wait_for 30 not hidden
    # Let the tree draw its rows before the shot.
    sleep 1
    check "the window is shot" import -window "$wid" -frame "$build/gui-shots/kdclient-mainFrame.png"

    kill -TERM "$gui"
    local status=0
    wait "$gui" || status=$?
    trap - EXIT
    check "SIGTERM ends the client with status 0" test "$status" -eq 0
    exit $fail
}
export -f on_screen
export here exe work build
"$here/../gui/with-display.sh" bash -c on_screen
check "the desktop client on the screen" test $? -eq 0
if [ $fail -ne 0 ]; then
    echo "---- client output"
    cat "$work/gui.out" 2>/dev/null
fi
finish
