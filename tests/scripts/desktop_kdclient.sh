#!/bin/bash
# The real kdclient as a desktop application on a virtual screen with a
# window manager: started minimized (-g) with a simulated hub of three
# devices (one in use by another client) as its manual hub. The window is
# found by its title and is hidden (iconized); "kdclient -t SHOW" brings it
# back; "kdclient -t LIST" lists the hub with its devices; the window with
# the tree is shot from outside; SIGTERM ends the client with status 0.
#
# Runs in private mount and network namespaces (lib/desktop_fixture.sh).
set -u
build=${1:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/desktop_fixture.sh" "$@"

start_hub --devices 3 --name "Desk Hub" --serial SIM-DESK-0001 \
    --in-use "3,alice,alice-pc,192.0.2.44"
hub_config "$work/client.ini" "$hub_port"

# The part on the screen; its verdict is its exit status.
on_screen() {
    source "$here/lib/checks.sh"
    start_desktop "$work/client.ini" -g

    local wid
    # Started iconized, the window is not shown: it is looked for among all.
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
    # The root, the hub and its three devices drawn before the shot.
    five_rows() { [ "$(tree_rows "$wid" | wc -l)" -eq 5 ]; }
    check "the window shows the five rows" wait_for 30 five_rows
    check "the window is shot" shoot "$wid" "$shots/kdclient-mainFrame.png" -frame

    kill -TERM "$gui"
    local status=0
    wait "$gui" || status=$?
    trap - EXIT
    check "SIGTERM ends the client with status 0" test "$status" -eq 0
    exit $fail
}
run_on_screen "the desktop client on the screen" "$work/gui.out"
finish
