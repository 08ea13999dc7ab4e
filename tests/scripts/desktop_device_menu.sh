#!/bin/bash
# The device menu of the real kdclient desktop on a virtual screen with a
# window manager, driven with real clicks: the use command goes in the
# direction of the row that was right-clicked, also when that row was
# already selected and another row keeps the keyboard focus.
#
# A simulated hub serves three devices that can be used; the tree sorts
# them Bulk Checker (102), Interrupt Source (101), Iso Stream (103).
# Interrupt Source is in use by this client. Per round: a click on the
# first row, ctrl+clicks on the others (the last one clicked keeps the
# focus), a right-click on the first row, the menu's first item chosen with
# the keyboard. What the hub receives (use and stop-using requests) is the
# verdict:
#   - free, free, then the one in use: the free one right-clicked uses the
#     two free devices and releases nothing;
#   - in use, free, then free: the one in use right-clicked releases only it
#     and uses nothing.
# The rows are found on the screen (lib/desktop_fixture.sh tree_rows); the
# menus are shot to gui-shots.
#
# Runs in private mount and network namespaces (lib/kdclient_fixture.sh).
set -u
build=${1:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/desktop_fixture.sh" "$@"

# Every request the hub receives is one line of its standard error.
start_hub --iso --verbose --name "Menu Hub" --serial SIM-MENU-0001
hub_config "$work/client.ini" "$hub_port"

on_screen() {
    source "$here/lib/checks.sh"
    start_desktop "$work/client.ini"

    local wid
    wid=$(shown_window Harlune)
    check "the window titled Harlune appears" test -n "$wid"
    [ -n "$wid" ] || exit 1

    # Rows from the top: the root, the hub, then the devices in label order.
    local -A row=([102]=3 [101]=4 [103]=5)
    local rows=
    five_rows() {
        rows=$(tree_rows "$wid")
        [ "$(wc -l <<<"$rows")" -eq 5 ]
    }
    check "the tree shows the root, the hub and three device rows" wait_for 60 five_rows
    # The point to click on a device's row: on its label.
    at() { # device address
        local line
        line=$(sed -n "${row[$1]}p" <<<"$rows")
        echo "$(($(cut -d' ' -f2 <<<"$line") + 40)) $(cut -d' ' -f1 <<<"$line")"
    }
    # How far a device's row reaches to the right on the screen (the rows
    # stay where they are). "(In use by you)" makes a row longer.
    row_end() { # device address
        row_right_end "$wid" "$(sed -n "${row[$1]}p" <<<"$rows" | cut -d' ' -f1)"
    }
    local -A free_end
    local device
    for device in 101 102 103; do
        free_end[$device]=$(row_end "$device")
    done

    # The devices that the client holds, from its state document: their
    # addresses in a line; fails when the document does not list all three.
    held() {
        local state line own bound out=
        state=$("$exe" -t "GET CLIENT STATE" 2>/dev/null) || return 1
        [ "$(grep -c '<device ' <<<"$state")" -eq 3 ] || return 1
        while read -r line; do
            own=$(sed -n 's/.* connectionUUID="\([^"]*\)".*/\1/p' <<<"$line")
            bound=$(sed -n 's/.* boundConnectionUUID="\([^"]*\)".*/\1/p' <<<"$line")
            [ -n "$own" ] && [ "$own" = "$bound" ] && out+="$(sed -n 's/.* address="\([0-9]*\)".*/\1/p' <<<"$line") "
        done < <(grep '<device ' <<<"$state")
        tr ' ' '\n' <<<"$out" | sed '/^$/d' | sort | tr '\n' ' '
    }
    held_are() { [ "$(held)" = "$1" ]; }
    # The row of a device reads in use, or free, on the screen.
    reads_in_use() { [ "$(row_end "$1")" -gt $((free_end[$1] + 40)) ]; }
    reads_free() { [ "$(row_end "$1")" -le $((free_end[$1] + 10)) ]; }

    "$exe" -t "USE,simhub.101" >/dev/null 2>&1
    check "Interrupt Source is in use by this client" wait_for 30 held_are "101 "
    check "and its row says so" wait_for 30 reads_in_use 101

    # The hub's requests since a mark: "<type> <device address>" per line,
    # 25 for a use and 35 for a stop-using request.
    local mark
    requests() {
        tail -n +$((mark + 1)) "$work/hub.err" |
            sed -n 's/^simhub: session [0-9]*: type \(25\|35\), address \([0-9]*\),.*/\1 \2/p' | sort
    }
    requests_are() { [ "$(requests | tr '\n' ' ')" = "$1" ]; }

    # One round: a click, two ctrl+clicks, a right-click on the first row
    # and the menu's first item.
    select_and_choose() { # shot name, first, second, third
        local x y menu
        read -r x y <<<"$(at "$2")"
        xdotool mousemove --window "$wid" "$x" "$y" click 1
        local device
        for device in "$3" "$4"; do
            read -r x y <<<"$(at "$device")"
            xdotool mousemove --window "$wid" "$x" "$y" keydown ctrl click 1 keyup ctrl
        done
        read -r x y <<<"$(at "$2")"
        mark=$(wc -l <"$work/hub.err")
        menu=$(popup_menu_at "$wid" "$x" "$y")
        check "$1: the device menu opens" test -n "$menu"
        [ -n "$menu" ] || return
        check "$1: the menu is shot" shoot "$menu" "$shots/$1.png"
        xdotool key --delay 100 Down Return
    }

    # ---- the free row right-clicked: both free devices used, none released
    select_and_choose device-menu-use 102 103 101
    check "use: the hub is asked to bind the two free devices" wait_for 30 requests_are "25 102 25 103 "
    check "use: the client then holds all three" wait_for 30 held_are "101 102 103 "
    check "use: no stop-using request and no other request ($(requests | tr '\n' ' '))" \
        requests_are "25 102 25 103 "

    # The two free ones free again, over the local API.
    "$exe" -t "STOP USING,simhub.102" >/dev/null 2>&1
    "$exe" -t "STOP USING,simhub.103" >/dev/null 2>&1
    check "the client holds Interrupt Source only" wait_for 30 held_are "101 "
    both_free() { reads_free 102 && reads_free 103; }
    check "Bulk Checker and Iso Stream free again on the screen" wait_for 30 both_free

    # ---- the row in use right-clicked: only it released, nothing used
    select_and_choose device-menu-stop-using 101 103 102
    check "stop using: the hub is asked to release the one in use" wait_for 30 requests_are "35 101 "
    check "stop using: the client then holds none" wait_for 30 held_are ""
    check "stop using: no use request and no other request ($(requests | tr '\n' ' '))" requests_are "35 101 "

    "$exe" -t EXIT >/dev/null 2>&1
    local status=0
    ended_or_killed "$gui" || status=$?
    trap - EXIT
    check "the client ends with status 0 (it gave $status)" test "$status" -eq 0
    exit $fail
}
run_on_screen "the device menu on the screen" "$work/gui.out"
finish
