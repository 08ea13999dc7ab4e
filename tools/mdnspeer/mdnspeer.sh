#!/usr/bin/env bash
# Test peer for multicast DNS discovery: a real responder (avahi-daemon) in a
# network namespace of its own, and a second, empty namespace for the querier,
# joined by one veth pair. Only documentation addresses are used:
#   peer    192.0.2.1/24 on vA (plus its IPv6 link-local address)
#   querier 192.0.2.2/24 on vB
# The peer publishes "Test Hub One" as _kdusb._tcp (port 7575) and as
# _ssl_kdusb._tcp (port 7576), each with a TXT record.
#
# Meant to be sourced by a test script:
#   . tools/mdnspeer/mdnspeer.sh
#   mdnspeer_start || exit 77      # prints SKIP: <reason> when namespaces fail
#   ip netns exec "$MDNSPEER_QUERIER_NS" <client under test>
#   mdnspeer_stop                  # also run from the EXIT trap it installs
#
# After mdnspeer_start these are set:
#   MDNSPEER_PEER_NS, MDNSPEER_QUERIER_NS  namespace names (unique per process)
#   MDNSPEER_IPV4                          the peer's IPv4 address
#   MDNSPEER_QUERIER_IPV4, MDNSPEER_QUERIER_IF  the querier's address and link
#   MDNSPEER_IPV6                          the peer's link-local IPv6 address
#   MDNSPEER_DIR                           private files of this instance
#   MDNSPEER_LOG                           the daemon's log

MDNSPEER_IPV4=192.0.2.1
MDNSPEER_QUERIER_IPV4=192.0.2.2
MDNSPEER_QUERIER_IF=vB
MDNSPEER_PEER_NS=
MDNSPEER_QUERIER_NS=
MDNSPEER_DIR=
MDNSPEER_LOG=
MDNSPEER_PID=
MDNSPEER_IPV6=

mdnspeer_stop() {
    if [ -n "$MDNSPEER_PID" ]; then
        kill -TERM "$MDNSPEER_PID" 2>/dev/null
        wait "$MDNSPEER_PID" 2>/dev/null
        MDNSPEER_PID=
    fi
    [ -n "$MDNSPEER_PEER_NS" ] && ip netns del "$MDNSPEER_PEER_NS" 2>/dev/null
    [ -n "$MDNSPEER_QUERIER_NS" ] && ip netns del "$MDNSPEER_QUERIER_NS" 2>/dev/null
    MDNSPEER_PEER_NS=
    MDNSPEER_QUERIER_NS=
    if [ -n "$MDNSPEER_DIR" ]; then
        rm -rf "$MDNSPEER_DIR"
        MDNSPEER_DIR=
    fi
    return 0
}

# Writes the daemon's configuration, its service file and an empty hosts file
# into the private directory.
mdnspeer_write_files() {
    local d=$1
    mkdir -p "$d/services" "$d/run" || return 1
    : > "$d/hosts"
    cat > "$d/avahi-daemon.conf" <<CONF
[server]
host-name=kdpeer
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=vA
enable-dbus=no
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no
publish-aaaa-on-ipv4=yes

[reflector]
enable-reflector=no

[rlimits]
CONF
    cat > "$d/services/kdusb.service" <<'SVC'
<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>Test Hub One</name>
  <service protocol="ipv4">
    <type>_kdusb._tcp</type>
    <port>7575</port>
    <txt-record>hub-one</txt-record>
  </service>
  <service protocol="ipv4">
    <type>_ssl_kdusb._tcp</type>
    <port>7576</port>
    <txt-record>hub-one-tls</txt-record>
  </service>
</service-group>
SVC
}

# Sets up both namespaces and starts the daemon; returns once it answers in
# full (its service and its IPv6 address are established). Returns 77 with a
# SKIP line when this machine cannot create network namespaces, 1 on any other
# failure (with the reason on standard error).
mdnspeer_start() {
    local tag=$$.$RANDOM
    if ! command -v ip >/dev/null 2>&1; then
        echo "SKIP: the ip command (iproute2) is not installed"
        return 77
    fi
    if ! command -v avahi-daemon >/dev/null 2>&1; then
        echo "mdnspeer: avahi-daemon is not installed (apt-get install avahi-daemon)" >&2
        return 1
    fi
    trap mdnspeer_stop EXIT
    trap 'exit 143' TERM INT HUP
    MDNSPEER_PEER_NS=hmdnsA.$tag
    if ! ip netns add "$MDNSPEER_PEER_NS" 2>/dev/null; then
        MDNSPEER_PEER_NS=
        echo "SKIP: network namespaces cannot be created here (ip netns add failed; needs root and CAP_SYS_ADMIN)"
        return 77
    fi
    MDNSPEER_QUERIER_NS=hmdnsB.$tag
    if ! ip netns add "$MDNSPEER_QUERIER_NS"; then
        MDNSPEER_QUERIER_NS=
        echo "SKIP: network namespaces cannot be created here (second ip netns add failed)"
        return 77
    fi
    local a=$MDNSPEER_PEER_NS b=$MDNSPEER_QUERIER_NS
    ip link add vA netns "$a" type veth peer name vB netns "$b" || return 1
    # Link-local addresses come up at once, without duplicate detection, so
    # the daemon publishes its IPv6 address without a delay.
    ip netns exec "$a" sysctl -q -w net.ipv6.conf.vA.accept_dad=0 || return 1
    ip netns exec "$b" sysctl -q -w net.ipv6.conf.vB.accept_dad=0 || return 1
    ip -n "$a" addr add "$MDNSPEER_IPV4/24" dev vA || return 1
    ip -n "$b" addr add "$MDNSPEER_QUERIER_IPV4/24" dev vB || return 1
    ip -n "$a" link set lo up && ip -n "$b" link set lo up || return 1
    ip -n "$a" link set vA up && ip -n "$b" link set vB up || return 1

    MDNSPEER_DIR=$(mktemp -d /tmp/mdnspeer.XXXXXX) || return 1
    MDNSPEER_LOG=$MDNSPEER_DIR/daemon.log
    mdnspeer_write_files "$MDNSPEER_DIR" || return 1
    local d=$MDNSPEER_DIR
    ip netns exec "$a" sh -c "mount --bind '$d/run' /run &&
        mount --bind '$d/services' /etc/avahi/services &&
        mount --bind '$d/hosts' /etc/avahi/hosts &&
        exec avahi-daemon --file='$d/avahi-daemon.conf' --no-drop-root --no-chroot --no-rlimits" \
        > "$MDNSPEER_LOG" 2>&1 &
    MDNSPEER_PID=$!

    # Ready once the service is established and the IPv6 address record is
    # registered (that is when replies carry SRV, TXT, A and AAAA).
    local i
    for ((i = 0; i < 300; i++)); do
        if grep -q 'successfully established' "$MDNSPEER_LOG" &&
           grep -q 'Registering new address record for fe80:' "$MDNSPEER_LOG"; then
            break
        fi
        if ! kill -0 "$MDNSPEER_PID" 2>/dev/null; then
            echo "mdnspeer: avahi-daemon ended early:" >&2
            cat "$MDNSPEER_LOG" >&2
            MDNSPEER_PID=
            return 1
        fi
        sleep 0.1
    done
    if ((i == 300)); then
        echo "mdnspeer: avahi-daemon not ready after 30 s:" >&2
        cat "$MDNSPEER_LOG" >&2
        return 1
    fi
    MDNSPEER_IPV6=$(ip -n "$a" -6 -o addr show dev vA scope link | awk '{print $4}' | cut -d/ -f1)
    if [ -z "$MDNSPEER_IPV6" ]; then
        echo "mdnspeer: the peer has no link-local IPv6 address" >&2
        return 1
    fi
    return 0
}
