#!/usr/bin/env bash
# Set-up for a fresh Debian 12 machine, run as root:
#   ./setup.sh run [kdclient options]   install what is missing, build kdclient, run it:
#                                       the desktop, or without a display the daemon
#   ./setup.sh test                     install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")"

# ccache: a build reuses what an earlier build of the same sources compiled,
# in this checkout or another one; lld links the test programs quickly
# (CMakeLists.txt uses either when installed).
BUILD_PKGS=(build-essential cmake pkg-config ccache lld libwxgtk3.2-dev libtinyxml2-dev libexpat1-dev
            libmbedtls-dev liblz4-dev libgtest-dev libgmock-dev googletest)
# Peers and platform pieces that the tests run for real.
# The desktop tests run on a virtual screen with a window manager
# (tests/gui/with-display.sh); the X tools find, inspect and shoot windows.
TEST_PKGS=(openssl iproute2 util-linux procps psmisc avahi-daemon avahi-utils
           qemu-system-x86 busybox-static cpio kmod xz-utils libxml2-utils
           xvfb xauth openbox x11-utils x11-apps imagemagick xdotool fonts-dejavu-core)

die() { echo "setup.sh: $*" >&2; exit 1; }

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# Another package manager (on a fresh machine, often the automatic upgrade)
# may hold the package locks for a while: wait for it, up to this long.
LOCK_WAIT_SECONDS=600

wait_for_package_locks() {
    local waited=0
    while lslocks -n -o PATH 2>/dev/null | grep -qE '^/var/lib/(dpkg/lock(-frontend)?|apt/lists/lock)$'; do
        ((waited)) || echo "setup.sh: another package manager is at work; waiting for it (up to $((LOCK_WAIT_SECONDS / 60)) minutes)"
        ((waited < LOCK_WAIT_SECONDS)) \
            || die "another package manager still holds the package locks after $((LOCK_WAIT_SECONDS / 60)) minutes"
        sleep 5
        waited=$((waited + 5))
    done
}

ensure_packages() {
    local missing=() p
    for p in "$@"; do installed "$p" || missing+=("$p"); done
    if ((${#missing[@]})); then
        echo "setup.sh: installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        wait_for_package_locks
        # The wait again inside apt, should another take the lock meanwhile.
        local lock=(-o "DPkg::Lock::Timeout=$LOCK_WAIT_SECONDS")
        apt-get "${lock[@]}" update -q || die "apt-get update failed"
        apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}" \
            || die "could not install: ${missing[*]}"
    fi
    for p in "$@"; do installed "$p" || die "required package $p is missing after install"; done
}

JOBS=$(nproc)

configure_tree() { # dir sanitizers
    cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARLUNE_SANITIZE="$2" >/dev/null
}

build_tree() { # dir sanitizers
    configure_tree "$1" "$2"
    cmake --build "$1" -j "$JOBS"
}

# Whether the desktop could open a window: a Wayland socket, or an X display
# whose socket (local) or port (remote) answers.
display_reachable() {
    if [ -n "${WAYLAND_DISPLAY:-}" ]; then
        local socket=$WAYLAND_DISPLAY
        [[ $socket == /* ]] || socket="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$socket"
        [ -S "$socket" ] && return 0
    fi
    [ -n "${DISPLAY:-}" ] || return 1
    local host=${DISPLAY%%:*} number=${DISPLAY#*:}
    number=${number%%.*}
    [[ $number =~ ^[0-9]+$ ]] || return 1
    if [ -z "$host" ] || [ "$host" = unix ]; then
        [ -S "/tmp/.X11-unix/X$number" ]
    else
        timeout 3 bash -c ">/dev/tcp/$host/$((6000 + number))" 2>/dev/null
    fi
}

# Whether the options choose what kdclient does (the daemon, a command to
# a running one, the help, or the options that the console refuses).
chooses_mode() {
    local a
    for a in "$@"; do
        case $a in
        -n | --daemon | -t* | --control | --control=* | -h | --help | -d | --drivers | -i | --install-service | \
            -w | -u | --uninstall-service) return 0 ;;
        esac
    done
    return 1
}

given_log() {
    local a
    for a in "$@"; do
        case $a in -l* | --log | --log=*) return 0 ;; esac
    done
    return 1
}

case "${1:-}" in
run)
    shift
    ensure_packages "${BUILD_PKGS[@]}"
    # Only what running needs: the client and what it links. A tree that
    # exists keeps its configuration.
    dir=${HARLUNE_BUILD_DIR:-build}
    [ -f "$dir/CMakeCache.txt" ] || configure_tree "$dir" ""
    cmake --build "$dir" -j "$JOBS" --target kdclient
    exe="$dir/core/kdclient"
    if display_reachable || chooses_mode "$@"; then
        exec "$exe" "$@"
    fi
    # No display and no mode asked for: the daemon, with the options given.
    log=/var/log/kdclient.log
    logging=(-l "$log")
    if given_log "$@"; then
        logging=()
        log="as given with -l"
    fi
    echo "setup.sh: no display is reachable (DISPLAY=${DISPLAY:-unset}), so the daemon starts instead of the desktop"
    status=0
    "$exe" -n "${logging[@]}" "$@" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "setup.sh: the daemon did not start (exit status $status)" >&2
        exit "$status"
    fi
    cat <<EOF
Harlune runs as a daemon (pid $(cat /var/run/kdclient.pid 2>/dev/null || echo "?")).
  control it:  $exe -t HELP      (e.g. $exe -t LIST)
  its log:     $log
  stop it:     $exe -t EXIT
  the desktop: run ./setup.sh run again with a display
EOF
    ;;
test)
    ensure_packages "${BUILD_PKGS[@]}" "${TEST_PKGS[@]}"
    build_tree build ""
    build_tree build-asan "address,undefined"
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    status=0
    # Shots of the desktop tests land in <tree>/gui-shots, fresh every run.
    rm -rf build/gui-shots build-asan/gui-shots
    # The two trees' tests run side by side, each with screens of its own:
    # as many as it runs tests at once, so that its desktop tests run in
    # parallel too, each on a screen that it has to itself (CTest allots
    # them, see tests/gui/with-display.sh). Each tree's output is kept
    # whole and shown in turn.
    tests/gui/with-display.sh --screens "$JOBS" ctest --test-dir build -j "$JOBS" --output-on-failure \
        >build/ctest-output.log 2>&1 &
    plain=$!
    # Tests labelled no-sanitizer run in the plain tree only (see tests/CMakeLists.txt).
    tests/gui/with-display.sh --screens "$JOBS" ctest --test-dir build-asan -j "$JOBS" --output-on-failure \
        -LE no-sanitizer >build-asan/ctest-output.log 2>&1 &
    sanitized=$!
    wait $plain || status=1
    echo "== tests (plain build)"
    cat build/ctest-output.log
    wait $sanitized || status=1
    echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer build)"
    cat build-asan/ctest-output.log
    for tree in build build-asan; do
        echo "== $(find "$tree/gui-shots" -name '*.png' 2>/dev/null | wc -l) GUI shots in $tree/gui-shots"
    done
    exit $status
    ;;
*)
    echo "usage: $0 run [kdclient options] | test" >&2
    exit 2
    ;;
esac
