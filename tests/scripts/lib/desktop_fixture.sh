# Shared start of the desktop script tests: the real programs on a private
# virtual screen with a window manager, driven from outside with xdotool,
# looked at with the X tools and ImageMagick. Source it after setting
# `build` and `here` (the scripts directory):
#
#   source "$here/lib/desktop_fixture.sh" "$@"
#   ... start_hub, write_config (lib/kdclient_fixture.sh) ...
#   on_screen() { source "$here/lib/checks.sh"; ...; exit $fail; }
#   run_on_screen "what the screen part shows" "$work/gui-*.out"
#   finish
#
# The fixture's namespaces come first: the screen is started inside them,
# after their mounts, since a display started outside lives in the outer
# /tmp. Screenshots go to $build/gui-shots.
for tool in Xvfb openbox xprop xwininfo xdotool import convert identify; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
source "$(dirname "${BASH_SOURCE[0]}")/kdclient_fixture.sh" "$@"
# The toolkit's own start-up leaks are not the client's.
export LSAN_OPTIONS="${LSAN_OPTIONS:-}:suppressions=$here/../gui/lsan-toolkit.supp:print_suppressions=0"
shots="$build/gui-shots"
mkdir -p "$shots"

# A configuration of the client whose only hub is the given one, listed by
# hand: no searching for hubs and no refreshing of its own.
hub_config() { # file, hub port
    printf '[General]\nAutoFind=0\nAutoRefreshLookupPeriod=0\nAutoExpandTree=1\n[Settings]\nManualHubs=127.0.0.1:%s\n' \
        "$2" >"$1"
}

# Runs the script's on_screen function on the screen; its exit status is
# one check. On failure the files that the patterns name (program output,
# as on_screen left it) are shown.
run_on_screen() { # description, file patterns...
    export -f on_screen
    export here exe work build shots
    "$here/../gui/with-display.sh" bash -c on_screen
    check "$1" test $? -eq 0
    shift
    if [ $fail -ne 0 ]; then
        local pattern f
        for pattern in "$@"; do
            for f in $pattern; do
                [ -s "$f" ] && { echo "---- $f"; cat "$f"; }
            done
        done
    fi
}

# ---- helpers for on_screen (exported to it)

# Starts the desktop client with a configuration file and options; its
# output goes to $work/gui.out, its log to $work/client.log. Sets gui; the
# client is killed should on_screen end before it.
start_desktop() { # config file, options...
    local config=$1
    shift
    "$exe" "$@" -c "$config" -l "$work/client.log" >"$work/gui.out" 2>&1 &
    gui=$!
    trap 'kill -KILL $gui 2>/dev/null' EXIT
}

# The first window on the screen titled exactly so, once one is shown (up to
# a minute); prints its id. Windows that are not mapped (a hidden dialog of
# the same title) are never taken.
shown_window() { # title
    local i id
    for ((i = 0; i < 600; i++)); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

# The exit status of a program that was asked to end; one that hangs
# instead is killed after a minute (status 137).
ended_or_killed() { # pid
    local i state
    for ((i = 0; i < 600; i++)); do
        state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)
        [ -z "$state" ] || [ "$state" = Z ] && break
        sleep 0.1
    done
    [ "$i" -lt 600 ] || kill -KILL "$1" 2>/dev/null
    wait "$1"
}

no_crash_report() { # output file
    ! grep -qE 'free\(\)|Segmentation|Aborted|terminate' "$1"
}

# The mapped windows on the screen that the window manager does not manage
# (popup menus among them), one id a line. The toolkit keeps a small such
# window off the screen, which is left out.
unmanaged_windows() {
    local id
    for id in $(xwininfo -root -children 2>/dev/null | awk '/^ +0x/ { print $1 }'); do
        xwininfo -id "$id" 2>/dev/null | awk '
            /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
            /Width:/ { w = $NF } /Height:/ { h = $NF }
            /Map State: IsViewable/ { viewable = 1 } /Override Redirect State: yes/ { unmanaged = 1 }
            END { exit !(viewable && unmanaged && x >= 0 && y >= 0 && w > 10 && h > 10) }' && echo "$id"
    done
}

# Right-clicks a point of a window and waits up to 20 s for a popup menu to
# open; prints its window id.
popup_menu_at() { # window, x, y
    local before id i
    before=$(unmanaged_windows | sort)
    xdotool mousemove --window "$1" "$2" "$3" click 3
    for ((i = 0; i < 200; i++)); do
        id=$(comm -13 <(echo "$before") <(unmanaged_windows | sort) | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

# The rows of the tree that fills a window, as the screen shows them: one
# line per row from the top, "<middle y> <left x> <right x>" in the
# window's coordinates (left and right: where the row's icon begins and its
# label ends). A row is a band of lines that hold anything but the
# background, which the top-left pixel shows; the right edge (scroll bar)
# is left out.
tree_rows() { # window
    local shot width height
    shot=$(mktemp --suffix=.png) || return 1
    import -window "$1" "$shot" 2>/dev/null || { rm -f "$shot"; return 1; }
    width=$(identify -format %w "$shot")
    height=$(identify -format %h "$shot")
    convert "$shot" -crop "$((width - 20))x$height+0+0" +repage -colorspace gray -depth 8 txt:- 2>/dev/null |
        awk -F'[,: ()]+' '
            NR == 1 { next }
            NR == 2 { background = $3 }
            $3 != background {
                if (!($2 in left) || $1 < left[$2]) left[$2] = $1
                if ($1 > right[$2]) right[$2] = $1
            }
            END {
                top = -1
                for (y = 0; y <= '"$height"'; y++) {
                    if (y in left) {
                        if (top < 0) { top = y; l = left[y]; r = right[y] }
                        if (left[y] < l) l = left[y]
                        if (right[y] > r) r = right[y]
                    } else if (top >= 0) {
                        print int((top + y - 1) / 2), l, r
                        top = -1
                    }
                }
            }'
    rm -f "$shot"
}

# How far the row of a tree through the line y of a window reaches to the
# right on the screen (where its label, or the highlight of a selected
# row, ends), from a strip across it; the right edge is left out.
row_right_end() { # window, y
    local width
    width=$(xwininfo -id "$1" 2>/dev/null | awk '/Width:/ { print $2 }')
    [ -n "$width" ] || return 1
    import -window "$1" -crop "$((width - 20))x3+0+$(($2 - 1))" +repage -colorspace gray -depth 8 txt:- 2>/dev/null |
        awk -F'[,: ()]+' 'NR == 2 { background = $3 } NR > 1 && $3 != background && $1 > end { end = $1 }
                          END { print end + 0 }'
}

# Shoots a window that is shown into a PNG file (import's options after
# the file name, -frame for the window manager's frame); waits up to ten
# seconds for a shot that shows the window drawn: as large as the window
# and not black.
shoot() { # window, file, import options...
    local window=$1 file=$2 i size w h mean
    shift 2
    size=$(xwininfo -id "$window" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w " " h }')
    for ((i = 0; i < 100; i++)); do
        if import -window "$window" "$@" "$file" 2>/dev/null; then
            read -r w h mean <<<"$(identify -format '%w %h %[fx:mean]' "$file" 2>/dev/null)"
            [ -n "$mean" ] && [ "$w" -ge "${size% *}" ] && [ "$h" -ge "${size#* }" ] &&
                awk -v m="$mean" 'BEGIN { exit !(m > 0.2) }' && return 0
        fi
        sleep 0.1
    done
    return 1
}

export -f hub_config start_desktop shown_window ended_or_killed no_crash_report unmanaged_windows popup_menu_at tree_rows row_right_end shoot
