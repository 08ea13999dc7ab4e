#!/bin/bash
# The end of the program while a dialog, a message box, a text prompt or a
# popup menu is open, through the real programs on a virtual screen with a
# window manager, driven with real clicks and keys:
#   - the kdclient desktop, with a simulated hub of two devices (the second
#     needs a password) that offers remote administration: each case opens
#     one thing (the administration dialog after its password prompt among
#     them), then "kdclient -t EXIT" or SIGTERM ends the client; it must end
#     with status 0, without a crash, and the thing must have been on the
#     screen first; Escape closes the advanced settings and the device
#     password dialog, and the client goes on;
#   - the front end of a kdclient daemon: the daemon ends while the front
#     end's root menu, or its About box, is open; the front end shows its
#     one polling message and ends with status 0.
#
# Runs in private mount and network namespaces (lib/kdclient_fixture.sh);
# the screen is started inside them, after the fixture's mounts.
set -u
build=${1:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
frontend="$build/tools/frontend/frontend"
[ -x "$frontend" ] || { echo "SKIP: $frontend is not built"; exit 77; }
source "$here/lib/desktop_fixture.sh" "$@"
source "$here/lib/admin_packages.sh"

# The administration dialog: one button and a script that does nothing
# until asked.
admin_package admin '' 'def status(r) { Log("status " + r); }'
start_hub --name "ExitHub" --serial SIM-EXIT-0001 --password 102:secret \
    --admin-package "$work/admin.bin" --admin-password letmein
hub_config "$work/client.ini" "$hub_port"

# The part on the screen; its verdict is its exit status.
on_screen() {
    source "$here/lib/checks.sh"
    local gui= wid=
    daemon_pid=
    trap 'for p in $gui $daemon_pid; do kill -KILL $p 2>/dev/null; done' EXIT

    answers() { "$exe" -t LIST 2>/dev/null | grep -q 'ExitHub'; }
    # The main window (titled as the product) once it is shown.
    main_window() { shown_window Harlune; }
    main_window_shown() {
        xdotool search --onlyvisible --name '^Harlune$' >/dev/null 2>&1
    }
    # Windows titled exactly so, shown on the screen.
    titled() { # title
        xdotool search --onlyvisible --name "^$1\$" 2>/dev/null
    }
    titled_count() { # title, count
        [ "$(titled "$1" | wc -l)" -eq "$2" ]
    }
    # The root row of the tree, right-clicked: its popup menu opens.
    root_menu() { popup_menu_at "$wid" 40 12 >/dev/null; }
    # A root-menu item reached with the arrow keys, chosen with Return.
    root_menu_item() { # key, count
        root_menu || return 1
        local keys=() i
        for ((i = 0; i < $2; i++)); do keys+=("$1"); done
        xdotool key --delay 100 "${keys[@]}" Return
    }
    open_popup() { root_menu; }
    open_about() { root_menu_item Up 2 && wait_for 30 titled About; }
    open_settings() { root_menu_item Up 3 && wait_for 30 titled 'Advanced Settings'; }
    open_hubs() {
        root_menu_item Down 2 && wait_for 30 titled 'Specify Hubs' || return 1
        shoot "$(titled 'Specify Hubs' | head -n 1)" "$shots/kdclient-specifyHubsDialog.png" -frame
    }
    # Shift+F8 answers with a message box titled as the main window.
    open_message() {
        xdotool windowfocus --sync "$wid" key shift+F8
        wait_for 30 titled_count Harlune 2
    }
    # Alt+C asks for a custom command in a prompt titled as the main window.
    open_prompt() {
        xdotool windowfocus --sync "$wid" key alt+c
        wait_for 30 titled_count Harlune 2
    }
    # The device that needs a password, asked for over the local API.
    open_password() {
        "$exe" -t "USE,simhub.102" >/dev/null 2>&1 &
        wait_for 30 titled 'Please enter the password to use this device'
    }
    # The hub sends its administration package unasked; the password typed
    # into its prompt opens the dialog.
    open_admin() {
        kill -USR2 "$hub_pid"
        wait_for 30 titled 'Enter Password' || return 1
        xdotool windowactivate --sync "$(titled 'Enter Password' | head -n 1)" 2>/dev/null
        xdotool type --delay 20 letmein
        xdotool key Return
        wait_for 30 titled 'Brevath Configuration for ExitHub'
    }

    local cases=(
        "popup:EXIT" "popup:TERM"
        "about:EXIT" "about:TERM"
        "settings:EXIT" "settings:TERM"
        "hubs:EXIT" "hubs:TERM"
        "message:EXIT" "message:TERM"
        "prompt:EXIT" "prompt:TERM"
        "password:EXIT" "password:TERM"
        "admin:EXIT" "admin:TERM"
        "settings:ESC" "password:ESC"
    )
    # The titles of the dialogs that Escape closes.
    declare -A dialog_title=([settings]='Advanced Settings' [password]='Please enter the password to use this device')
    local c what how status
    for c in "${cases[@]}"; do
        what=${c%%:*}
        how=${c##*:}
        "$exe" -c "$work/client.ini" -l "$work/client-$what-$how.log" >"$work/gui-$what-$how.out" 2>&1 &
        gui=$!
        wid=$(main_window)
        if [ -z "$wid" ]; then
            check "$what, $how: the window appears" false
            kill -KILL "$gui"
            continue
        fi
        wait_for 60 answers
        check "$what, $how: the $what is open" "open_$what"
        if [ "$how" = ESC ]; then
            # Escape closes the dialog as its close box does; the client
            # goes on.
            xdotool key Escape
            check "$what, $how: Escape closes the dialog" wait_for 30 not titled "${dialog_title[$what]}"
            check "$what, $how: the client still answers" answers
        fi
        if [ "$how" = TERM ]; then
            kill -TERM "$gui"
        else
            "$exe" -t EXIT >/dev/null 2>&1
        fi
        status=0
        ended_or_killed "$gui" || status=$?
        gui=
        check "$what, $how: the client ends with status 0 (it gave $status)" test "$status" -eq 0
        check "$what, $how: without a crash report" no_crash_report "$work/gui-$what-$how.out"
        # The next client must not find this one's windows.
        wait_for 30 not main_window_shown
    done

    # ---- started iconized, then shown: never a window of a title bar only,
    # and no such size saved for the next start
    local round size width height
    for round in 1 2 3 4 5; do
        "$exe" -g -c "$work/client.ini" -l "$work/client-shown.log" >"$work/gui-shown.out" 2>&1 &
        gui=$!
        iconized() {
            local id
            id=$(xdotool search --name '^Harlune$' 2>/dev/null | head -n 1)
            [ -n "$id" ] && xprop -id "$id" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_HIDDEN
        }
        wait_for 60 iconized
        wait_for 60 answers
        "$exe" -t SHOW >/dev/null 2>&1
        wid=$(main_window)
        shown_at_size() {
            size=$(xwininfo -id "$wid" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
            [ "${size%x*}" -ge 160 ] && [ "${size#*x}" -ge 80 ]
        }
        check "shown, round $round: the window comes back at a usable size" wait_for 30 shown_at_size
        [ "$round" = 1 ] && shoot "$wid" "$shots/kdclient-shown-after-iconized.png" -frame
        "$exe" -t EXIT >/dev/null 2>&1
        ended_or_killed "$gui"
        gui=
        width=$(sed -n 's/^MainFrameWidth=//p' "$work/client.ini")
        height=$(sed -n 's/^MainFrameHeight=//p' "$work/client.ini")
        check "shown, round $round: the saved size is usable (${width}x$height)" \
            test "${width:-400}" -ge 160 -a "${height:-250}" -ge 80
        wait_for 30 not main_window_shown
    done

    # ---- the front end of a daemon: the daemon ends while something is open
    export HARLUNE_FRONTEND_RECORD="$work/record"
    for what in popup about; do
        start_daemon "$work/client.ini"
        : >"$work/record"
        "$frontend" >"$work/frontend-$what.out" 2>&1 &
        gui=$!
        wid=$(main_window)
        check "front end, $what: the window appears" test -n "$wid"
        hub_row() { grep -q '^1 ExitHub' "$work/record"; }
        wait_for 60 hub_row
        check "front end, $what: the $what is open" "open_$what"
        kill -TERM "$daemon_pid"
        status=0
        ended_or_killed "$gui" || status=$?
        gui=
        check "front end, $what: ends with status 0 once the daemon is gone (it gave $status)" test "$status" -eq 0
        check "front end, $what: after one polling message" \
            test "$(grep -c '^MESSAGE Polling service failed (' "$work/record")" -eq 1
        check "front end, $what: without a crash report" no_crash_report "$work/frontend-$what.out"
        wait_for 30 bash -c "! kill -0 $daemon_pid 2>/dev/null"
        daemon_pid=
        wait_for 30 not main_window_shown
    done
    trap - EXIT
    exit $fail
}
export frontend hub_pid
export -f start_daemon
run_on_screen "the desktop client on the screen" "$work/gui-*.out" "$work/frontend-*.out"
finish
