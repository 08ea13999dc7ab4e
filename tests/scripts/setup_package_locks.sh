#!/bin/bash
# setup.sh's wait for the package locks that another package manager holds:
# it says that it waits, goes on once the lock is let go, and gives up with
# a message after its time. The wait is taken from setup.sh itself and runs
# in a private mount namespace whose /var/lib/dpkg is an empty tmpfs, so the
# machine's own locks are never touched and nothing is installed.
set -u
here=$(cd "$(dirname "$0")" && pwd)
setup="$here/../../setup.sh"

if [ "${SETUP_LOCKS_INSIDE:-}" != 1 ]; then
    if ! unshare -m --propagation private true 2>/dev/null; then
        echo "SKIP: cannot create a mount namespace"
        exit 77
    fi
    exec unshare -m --propagation private env SETUP_LOCKS_INSIDE=1 bash "$0" "$@"
fi
command -v lslocks >/dev/null || { echo "SKIP: lslocks is not installed"; exit 77; }
mount -t tmpfs tmpfs /var/lib/dpkg || exit 1
source "$here/lib/checks.sh"
work=$(mktemp -d)
trap 'kill $holder 2>/dev/null; rm -rf "$work"' EXIT

# The function and what it needs, as setup.sh defines them.
source <(sed -n -e '/^die()/p' -e '/^wait_for_package_locks()/,/^}/p' "$setup")
declare -F wait_for_package_locks >/dev/null || { echo "FAIL: setup.sh has no wait_for_package_locks"; exit 1; }

check "without a holder it goes on at once, silently" \
    test -z "$(LOCK_WAIT_SECONDS=600 wait_for_package_locks 2>&1)"

# A holder that lets go once told to.
: >/var/lib/dpkg/lock-frontend
flock /var/lib/dpkg/lock-frontend bash -c "until [ -e '$work/release' ]; do sleep 0.1; done" &
holder=$!
wait_for 20 bash -c "lslocks -n -o PATH | grep -q '^/var/lib/dpkg/lock-frontend$'"
(LOCK_WAIT_SECONDS=600 wait_for_package_locks >"$work/waited" 2>&1; echo $? >"$work/waited.rc") &
waiter=$!
check "while another holds the lock it says that it waits" \
    wait_for 20 grep -q "another package manager is at work; waiting for it (up to 10 minutes)" "$work/waited"
check "and still waits" test ! -e "$work/waited.rc"
touch "$work/release"
wait "$holder"
check "once the lock is let go it goes on" wait_for 30 test -e "$work/waited.rc"
wait "$waiter"
check "successfully" test "$(cat "$work/waited.rc")" = 0

# A holder that never lets go: the wait ends after its time, with a message.
rm -f "$work/release"
flock /var/lib/dpkg/lock-frontend bash -c "until [ -e '$work/release' ]; do sleep 0.1; done" &
holder=$!
wait_for 20 bash -c "lslocks -n -o PATH | grep -q '^/var/lib/dpkg/lock-frontend$'"
out=$(LOCK_WAIT_SECONDS=5 wait_for_package_locks 2>&1)
rc=$?
check "a lock held past the wait ends setup.sh unsuccessfully" test "$rc" != 0
check "and says why" grep -q "another package manager still holds the package locks" <<<"$out"
touch "$work/release"
wait "$holder"
exit $fail
