# The setup that the benchmarks share (sourced by tools/scalebench and
# tools/frontbench):
#
#   enter_namespaces NAME ARGS...
#                          runs the calling script again with ARGS in private
#                          mount and network namespaces (exit 77 when they
#                          cannot be made); inside them it brings the
#                          loopback link up, puts tmpfs on /tmp and /run for
#                          the daemon's fixed paths and makes $work
#   make_platform_root     (inside them) a sysfs tree that shows a usable
#                          vhci_hcd, as the daemon's driver bridge expects to
#                          find one, and a home directory in $work
#   start_hubs NAME HUBS DEVICES NAME_PREFIX SERIAL_PREFIX
#                          (inside them) that many simulated hubs of that
#                          many devices on free ports; their pids are added
#                          to hub_pids and their entries ("127.0.0.1:<port>",
#                          comma-separated) left in $entries. Exits 1 when a
#                          hub does not start; NAME prefixes the messages.

enter_namespaces() { # name, arguments of the script...
    local name=$1
    shift
    if [ "${HARLUNE_IN_PRIVATE_NS:-}" != 1 ]; then
        if ! unshare --mount --net --propagation private true 2>/dev/null; then
            echo "SKIP: cannot make private mount and network namespaces (needs root or user namespaces)"
            exit 77
        fi
        HARLUNE_IN_PRIVATE_NS=1 exec unshare --mount --net --propagation private bash "$0" "$@"
    fi
    ip link set lo up || { echo "$name: cannot bring the loopback link up" >&2; exit 1; }
    mount -t tmpfs tmpfs /tmp || exit 1
    mount -t tmpfs tmpfs /run || exit 1
    if [ ! -L /var/run ]; then mount -t tmpfs tmpfs /var/run || exit 1; fi
    work=$(mktemp -d "/tmp/$name.XXXXXX")
}

make_platform_root() {
    root="$work/root"
    vhci="$root/sys/devices/platform/vhci_hcd.0"
    mkdir -p "$vhci" "$root/sys/bus/platform/drivers/vhci_hcd"
    : >"$vhci/attach"
    : >"$vhci/detach"
    printf 'hub port sta spd dev      sockfd local_busid\nhs  0000 004 000 00000000 000000 0-0\n' >"$vhci/status"
    export HARLUNE_PLATFORM_ROOT="$root"
    export HOME="$work/home"
    mkdir -p "$HOME"
}

start_hubs() { # name, hubs, devices, name prefix, serial prefix
    local name=$1 count=$2 per=$3 prefix=$4 serial=$5 i port
    echo "$name: starting $count hubs of $per devices" >&2
    entries=
    for i in $(seq 1 "$count"); do
        "$hub_exe" --port 0 --name "$prefix $i" --serial "$serial-$i" --devices "$per" \
            >"$work/hub$i.out" 2>"$work/hub$i.err" &
        hub_pids+=($!)
    done
    for i in $(seq 1 "$count"); do
        port=
        for _ in $(seq 1 300); do
            port=$(awk '/^PORT / { print $2; exit }' "$work/hub$i.out" 2>/dev/null)
            [ -n "$port" ] && break
            sleep 0.1
        done
        if [ -z "$port" ]; then
            echo "$name: hub $i did not start" >&2
            cat "$work/hub$i.err" >&2
            exit 1
        fi
        entries="${entries:+$entries,}127.0.0.1:$port"
    done
}
