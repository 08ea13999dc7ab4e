#!/bin/bash
# The kdclient executable as users run it: usage and exit codes, the
# one-shot controller (-t, -r), the daemon (-n) with its pid file, the
# instance check, and SIGTERM ending the daemon with nothing left behind.
#
# Runs in private mount and network namespaces with its own /tmp and /run,
# so that the fixed paths (/tmp/kdclient*, /var/run/kdclient.pid) belong to
# this test alone, and with a temporary sysfs tree (HARLUNE_PLATFORM_ROOT)
# that shows a usable vhci_hcd.
set -u
build=${1:?build directory}
exe="$build/core/kdclient"
if [ ! -x "$exe" ]; then
    echo "SKIP: $exe is not built"
    exit 77
fi

if [ "${HARLUNE_IN_PRIVATE_NS:-}" != 1 ]; then
    if ! unshare --mount --net --propagation private true 2>/dev/null; then
        echo "SKIP: cannot make private mount and network namespaces (needs root or user namespaces)"
        exit 77
    fi
    HARLUNE_IN_PRIVATE_NS=1 exec unshare --mount --net --propagation private bash "$0" "$@"
fi

# The new /tmp and /run hide what was there, the build tree perhaps too:
# the executable is staged first, then kept on the private /run.
stage=$(mktemp -d) || exit 1
cp "$exe" "$stage/kdclient" || exit 1
mount -t tmpfs tmpfs /run || { rm -rf "$stage"; echo "SKIP: cannot mount tmpfs on /run"; exit 77; }
mkdir -p /run/kdclient-test-bin
cp "$stage/kdclient" /run/kdclient-test-bin/kdclient
rm -rf "$stage"
exe=/run/kdclient-test-bin/kdclient
# A network of its own with only the loopback link: the daemon's discovery
# services (multicast lookups, reverse listeners) reach no other network.
ip link set lo up || { echo "SKIP: cannot bring the loopback link up"; exit 77; }
mount -t tmpfs tmpfs /tmp || { echo "SKIP: cannot mount tmpfs on /tmp"; exit 77; }
# /var/run is normally a link to /run; when it is a directory of its own it
# gets its own tmpfs too.
if [ ! -L /var/run ]; then mount -t tmpfs tmpfs /var/run || exit 77; fi

work=$(mktemp -d /tmp/kdclient-test.XXXXXX)
daemon_pid=
cleanup() {
    if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
        kill -KILL "$daemon_pid" 2>/dev/null
    fi
}
trap cleanup EXIT

source "$(dirname "$0")/lib/checks.sh"

# A sysfs tree with the layout of this kernel (both layouts, so that the
# check passes on any kernel version).
root="$work/root"
for dir in vhci_hcd vhci_hcd.0; do
    mkdir -p "$root/sys/devices/platform/$dir"
    : >"$root/sys/devices/platform/$dir/attach"
    : >"$root/sys/devices/platform/$dir/detach"
    printf 'hub port sta spd dev      sockfd local_busid\n' >"$root/sys/devices/platform/$dir/status"
done
mkdir -p "$root/sys/bus/platform/drivers/vhci_hcd"
export HARLUNE_PLATFORM_ROOT="$root"
# A home of its own: nothing of the user's configuration is read or written.
export HOME="$work/home"
mkdir -p "$HOME"
unset DISPLAY WAYLAND_DISPLAY

# --- Usage and exit codes -------------------------------------------------
"$exe" -n -h >"$work/help.out" 2>&1
rc=$?
check "-h ends with 0" [ "$rc" -eq 0 ]
check "-h prints the usage" grep -q "run as a daemon" "$work/help.out"
check "the usage has the logo" grep -q "Harlune 5.4.9, Harlune" "$work/help.out"

"$exe" -n --no-such-option >"$work/bad.out" 2>&1
rc=$?
check "an unknown option ends with 2" [ "$rc" -eq 2 ]
check "an unknown option prints the usage" grep -q "configuration file to use" "$work/bad.out"

"$exe" -n stray >"$work/stray.out" 2>&1
rc=$?
check "a stray argument ends with 2" [ "$rc" -eq 2 ]

"$exe" -n -c >"$work/missing.out" 2>&1
rc=$?
check "a missing value ends with 2" [ "$rc" -eq 2 ]

"$exe" -i >"$work/install.out" 2>&1
rc=$?
check "-i is refused by the console parser with 2" [ "$rc" -eq 2 ]

# The desktop shell without a display cannot start: that is no success.
"$exe" -g >"$work/desktop.out" 2>&1
rc=$?
check "the desktop without a display ends unsuccessfully" [ "$rc" -ne 0 ]

# --- One-shot controller without an instance --------------------------------
out=$("$exe" -t VERSION 2>&1)
rc=$?
check "-t without an instance ends with 2" [ "$rc" -eq 2 ]
check "-t without an instance says why" grep -q "An existing client is not running" <<<"$out"

# --- The daemon --------------------------------------------------------------
config="$work/daemon.ini"
log="$work/daemon.log"
"$exe" -n -c "$config" -l "$log" >"$work/daemon.out" 2>&1
rc=$?
check "the starting process ends with 0 once the daemon is detached" [ "$rc" -eq 0 ]
check "the daemon writes its pid file" wait_for 20 test -s /var/run/kdclient.pid
daemon_pid=$(cat /var/run/kdclient.pid 2>/dev/null)
check "the pid file holds a decimal pid without a line end" \
    bash -c '[[ $(cat /var/run/kdclient.pid) =~ ^[0-9]+$ ]] && [ "$(tail -c1 /var/run/kdclient.pid | od -An -c | tr -d " ")" != "\\n" ]'
check "the pid file names a running process" kill -0 "$daemon_pid"
check "the daemon is in a session of its own" \
    bash -c "[ \"\$(ps -o sid= -p $daemon_pid | tr -d ' ')\" = $daemon_pid ]"
check "the daemon's standard streams point at /dev/null" \
    bash -c "[ \"\$(readlink /proc/$daemon_pid/fd/0)\" = /dev/null ] && [ \"\$(readlink /proc/$daemon_pid/fd/2)\" = /dev/null ]"
check "the daemon works in /" bash -c "[ \"\$(readlink /proc/$daemon_pid/cwd)\" = / ]"
check "the daemon's local API comes up" wait_for 20 test -p /tmp/kdclient

out=$("$exe" -t VERSION 2>&1)
rc=$?
check "-t VERSION prints 5.4.9" [ "$out" = "5.4.9" ]
check "-t VERSION ends with 0" [ "$rc" -eq 0 ]

out=$("$exe" -t "NO SUCH COMMAND" 2>&1)
rc=$?
check "an ERROR answer ends with 2" [ "$rc" -eq 2 ]
check "the ERROR answer is printed" grep -q "^ERROR" <<<"$out"

out=$("$exe" -t "USE,4294967297" 2>&1)
rc=$?
check "a FAILED answer (no such device) ends with 1" [ "$rc" -eq 1 ]
check "the FAILED answer is printed" [ "$out" = FAILED ]

echo "old content that must go" >"$work/answer.txt"
out=$("$exe" -t "IS SERVICE" -r "$work/answer.txt" 2>&1)
rc=$?
check "-r prints nothing on the console" [ -z "$out" ]
check "-r writes the answer and a line end to the file" \
    bash -c "[ \"\$(cat '$work/answer.txt')\" = TRUE ] && [ \$(wc -l <'$work/answer.txt') -eq 1 ]"

"$exe" -n -c "$work/second.ini" >"$work/second.out" 2>&1
rc=$?
check "a second daemon is refused with a non-zero status" [ "$rc" -ne 0 ]
check "a second daemon says that an instance is running" \
    grep -q "An instance of Harlune service is already running!" "$work/second.out"
check "the first daemon keeps its pid file" bash -c "[ \"\$(cat /var/run/kdclient.pid)\" = $daemon_pid ]"

check "the log file has the start-up banner" grep -q "Harlune 5.4.9 starting" "$log"
check "the log file names the configuration" grep -q "Using config at $config" "$log"
check "the log file names the local API" grep -q "IPC available at /tmp/kdclient" "$log"
check "the log says the client runs as a service" grep -q "Harlune is running as a service" "$log"

kill -TERM "$daemon_pid"
check "SIGTERM ends the daemon" wait_for 30 bash -c "! kill -0 $daemon_pid 2>/dev/null"
check "the pid file is gone" [ ! -e /var/run/kdclient.pid ]
check "the request pipe is gone" [ ! -e /tmp/kdclient ]
check "the response pipe is gone" [ ! -e /tmp/kdclient_response ]
check "the socket directory is gone" [ ! -e /tmp/kdclient_ipc ]
daemon_pid=

# A pid file left by a killed daemon is simply rewritten by the next one;
# the "EXIT" command of the local API runs the same chain.
# Relative paths are taken from the directory the daemon was started in,
# although the daemon itself works in /.
echo 99999 >/var/run/kdclient.pid
(cd "$work" && "$exe" -n -c relative.ini -l relative.log >/dev/null 2>&1)
check "a second run rewrites a stale pid file" \
    wait_for 20 bash -c '[ "$(cat /var/run/kdclient.pid)" != 99999 ] && [ -s /var/run/kdclient.pid ]'
daemon_pid=$(cat /var/run/kdclient.pid 2>/dev/null)
check "the second daemon's local API comes up" wait_for 20 test -p /tmp/kdclient
check "a relative log path is taken from the start directory" \
    grep -q "Using config at $work/relative.ini" "$work/relative.log"
out=$("$exe" -t EXIT 2>&1)
check "EXIT ends the daemon" wait_for 30 bash -c "! kill -0 $daemon_pid 2>/dev/null"
check "EXIT removes the pid file" [ ! -e /var/run/kdclient.pid ]
daemon_pid=

# A daemon whose user may not use vhci_hcd and that cannot load it: a
# symbolic link planted at the pid file's name is never followed.
ln -s "$work/victim" /var/run/kdclient.pid
"$exe" -n -c "$config" -l "$log" >"$work/link.out" 2>&1
sleep 0.5
check "a symbolic link at the pid file's name is not followed" [ ! -e "$work/victim" ]
if [ -p /tmp/kdclient ]; then "$exe" -t EXIT >/dev/null 2>&1; fi
pid=$(pgrep -f "^$exe -n -c $config" || true)
[ -n "$pid" ] && wait_for 30 bash -c "! kill -0 $pid 2>/dev/null"
rm -f /var/run/kdclient.pid

exit $fail
