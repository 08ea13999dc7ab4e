#!/bin/bash
# adminbench: the attacks of hostile administration packages against the
# real desktop client, measured. A benchmark, not a test: it prints figures
# and asserts nothing.
#
#   tools/adminbench/adminbench.sh BUILD_DIR [ATTACK...]
#
# For each attack a simulated hub sends its package unasked (and echoes the
# script's requests as replies); the password is typed, and while the attack
# runs (until its end record is logged, the client dies, or SECONDS_PER_ATTACK
# pass) the local API is asked "LIST" again and again. Printed per attack:
#   peak      the client's peak resident memory (VmHWM), MB
#   start     its resident memory before the package came, MB
#   closed    its resident memory once the dialog closed (- when it could not
#             be closed), MB
#   list      the longest time "kdclient -t LIST" went without an answer, ms
#             (the desktop is served by the same main thread: it stalls as
#             long)
#   outcome   ended (the end record was logged), crashed, or running
#   extra     what the attack adds (the log file's size, boxes shown)
# Runs in private mount and network namespaces and on its own virtual screen
# (the script tests' fixture).
set -u
build=${1:?build directory}
shift
here=$(cd "$(dirname "$0")" && pwd)
tests="$here/../../tests/scripts"
source "$tests/lib/kdclient_fixture.sh" "$build" "$@"
source "$tests/lib/admin_packages.sh"
SECONDS_PER_ATTACK=${SECONDS_PER_ATTACK:-60}

big16='var s = "0123456789abcdef"; while (s.size() < 16777216) { s += s; }'
big1='var s = "0123456789abcdef"; while (s.size() < 1048576) { s += s; }'
done_log='Log("attack over");'
# name, end record, objects, script
attacks=(
    "subclass|serverAdmin failed|<object class=\"sizeritem\"><object class=\"wxButton\" subclass=\"wxProcess\" name=\"b\"/></object>|$done_log"
    "selfref|serverAdmin failed|<object_ref ref=\"loop\" name=\"loop\"/>|$done_log"
    "nested10000|serverAdmin failed|<object class=\"sizeritem\">$(nested_panels 10000)</object>|$done_log"
    "nested3000|serverAdmin failed|<object class=\"sizeritem\">$(nested_panels 3000)</object>|$done_log"
    "wxstring60|scriptDialogSetup|| $big16 for (var i = 0; i < 60; ++i) { wxString(s); } $done_log"
    "eval16M|scriptDialogSetup|| var e = \"1+\"; while (e.size() < 16777216) { e += e; } eval(e + \"1\"); $done_log"
    "log300|scriptDialogSetup|| $big1 for (var i = 0; i < 300; ++i) { Log(s); } $done_log"
    "wxstring40kept|scriptDialogSetup|| $big16 var v = []; for (var i = 0; i < 40; ++i) { v.push_back(wxString(s)); } $done_log"
    "tokenizers20|scriptDialogSetup|| $big16 for (var i = 0; i < 20; ++i) { StringTokenizer(s, \" \"); } $done_log"
    "replygrowth|Memory limit exceeded|| $big16 GLOBAL big = s; GLOBAL kept = []; def grow(r) { kept.push_back(wxString(big)); RemoteExec(\"\", \"grow\"); } RemoteExec(\"\", \"grow\");"
    "boxchain|Prompt limit exceeded|| def chain(r) { RemoteExec(\"\", \"chain\"); YesNoMsgBox(\"Again?\"); } RemoteExec(\"\", \"chain\");"
)
selected=("$@")
declare -A hubs
for a in "${attacks[@]}"; do
    IFS='|' read -r name _ objects script <<<"$a"
    if [ ${#selected[@]} -gt 0 ] && [[ ! " ${selected[*]} " == *" $name "* ]]; then continue; fi
    admin_package "$name" "$objects" "$script"
    start_hub --devices 1 --name "Admin Hub" --admin-package "$work/$name.bin" --admin-password letmein
    hubs[$name]="$hub_port $hub_pid"
    extra_pids+=" $hub_pid"
done
hub_pid=
printf '%s\n' "${attacks[@]}" >"$work/attacks"
for name in "${!hubs[@]}"; do echo "$name ${hubs[$name]}"; done >"$work/hubs"

on_screen() {
    source "$here/../../tests/scripts/lib/checks.sh"
    mb() { awk -v k="$2:" '$1 == k { printf "%d", $2 / 1024 }' "/proc/$1/status" 2>/dev/null; }
    visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null; }
    printf '%-15s %6s %6s %7s %7s %-8s %s\n' attack start peak closed list outcome extra
    while IFS='|' read -r name record _; do
        grep -q "^$name " "$work/hubs" || continue
        read -r _ port pid < <(grep "^$name " "$work/hubs")
        printf '[General]\nAutoFind=0\nAutoRefreshLookupPeriod=0\n[Settings]\nManualHubs=127.0.0.1:%s\n' "$port" \
            >"$work/bench.ini"
        rm -f "$work/client.log"
        "$exe" -g -c "$work/bench.ini" -l "$work/client.log" >>"$work/gui.out" 2>&1 &
        local gui=$! answered outcome=running extra= closed=-
        wait_for 60 bash -c "'$exe' -t LIST 2>/dev/null | grep -q 'Admin Hub'"
        local start
        start=$(mb $gui VmRSS)
        kill -USR2 "$pid"
        wait_for 30 bash -c "xdotool search --onlyvisible --name '^Enter Password$' >/dev/null"
        xdotool windowactivate --sync "$(visible '^Enter Password$' | head -n 1)" 2>/dev/null
        xdotool type --delay 20 letmein
        xdotool key Return
        answered=$(date +%s%N)
        local longest=0 begin=$answered now
        while :; do
            now=$(date +%s%N)
            if ! kill -0 $gui 2>/dev/null; then outcome=crashed; break; fi
            if grep -qF -e "$record" -e 'attack over' "$work/client.log" 2>/dev/null; then
                outcome=ended
                break
            fi
            [ $(((now - begin) / 1000000000)) -ge "$SECONDS_PER_ATTACK" ] && break
            if timeout 120 "$exe" -t LIST 2>/dev/null | grep -q 'Admin Hub'; then
                now=$(date +%s%N)
                [ $(((now - answered) / 1000000)) -gt $longest ] && longest=$(((now - answered) / 1000000))
                answered=$now
            fi
            sleep 0.1
        done
        now=$(date +%s%N)
        [ $(((now - answered) / 1000000)) -gt $longest ] && longest=$(((now - answered) / 1000000))
        local peak
        peak=$(mb $gui VmHWM)
        case $name in
        log300) extra="log $(($(stat -c %s "$work/client.log" 2>/dev/null || echo 0) / 1024)) KiB" ;;
        boxchain) extra="$(visible '^Harlune$' | wc -l) boxes open" ;;
        esac
        # Closing thousands of boxes one by one would take longer than the
        # attack: such a client is left as it is.
        local boxes
        boxes=$(visible '^Harlune$' | wc -l)
        if [ $outcome != crashed ] && [ "$boxes" -le 30 ]; then
            # Close the boxes, then the dialog (its close box).
            for ((i = 0; i < 30; i++)); do
                local w
                w=$(visible '^Harlune$' | tail -n 1)
                [ -n "$w" ] || break
                xdotool windowactivate --sync "$w" 2>/dev/null
                xdotool key --clearmodifiers alt+F4
                sleep 0.3
            done
            local d
            d=$(visible '^Brevath Configuration' | head -n 1)
            if [ -n "$d" ]; then
                xdotool windowactivate --sync "$d" 2>/dev/null
                xdotool key --clearmodifiers alt+F4
                wait_for 20 bash -c "! xdotool search --onlyvisible --name '^Brevath Configuration' >/dev/null" &&
                    sleep 1 && closed=$(mb $gui VmRSS)
            else
                closed=$(mb $gui VmRSS)
            fi
        fi
        printf '%-15s %6s %6s %7s %7s %-8s %s\n' "$name" "$start" "${peak:--}" "$closed" "$longest" "$outcome" "$extra"
        kill -TERM $gui 2>/dev/null
        wait_for 20 bash -c "! kill -0 $gui 2>/dev/null" || kill -KILL $gui 2>/dev/null
        wait $gui 2>/dev/null
    done <"$work/attacks"
}
export -f on_screen
export here exe work build SECONDS_PER_ATTACK
"$here/../../tests/gui/with-display.sh" bash -c on_screen
