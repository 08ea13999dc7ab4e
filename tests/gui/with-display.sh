#!/bin/bash
# Runs a command on private virtual screens, each with a window manager:
#   tests/gui/with-display.sh [--screens N] CMD [ARGS...]
# Starts N (default 1) Xvfb servers (1280x1024, 24 bits, no TCP), waits for
# their display numbers, starts an openbox on each and waits until it
# manages its screen, runs CMD with DISPLAY set to the first screen and
# returns CMD's exit status. All servers are ended by their process ids
# afterwards.
#
# The screens are also written to a CTest resources file (resource
# "screen", one slot each: a screen serves one test at a time), whose path
# is in HARLUNE_SCREENS_FILE; when CMD is ctest and names no resources file
# of its own, it is given this one. Each desktop test then runs on the
# screen CTest allots to it (tests/gui/on-screen.sh).
set -u
screens=1
if [ "${1:-}" = --screens ]; then
    screens=${2:-}
    shift 2 || true
    [[ $screens =~ ^[1-9][0-9]*$ ]] || { echo "with-display.sh: --screens needs a number of at least 1" >&2; exit 2; }
fi
if [ $# -eq 0 ]; then
    echo "usage: $0 [--screens N] CMD [ARGS...]" >&2
    exit 2
fi
for tool in Xvfb openbox xprop; do
    command -v "$tool" >/dev/null 2>&1 || { echo "with-display.sh: $tool is not installed" >&2; exit 2; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/with-display.XXXXXX") || exit 2
xvfb_pids=()
wm_pids=()
cleanup() {
    local p
    for p in "${wm_pids[@]}" "${xvfb_pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${wm_pids[@]}" "${xvfb_pids[@]}"; do wait "$p" 2>/dev/null; done
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits until the command succeeds (30 s at most); false as soon as the
# process with the given id has ended.
wait_until() { # pid command...
    local pid=$1 i
    shift
    for ((i = 0; i < 300; i++)); do
        "$@" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
display_written() { # screen
    display=$(head -n 1 "$tmp/display$1" 2>/dev/null)
    [ -n "$display" ]
}
managed() { # display
    DISPLAY=":$1" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# Xvfb writes the display number it chose to the given descriptor once it
# accepts clients. The servers start side by side.
for ((s = 0; s < screens; s++)); do
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display$s" >"$tmp/xvfb$s.log" 2>&1 &
    xvfb_pids+=($!)
done
displays=()
for ((s = 0; s < screens; s++)); do
    display=
    if ! wait_until "${xvfb_pids[s]}" display_written "$s"; then
        echo "with-display.sh: Xvfb did not start" >&2
        cat "$tmp/xvfb$s.log" >&2
        exit 2
    fi
    displays+=("$display")
done

for ((s = 0; s < screens; s++)); do
    DISPLAY=":${displays[s]}" openbox --sm-disable >"$tmp/openbox$s.log" 2>&1 &
    wm_pids+=($!)
done
for ((s = 0; s < screens; s++)); do
    if ! wait_until "${wm_pids[s]}" managed "${displays[s]}"; then
        echo "with-display.sh: openbox did not take the screen :${displays[s]}" >&2
        cat "$tmp/openbox$s.log" >&2
        exit 2
    fi
done
export DISPLAY=":${displays[0]}"

screens_file="$tmp/screens.json"
{
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"screen": ['
    for ((s = 0; s < screens; s++)); do
        ((s)) && printf ', '
        printf '{"id": "%s", "slots": 1}' "${displays[s]}"
    done
    printf ']}]}\n'
} >"$screens_file"
export HARLUNE_SCREENS_FILE=$screens_file

cmd=("$@")
if [ "$(basename -- "$1")" = ctest ]; then
    given=
    for a in "$@"; do
        case $a in --resource-spec-file | --resource-spec-file=*) given=1 ;; esac
    done
    [ -n "$given" ] || cmd+=(--resource-spec-file "$screens_file")
fi
"${cmd[@]}"
status=$?
exit $status
