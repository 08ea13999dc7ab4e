#!/bin/bash
# Hostile administration packages against the real kdclient on a virtual
# screen. Each case is a simulated hub that sends its own package unasked
# (SIGUSR2) and echoes the script's requests as replies (so that the script
# chains its own callbacks); the password is typed into the prompt. Per case:
#  - dialog descriptions the toolkit must not see (a subclass, a reference
#    to itself, 10,000 nested objects) are refused with the record of an
#    unusable package and no dialog;
#  - a script that disables the dialog from a callback: refused, and the
#    close box (Alt+F4) still ends the dialog;
#  - a Close from a reply while the script's box is open: the dialog ends
#    once the box is answered, and the hub's next package opens again;
#  - a chain of replies that each open a box while the last is open: no more
#    than twenty boxes in all, then the dialog closes;
#  - a FIFO and a directory planted in the hub's directory: refused with a
#    record, without hanging.
# After every case the client still answers "kdclient -t LIST".
#
# Runs in private mount and network namespaces (lib/desktop_fixture.sh).
set -u
build=${1:?build directory}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/desktop_fixture.sh" "$@"
source "$here/lib/admin_packages.sh"

deep="<object class=\"sizeritem\">$(nested_panels 10000)</object>"
admin_package subclass '<object class="sizeritem"><object class="wxButton" subclass="wxProcess" name="b"/></object>' 'Log("never");'
admin_package selfref '<object_ref ref="loop" name="loop"/>' 'Log("never");'
admin_package deep "$deep" 'Log("never");'
admin_package disable '' '
def lockUp(r) { Enable(GetControl("mainDialog"), false); }
RemoteExec("", "lockUp");'
admin_package closeinbox '' '
def closeIt(r) { Close(GetControl("mainDialog"), true); }
def ask(r) { RemoteExec("", "closeIt"); YesNoMsgBox("Close me?"); }
RemoteExec("", "ask");'
admin_package boxchain '' '
def chain(r) { RemoteExec("", "chain"); YesNoMsgBox("Again?"); }
RemoteExec("", "chain");'
admin_package files '' '
LogError("fifo size " + to_string(GetFileSize("pipe")));
LogError("fifo data [" + GetFileData("pipe") + "]");
LogError("dir append " + to_string(AppendFile("dir", "41")));
LogError("dir delete " + to_string(DeleteFile("dir")));'

# One hub per case, each with its package.
declare -A port
for name in subclass selfref deep disable closeinbox boxchain files; do
    start_hub --devices 1 --name "Admin Hub" --admin-package "$work/$name.bin" --admin-password letmein
    port[$name]=$hub_port
    eval "pid_$name=$hub_pid"
    extra_pids+=" $hub_pid"
done
hub_pid=
mkdir -p "$HOME/.kdclient/admin/Admin_Hub/dir"
mkfifo "$HOME/.kdclient/admin/Admin_Hub/pipe"
export pid_subclass pid_selfref pid_deep pid_disable pid_closeinbox pid_boxchain pid_files
export port_subclass=${port[subclass]} port_selfref=${port[selfref]} port_deep=${port[deep]} \
    port_disable=${port[disable]} port_closeinbox=${port[closeinbox]} port_boxchain=${port[boxchain]} \
    port_files=${port[files]}

on_screen() {
    source "$here/lib/checks.sh"
    visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null; }
    shown() { [ -n "$(visible "$1")" ]; }
    logged() { grep -qF -- "$1" "$work/client.log"; }
    listed() { "$exe" -t LIST >"$work/list" 2>&1 && grep -q 'Admin Hub' "$work/list"; }
    running() { kill -0 "$gui" 2>/dev/null; }
    admin='^Brevath Configuration for Admin Hub$'

    # The client with the case's hub, the package pushed, the password typed.
    gui=
    open_case() { # case
        local p="port_$1" h="pid_$1"
        hub_config "$work/$1.ini" "${!p}"
        : >"$work/client.log"
        "$exe" -g -c "$work/$1.ini" -l "$work/client.log" >>"$work/gui.out" 2>&1 &
        gui=$!
        check "$1: the hub is listed" wait_for 60 listed
        kill -USR2 "${!h}"
        type_password "$1"
    }
    type_password() { # case
        check "$1: the hub's package opens the password prompt unasked" wait_for 30 shown '^Enter Password$'
        local w
        w=$(visible '^Enter Password$' | head -n 1)
        xdotool windowactivate --sync "$w" 2>/dev/null
        xdotool type --delay 20 letmein
        xdotool key Return
    }
    end_case() { # case
        check "$1: the client still answers LIST" listed
        check "$1: the client still runs" running
        kill -TERM "$gui" 2>/dev/null
        wait_for 30 not running || kill -KILL "$gui" 2>/dev/null
        wait "$gui" 2>/dev/null
    }
    close_box() { # window
        xdotool windowactivate --sync "$1" 2>/dev/null
        xdotool key --clearmodifiers alt+F4
    }

    for c in subclass selfref deep; do
        open_case $c
        check "$c: refused with the record of an unusable package" \
            wait_for 60 logged 'serverAdmin failed to load, did you enter the correct password?'
        check "$c: the refusal says why" logged 'The administration package of Admin Hub was refused'
        check "$c: no dialog" not shown "$admin"
        end_case $c
    done

    open_case disable
    check "disable: the dialog opens" wait_for 30 shown "$admin"
    check "disable: the script may not disable it" wait_for 30 logged 'the dialog itself is not disabled'
    close_box "$(visible "$admin" | head -n 1)"
    check "disable: the close box ends the dialog" wait_for 30 not shown "$admin"
    end_case disable

    open_case closeinbox
    check "closeinbox: the script's box opens" wait_for 30 shown '^Harlune$'
    check "closeinbox: the dialog waits for the box" shown "$admin"
    xdotool windowactivate --sync "$(visible '^Harlune$' | head -n 1)" 2>/dev/null
    xdotool key Return
    check "closeinbox: the dialog ends once the box is answered" wait_for 30 not shown "$admin"
    kill -USR2 "$pid_closeinbox"
    check "closeinbox: the next package opens again" wait_for 30 shown '^Enter Password$'
    xdotool windowactivate --sync "$(visible '^Enter Password$' | head -n 1)" 2>/dev/null
    xdotool key Escape
    check "closeinbox: the prompt is cancelled" wait_for 30 not shown '^Enter Password$'
    end_case closeinbox

    open_case boxchain
    check "boxchain: the chain stops at the prompt bound" wait_for 60 logged 'Prompt limit exceeded'
    boxes=$(visible '^Harlune$' | wc -l)
    check "boxchain: no more than twenty boxes ($boxes)" test "$boxes" -le 20
    check "boxchain: boxes were shown" test "$boxes" -ge 1
    for ((i = 0; i < 25; i++)); do
        w=$(visible '^Harlune$' | tail -n 1)
        [ -n "$w" ] || break
        close_box "$w"
        wait_for 10 not bash -c "xdotool search --onlyvisible --name '^Harlune$' | grep -qx $w"
    done
    check "boxchain: every box is closed" wait_for 30 not shown '^Harlune$'
    close_box "$(visible "$admin" | head -n 1)"
    check "boxchain: the dialog closes" wait_for 30 not shown "$admin"
    end_case boxchain

    open_case files
    check "files: the dialog opens (nothing hangs)" wait_for 30 shown "$admin"
    for what in 'GetFileSize refused the path "pipe" (not a regular file)' \
        'GetFileData refused the path "pipe" (not a regular file)' \
        'AppendFile refused the path "dir" (a directory' 'DeleteFile refused the path "dir" (a directory' \
        'fifo size 0' 'fifo data []' 'dir append false' 'dir delete false'; do
        check "files: $what" logged "$what"
    done
    close_box "$(visible "$admin" | head -n 1)"
    check "files: the dialog closes" wait_for 30 not shown "$admin"
    end_case files
    exit $fail
}
run_on_screen "hostile packages on the screen" "$work/gui.out"
[ -p "$HOME/.kdclient/admin/Admin_Hub/pipe" ] && [ -d "$HOME/.kdclient/admin/Admin_Hub/dir" ]
check "the planted FIFO and directory are left as they were" test $? -eq 0
finish
