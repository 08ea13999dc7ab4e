#!/bin/bash
# What a new user is told on the terminal when the command line, the files
# it names or the machine are not as kdclient needs them, without a display:
#  - a mistyped option: the parser's error, not the display toolkit's;
#  - a -r file that cannot be written: refused before anything is sent;
#  - a -l target that is not a regular file: the daemon does not start;
#  - errors in the configuration file (a malformed line, a boolean that is
#    no number, a directory in its place): which file and line, at start;
#  - a kernel without the vhci-hcd module: what is missing and what to do,
#    on standard error and in the log.
#
# Runs in private mount and network namespaces (see lib/kdclient_fixture.sh).
set -u
build=${1:?build directory}
source "$(dirname "$0")/lib/kdclient_fixture.sh" "$@"
log="$work/client.log"

# Runs a command; its standard output lands in $work/<name>.out, its standard
# error in $work/<name>.err, its exit status in rc.
run() { # name, command...
    local name=$1
    shift
    "$@" >"$work/$name.out" 2>"$work/$name.err"
    rc=$?
}
says() { # name, stream (out or err), text
    grep -qF -- "$3" "$work/$1.$2"
}
no_daemon() {
    ! test -e /var/run/kdclient.pid && ! test -e /tmp/kdclient
}
# Stops the daemon that a start left running.
stop_started() {
    daemon_pid=$(cat /var/run/kdclient.pid 2>/dev/null)
    stop_daemon
}

write_config "$work/client.ini" <<INI
[General]
AutoFind=0
INI

# --- Mistyped options: the parser's error, with or without a display ----------------
# option|the parser's complaint
while IFS='|' read -r option complaint; do
    run option "$exe" "$option"
    check "$option: exits with status 2" test "$rc" = 2
    check "$option: the parser says what is wrong" says option err "$complaint"
    check "$option: the usage follows" says option err "run as a daemon"
    check "$option: nothing about the display" not grep -q "GTK\|DISPLAY" "$work/option.err" "$work/option.out"
done <<CASES
--deamon|Unknown long option 'deamon'
-x|Unknown option 'x'
--control-typo|Unknown long option 'control-typo'
CASES

# --- -r with a file that cannot be written -----------------------------------------
start_daemon "$work/client.ini"
mkdir -p "$work/answers"
for target in /nonexistent/dir/answer "$work/answers"; do
    run redirect "$exe" -t "CONFIG_WRITE_STRING,/General/Sent,$target" -r "$target"
    check "-r $target: refused with status 2" test "$rc" = 2
    check "-r $target: the error names the path" says redirect err "The answer cannot be written to $target, error"
    check "-r $target: no answer on standard output" test ! -s "$work/redirect.out"
    check "-r $target: the command was not sent" not api_says "CONFIG_READ_STRING,/General/Sent" "$target"
done
run redirect "$exe" -t VERSION -r "$work/answers/version"
check "-r with a file that can be written still gets the answer" test "$rc:$(cat "$work/answers/version")" = 0:5.4.9
stop_daemon

# --- -l with a target that is not a regular file ------------------------------------
mkfifo "$work/log-fifo"
for target in /proc/version "$work/log-fifo" "$work"; do
    run badlog "$exe" -n -c "$work/client.ini" -l "$target"
    check "-l $target: the daemon refuses to start" test "$rc" != 0
    check "-l $target: naming the target" says badlog err "$target"
    check "-l $target: and says it was not started" says badlog err "was not started"
    check "-l $target: no daemon is left" no_daemon
    check "-l $target: nothing written to a broken log" not says badlog err "can't write to file descriptor"
done

# --- Errors in the configuration file ----------------------------------------------
# name|file contents (\n between lines)|what standard error says
while IFS='|' read -r name contents expected; do
    printf "$contents" >"$work/$name.ini"
    rm -f "$log"
    run "config-$name" "$exe" -n -c "$work/$name.ini" -l "$log"
    check "configuration $name: the daemon still starts" test "$rc" = 0
    check "configuration $name: standard error says where and what" says "config-$name" err "$expected"
    stop_started
done <<CASES
malformed|[General]\nAutoFind=0\nthis line has no value\n|Configuration: file '$work/malformed.ini', line 3: '=' expected.
banana|[General]\nAutoFind=0\n\n[Settings]\n[General]\nReverseLookup=banana\n|The configuration file $work/banana.ini, line 6: /General/ReverseLookup is "banana", not 0 or 1; the default 0 is used
number|[Transport]\nPingInterval=soon\n|The configuration file $work/number.ini, line 2: /Transport/PingInterval is "soon", not a whole number
CASES
check "the complaint of its own reaches the log too" \
    grep -qF '/Transport/PingInterval is "soon", not a whole number' "$log"

# The per-user file, without -c.
printf '[General]\nAutoFind=0\nReverseLookup\n' >"$HOME/.kdcl"
run config-home "$exe" -n -l "$log"
check "the per-user file: the daemon still starts" test "$rc" = 0
check "the per-user file: standard error names it and the line" says config-home err "$HOME/.kdcl"
check "the per-user file: and the line" grep -qF "line 3: '=' expected." "$work/config-home.err"
stop_started
rm -f "$HOME/.kdcl"

mkdir -p "$work/confdir"
run config-dir "$exe" -n -c "$work/confdir" -l "$log"
check "-c naming a directory: standard error says so" \
    says config-dir err "The configuration file $work/confdir is not a regular file"
stop_started

# --- A kernel without the vhci-hcd module --------------------------------------------
without_vhci_module
rm -f "$log"
run novhci "$exe" -n -c "$work/client.ini" -l "$log"
check "without vhci-hcd the daemon does not start" test "$rc" = 1
check "standard error says which module is missing" \
    says novhci err "Error preloading client driver, the kernel module vhci-hcd is not available: "
check "and how to load it" says novhci err 'Load it as root with "modprobe vhci-hcd"'
check "the log says the same" grep -qF "the kernel module vhci-hcd is not available: " "$log"
check "no daemon is left" no_daemon

finish
