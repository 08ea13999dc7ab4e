#!/bin/bash
# Runs a command on a private virtual screen with a window manager:
#   tests/gui/with-display.sh CMD [ARGS...]
# Starts Xvfb (1280x1024, 24 bits, no TCP), waits for its display number,
# starts openbox and waits until it manages the screen, runs CMD with
# DISPLAY set and returns CMD's exit status. Both servers are ended by their
# process ids afterwards.
set -u
if [ $# -eq 0 ]; then
    echo "usage: $0 CMD [ARGS...]" >&2
    exit 2
fi
for tool in Xvfb openbox xprop; do
    command -v "$tool" >/dev/null 2>&1 || { echo "with-display.sh: $tool is not installed" >&2; exit 2; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/with-display.XXXXXX") || exit 2
xvfb_pid=
wm_pid=
cleanup() {
    if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null; wait "$wm_pid" 2>/dev/null; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb writes the display number it chose to the given descriptor once it
# accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
for ((i = 0; i < 300; i++)); do
    display=$(head -n 1 "$tmp/display" 2>/dev/null)
    [ -n "$display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$display" ]; then
    echo "with-display.sh: Xvfb did not start" >&2
    cat "$tmp/xvfb.log" >&2
    exit 2
fi
export DISPLAY=":$display"

openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
wm_pid=$!
managed=
for ((i = 0; i < 300; i++)); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
        managed=1
        break
    fi
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$managed" ]; then
    echo "with-display.sh: openbox did not take the screen" >&2
    cat "$tmp/openbox.log" >&2
    exit 2
fi

"$@"
status=$?
exit $status
