#!/bin/bash
# The real kdclient as a desktop application on a virtual screen, on a
# machine whose kernel has no vhci-hcd module (the driver is missing and the
# module loader fails): a message box titled Harlune says what is missing
# and what to do, the log says the same, and once it is closed the process
# ends unsuccessfully without a main window.
#
# Runs in private mount and network namespaces (lib/desktop_fixture.sh).
set -u
build=${1:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/desktop_fixture.sh" "$@"

write_config "$work/client.ini" <<INI
[General]
AutoFind=0
INI
without_vhci_module

on_screen() {
    source "$here/lib/checks.sh"
    start_desktop "$work/client.ini"

    local wid
    wid=$(timeout 60 xdotool search --sync --name '^Harlune$' 2>/dev/null | head -n 1)
    check "a window titled Harlune appears" test -n "$wid"
    [ -n "$wid" ] || exit 1
    check "it is a dialog, not the main window" \
        bash -c "xprop -id $wid _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DIALOG"
    check "the log says what is missing" \
        grep -qF "Error preloading client driver, the kernel module vhci-hcd is not available: " "$work/client.log"
    check "and the same goes to the terminal" grep -qF "the kernel module vhci-hcd is not available: " "$work/gui.out"
    xdotool windowactivate --sync "$wid" key --clearmodifiers Return 2>/dev/null ||
        xdotool key --window "$wid" Return
    check "closing it ends the client" wait_for 60 bash -c "! kill -0 $gui 2>/dev/null"
    local status=0
    wait "$gui" || status=$?
    trap - EXIT
    check "once it is closed, the client ends unsuccessfully" test "$status" -ne 0
    exit $fail
}
run_on_screen "the desktop client without vhci-hcd on the screen" "$work/gui.out"
finish
