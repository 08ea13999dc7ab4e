#!/bin/bash
# The real kdclient as a desktop application on a virtual screen, on a
# machine whose kernel has no vhci-hcd module (the driver is missing and the
# module loader fails): a message box titled Harlune says what is missing
# and what to do, the log says the same, and once it is closed the process
# ends unsuccessfully without a main window.
#
# Runs in private mount and network namespaces (lib/kdclient_fixture.sh);
# the screen is started inside them.
set -u
build=${1:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb openbox xprop xdotool; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
source "$here/lib/kdclient_fixture.sh" "$@"
# The toolkit's own start-up leaks are not the client's.
export LSAN_OPTIONS="${LSAN_OPTIONS:-}:suppressions=$here/../gui/lsan-toolkit.supp:print_suppressions=0"

write_config "$work/client.ini" <<INI
[General]
AutoFind=0
INI
without_vhci_module

on_screen() {
    source "$here/lib/checks.sh"
    "$exe" -c "$work/client.ini" -l "$work/client.log" >"$work/gui.out" 2>&1 &
    local gui=$!
    trap 'kill -KILL $gui 2>/dev/null' EXIT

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
export -f on_screen
export here exe work
"$here/../gui/with-display.sh" bash -c on_screen
check "the desktop client without vhci-hcd on the screen" test $? -eq 0
if [ $fail -ne 0 ]; then
    echo "---- client output"
    cat "$work/gui.out" 2>/dev/null
fi
finish
