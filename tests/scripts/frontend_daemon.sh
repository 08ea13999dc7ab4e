#!/bin/bash
# The desktop front end (tools/frontend) of the real kdclient daemon over
# the local socket, with a simulated hub of two devices (the second in use
# by another client): the tree shows the hub and both devices; a use from
# the tree reaches the daemon and the row then reads "(In use by you)"; a
# setting written from the front end is the daemon's; SIGTERM to the daemon
# gives the polling message and the front end ends with status 0; without a
# daemon it says so and ends with 0; with the real desktop client running
# instead, that window is shown and the front end ends without a message.
#
# The front end records its message boxes (answered OK) and its tree rows in
# a file (see tools/frontend/Frontend.cpp) and takes commands from another.
#
# Runs in private mount and network namespaces (lib/desktop_fixture.sh).
set -u
build=${1:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
frontend="$build/tools/frontend/frontend"
[ -x "$frontend" ] || { echo "SKIP: $frontend is not built"; exit 77; }
source "$here/lib/desktop_fixture.sh" "$@"

start_hub --name "Desk Hub" --serial SIM-DESK-0002 \
    --in-use "102,alice,alice-pc,192.0.2.44"
hub_config "$work/client.ini" "$hub_port"
start_daemon "$work/client.ini"
check "the daemon is a service" api_says "IS SERVICE" TRUE
both_devices() {
    api "GET CLIENT STATE" >"$work/state" && [ "$(grep -c '<device ' "$work/state")" -eq 2 ]
}
check "the daemon's state has the hub's two devices" wait_for 60 both_devices
write_config "$work/desktop.ini" <<INI
[General]
AutoFind=0
AutoRefreshLookupPeriod=0
INI

# The part on the screen; its verdict is its exit status.
on_screen() {
    source "$here/lib/checks.sh"
    export HARLUNE_FRONTEND_RECORD="$work/record" HARLUNE_FRONTEND_COMMANDS="$work/commands"
    : >"$work/record"
    : >"$work/commands"
    local pids=
    trap 'for p in $pids; do kill -KILL $p 2>/dev/null; done' EXIT

    # The last tree block of the record.
    last_tree() {
        awk '/^TREE$/ { block = ""; inside = 1; next } /^END$/ { inside = 0; last = block; next }
             inside { block = block $0 "\n" } END { printf "%s", last }' "$work/record"
    }
    tree_has() { # pattern (extended)
        last_tree | grep -qE -- "$1"
    }
    messages() {
        grep '^MESSAGE ' "$work/record"
    }

    # ---- 1. the tree from the daemon's document
    "$frontend" >"$work/frontend.out" 2>&1 &
    local fe=$!
    pids="$pids $fe"
    local wid
    # The front end's main window; a hidden window of the same title (a
    # message list made ahead) is not it.
    wid=$(shown_window Harlune)
    check "the front end's window titled Harlune appears" test -n "$wid"
    hub_and_devices() {
        tree_has '^1 Desk Hub' && [ "$(last_tree | grep -c '^2 ')" -eq 2 ]
    }
    local started=$SECONDS
    check "the tree shows the hub and its two devices" wait_for 60 hub_and_devices
    echo "(the tree was filled $((SECONDS - started)) s after the window appeared)"
    # The root, the hub and two device rows drawn.
    four_rows() { [ "$(tree_rows "$wid" | wc -l)" -eq 4 ]; }
    check "the window shows the four rows" wait_for 30 four_rows
    check "the window is shot" shoot "$wid" "$shots/frontend-mainFrame.png" -frame
    # The free device's row (the second one), and how far it reaches.
    local free_y free_end
    free_y=$(tree_rows "$wid" | sed -n 4p | cut -d' ' -f1)
    free_end=$(row_right_end "$wid" "$free_y")

    # ---- 2. a use from the tree reaches the daemon
    local free
    free=$(last_tree | grep '^2 ' | grep -v 'In use' | head -n 1 | cut -d' ' -f2-)
    check "a free device row is shown" test -n "$free"
    echo "use $free" >>"$work/commands"
    bound_here() {
        "$exe" -t "GET CLIENT STATE" >"$work/state" 2>&1 || return 1
        # The first device's own connection uuid is its bound one.
        local line
        line=$(grep '<device ' "$work/state" | grep -v 'alice' | head -n 1)
        local own bound
        own=$(sed -n 's/.* connectionUUID="\([^"]*\)".*/\1/p' <<<"$line")
        bound=$(sed -n 's/.* boundConnectionUUID="\([^"]*\)".*/\1/p' <<<"$line")
        [ -n "$own" ] && [ "$own" = "$bound" ]
    }
    check "the daemon's state shows the device bound to this client" wait_for 60 bound_here
    check "the device is attached to vhci_hcd" test -s "$vhci/attach"
    check "the tree row then reads (In use by you), bold" wait_for 60 tree_has '^2 .*\(In use by you\) \[bold\]$'
    drawn_in_use() { [ "$(row_right_end "$wid" "$free_y")" -gt $((free_end + 40)) ]; }
    check "and the screen shows the longer row" wait_for 30 drawn_in_use
    check "the window is shot" shoot "$wid" "$shots/frontend-inuse.png" -frame

    # ---- 3. a setting written from the front end is the daemon's
    check "Always On Top is off in the daemon" test "$("$exe" -t "CONFIG_READ_BOOL,/General/AlwaysOnTop,0")" = FALSE
    echo "menu alwaysOnTopMenuItem" >>"$work/commands"
    on_top() {
        test "$("$exe" -t "CONFIG_READ_BOOL,/General/AlwaysOnTop,0")" = TRUE
    }
    check "Always On Top written from the front end is read back from the daemon" wait_for 60 on_top

    # The factory builds the console shell whenever it is asked for, also in
    # the program that asks for the front end.
    check "with -t the front-end program is the one-shot controller" \
        test "$("$frontend" -t VERSION 2>&1)" = 5.4.9

    # ---- 4. the Exit menu: no question, the device stays in use in the daemon
    echo "exit" >>"$work/commands"
    local status=0
    wait "$fe" || status=$?
    check "the Exit menu ends the front end with status 0" test "$status" -eq 0
    check "without a message" test -z "$(messages)"
    check "the device stays bound to this client in the daemon" bound_here

    # ---- 5. the daemon ends: one message, then status 0
    : >"$work/record"
    : >"$work/commands"
    "$frontend" >>"$work/frontend.out" 2>&1 &
    fe=$!
    pids="$pids $fe"
    check "a second front end shows the device in use by you" wait_for 60 tree_has '^2 .*\(In use by you\)'
    kill -TERM "$daemon_pid"
    status=0
    wait "$fe" || status=$?
    check "the front end ends with status 0 once the daemon is gone" test "$status" -eq 0
    check "after one polling message" test "$(messages | grep -c '^MESSAGE Polling service failed (')" -eq 1
    check "and no other" test "$(messages | wc -l)" -eq 1
    check "the daemon ended" wait_for 30 bash -c "! kill -0 $daemon_pid 2>/dev/null"

    # ---- 6. no daemon
    : >"$work/record"
    status=0
    "$frontend" >>"$work/frontend.out" 2>&1 || status=$?
    check "without a daemon the front end ends with status 0" test "$status" -eq 0
    check "and says that the service is not running" \
        test "$(messages)" = 'MESSAGE The Harlune service is not currently running.\n\nPlease install/start the service first'

    # ---- 7. the real desktop client as the peer
    "$exe" -g -c "$work/desktop.ini" -l "$work/desktop.log" >"$work/desktop.out" 2>&1 &
    local desktop=$!
    pids="$pids $desktop"
    local dwid
    dwid=$(timeout 60 xdotool search --sync --name '^Harlune$' 2>/dev/null | head -n 1)
    check "the desktop client's window appears" test -n "$dwid"
    hidden() { xprop -id "$dwid" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_HIDDEN; }
    check "started with -g, it is hidden" wait_for 30 hidden
    answers() { "$exe" -t VERSION >/dev/null 2>&1; }
    check "the desktop client answers" wait_for 30 answers
    : >"$work/record"
    status=0
    "$frontend" >>"$work/frontend.out" 2>&1 || status=$?
    check "with a desktop client the front end ends with status 0" test "$status" -eq 0
    check "without a message" test ! -s "$work/record"
    check "and the desktop client's window is shown" wait_for 30 not hidden
    kill -TERM "$desktop"
    wait "$desktop" 2>/dev/null
    trap - EXIT
    exit $fail
}
export frontend vhci daemon_pid
run_on_screen "the front end on the screen" "$work/frontend.out" "$work/record"
finish
