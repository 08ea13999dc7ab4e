#!/usr/bin/env bash
# Set-up for a fresh Debian 12 machine, run as root:
#   ./setup.sh run [kdclient options]   install what is missing, build, run the client
#   ./setup.sh test                     install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")"

BUILD_PKGS=(build-essential cmake pkg-config libwxgtk3.2-dev libtinyxml2-dev
            libmbedtls-dev liblz4-dev libgtest-dev libgmock-dev googletest)
# Peers and platform pieces that the tests run for real.
# The desktop tests run on a virtual screen with a window manager
# (tests/gui/with-display.sh); the X tools find, inspect and shoot windows.
TEST_PKGS=(openssl iproute2 util-linux procps psmisc avahi-daemon avahi-utils
           qemu-system-x86 busybox-static cpio kmod xz-utils libxml2-utils
           xvfb xauth openbox x11-utils x11-apps imagemagick xdotool fonts-dejavu-core)

die() { echo "setup.sh: $*" >&2; exit 1; }

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

ensure_packages() {
    local missing=() p
    for p in "$@"; do installed "$p" || missing+=("$p"); done
    if ((${#missing[@]})); then
        echo "setup.sh: installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q || die "apt-get update failed"
        apt-get install -y -q --no-install-recommends "${missing[@]}" \
            || die "could not install: ${missing[*]}"
    fi
    for p in "$@"; do installed "$p" || die "required package $p is missing after install"; done
}

JOBS=$(nproc)

build_tree() { # dir sanitizers
    cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARLUNE_SANITIZE="$2" >/dev/null
    cmake --build "$1" -j "$JOBS"
}

case "${1:-}" in
run)
    shift
    ensure_packages "${BUILD_PKGS[@]}"
    build_tree build ""
    exec build/core/kdclient "$@"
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
    echo "== tests (plain build)"
    tests/gui/with-display.sh ctest --test-dir build -j "$JOBS" --output-on-failure || status=1
    echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer build)"
    tests/gui/with-display.sh ctest --test-dir build-asan -j "$JOBS" --output-on-failure -LE no-sanitizer || status=1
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
