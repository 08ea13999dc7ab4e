#!/usr/bin/env bash
# Multicast DNS discovery against a real responder: avahi-daemon publishes
# _kdusb._tcp and _ssl_kdusb._tcp in a network namespace of its own
# (tools/mdnspeer/mdnspeer.sh), and the lookup tests (mdns_netns_test) run
# inside a second namespace on the same veth link. Documentation addresses
# only (192.0.2.0/24, link-local).
# Usage: mdns_avahi.sh <build-dir>. Exit 77 (SKIP) only where network
# namespaces cannot be created.
set -u
build=${1:?usage: mdns_avahi.sh <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

test_bin=$build/tools/mdnspeer/mdns_netns_test
if [ ! -x "$test_bin" ]; then
    echo "mdns_avahi: $test_bin is not built" >&2
    exit 1
fi

. "$source_dir/tools/mdnspeer/mdnspeer.sh"
mdnspeer_start
rc=$?
if [ $rc -ne 0 ]; then
    mdnspeer_stop
    exit $rc
fi
echo "mdns_avahi: avahi-daemon up in $MDNSPEER_PEER_NS ($MDNSPEER_IPV4, $MDNSPEER_IPV6)," \
     "client in $MDNSPEER_QUERIER_NS"

# The simulated hub behind the published plain service, so that a found
# server is connected and logged in by the connection manager.
hub_bin=$build/tools/simhub/simhub
hub_pid=
if [ -x "$hub_bin" ]; then
    coproc HUB { exec ip netns exec "$MDNSPEER_PEER_NS" "$hub_bin" --listen "$MDNSPEER_IPV4" --port 7575; }
    hub_pid=$HUB_PID
    if ! read -r -t 10 _ hub_port <&"${HUB[0]}" || [ "$hub_port" != 7575 ]; then
        echo "mdns_avahi: the simulated hub did not start in $MDNSPEER_PEER_NS" >&2
        kill "$hub_pid" 2>/dev/null
        mdnspeer_stop
        exit 1
    fi
else
    echo "mdns_avahi: $hub_bin is not built" >&2
    mdnspeer_stop
    exit 1
fi

ip netns exec "$MDNSPEER_QUERIER_NS" env \
    HARLUNE_MDNS_NETNS=1 \
    HARLUNE_MDNS_PEER_IPV4="$MDNSPEER_IPV4" \
    HARLUNE_MDNS_PEER_IPV6="$MDNSPEER_IPV6" \
    HARLUNE_MDNS_QUERIER_IPV4="$MDNSPEER_QUERIER_IPV4" \
    HARLUNE_MDNS_QUERIER_IF="$MDNSPEER_QUERIER_IF" \
    HARLUNE_MDNS_HUB_PORT=7575 \
    "$test_bin" 2>&1 | tee "$MDNSPEER_DIR/client.log"
rc=${PIPESTATUS[0]}

# A run that skipped or ran nothing did not test anything here.
if [ $rc -eq 0 ] && { grep -q '^\[  SKIPPED \]' "$MDNSPEER_DIR/client.log" ||
                     ! grep -q '^\[  PASSED  \] [1-9]' "$MDNSPEER_DIR/client.log"; }; then
    echo "mdns_avahi: the namespace tests did not all run" >&2
    rc=1
fi
kill "$hub_pid" 2>/dev/null
wait "$hub_pid" 2>/dev/null
if [ $rc -ne 0 ]; then
    echo "---- avahi-daemon log" >&2
    cat "$MDNSPEER_LOG" >&2
fi
mdnspeer_stop
exit $rc
