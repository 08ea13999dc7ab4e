#!/usr/bin/env bash
# Boots Debian's stock kernel under qemu (software emulation) with this
# machine's root file system visible read-only in the guest, and runs one
# guest script there as root, in a chroot of the overlaid host root: the
# build tree, its programs and their libraries are at the same paths.
#
#   run-guest.sh [--timeout SECONDS] [--no-usbip-modules] SCRIPT [ARGS...]
#
# The guest loads usb-common, usbcore, usbip-core and vhci-hcd (in that
# order) before the script runs, unless --no-usbip-modules is given; lo is
# up. The script runs with /bin/bash from the working directory of this call
# and tells its verdict by printing "RESULT: PASS" or "RESULT: FAIL: <step>";
# $HARLUNE_GUEST_KIT is the kit: guest-modules.sh loads its module groups
# (usbip; gadget: dummy_hcd with configfs gadget functions);
# $HARLUNE_GUEST_RESULTS (a directory shared with the host) can take files
# the host should see. Files it leaves there are kept in $HARLUNE_KEEP_RESULTS
# when that is set.
#
# Exit status: 0 PASS; 1 FAIL (the guest said so, said nothing, or the boot
# timed out); 77 SKIP (no qemu, or no kernel package can be had).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
timeout_s=300
usbip=1
while (($#)); do
    case $1 in
    --timeout) timeout_s=$2; shift 2 ;;
    --no-usbip-modules) usbip=0; shift ;;
    --) shift; break ;;
    -*) echo "run-guest: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
(($#)) || { echo "usage: run-guest.sh [--timeout S] [--no-usbip-modules] SCRIPT [ARGS...]" >&2; exit 2; }
script=$(readlink -f "$1")
shift
[[ -f $script ]] || { echo "run-guest: no such script: $script" >&2; exit 2; }

qemu=$(command -v qemu-system-x86_64 || true)
[[ -n $qemu ]] || { echo "SKIP: qemu-system-x86_64 is not installed (package qemu-system-x86)"; exit 77; }

t0=$(date +%s.%N)
elapsed() { awk "BEGIN{printf \"%.1f\", $(date +%s.%N) - $1}"; }

set +e
kit=$("$here/prepare-kit.sh" | tail -n1)
rc=${PIPESTATUS[0]}
set -e
if ((rc == 77)); then
    echo "$kit"
    exit 77
fi
((rc == 0)) && [[ -f $kit/complete ]] || { echo "RESULT: FAIL: preparing the kernel kit (status $rc)"; exit 1; }
kit_s=$(elapsed "$t0")

res=$(mktemp -d "${TMPDIR:-/tmp}/harlune-guest.XXXXXX")
cleanup() {
    if [[ -n ${HARLUNE_KEEP_RESULTS:-} ]]; then
        mkdir -p "$HARLUNE_KEEP_RESULTS" && cp -a "$res"/. "$HARLUNE_KEEP_RESULTS"/ || true
    fi
    rm -rf "$res"
}
trap cleanup EXIT
chmod 777 "$res"
{
    echo "export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root"
    echo "export HARLUNE_GUEST_RESULTS=/run/harlune"
    printf 'export HARLUNE_GUEST_KIT=%q\n' "$kit"
    printf 'cd %q || exit 90\n' "$PWD"
    printf 'exec /bin/bash'
    printf ' %q' "$script" "$@"
    echo
} >"$res/run.sh"

echo "run-guest: booting $(cat "$kit/version") for $(basename "$script") (kit ready after ${kit_s} s)"
t1=$(date +%s.%N)
set +e
# no_timer_check: an emulated guest on a busy host may miss the timer ticks
# the kernel counts at boot to check its interrupt routing, and then panics
# ("IO-APIC + timer doesn't work!") before anything runs.
timeout -k 10 "$timeout_s" "$qemu" -accel tcg -cpu max -m 1024 -smp 1 \
    -nodefaults -no-reboot -display none -monitor none \
    -serial "file:$res/console.log" \
    -kernel "$kit/vmlinuz" -initrd "$kit/initramfs.cpio.gz" \
    -append "console=ttyS0 panic=-1 quiet no_timer_check harlune.usbip=$usbip" \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    -fsdev "local,id=results,path=$res,security_model=none" \
    -device virtio-9p-pci,fsdev=results,mount_tag=results \
    </dev/null >"$res/qemu.log" 2>&1
qrc=$?
set -e
boot_s=$(elapsed "$t1")

echo "----- guest output -----"
[[ -f $res/guest.log ]] && cat "$res/guest.log"
echo "------------------------"

verdict=""
if ((qrc == 124 || qrc == 137)); then
    verdict="RESULT: FAIL: the guest did not finish within ${timeout_s} s"
elif [[ -f $res/result ]]; then
    verdict=$(grep -m1 '^RESULT: ' "$res/result" || true)
fi
if [[ -z $verdict && -f $res/guest.log ]]; then
    verdict=$(grep '^RESULT: ' "$res/guest.log" | tail -n1 || true)
    grc=$(cat "$res/rc" 2>/dev/null || echo "?")
    if [[ $verdict == "RESULT: PASS" && $grc != 0 ]]; then
        verdict="RESULT: FAIL: the guest script said PASS but exited with status $grc"
    elif [[ -z $verdict ]]; then
        verdict="RESULT: FAIL: the guest script printed no RESULT line (exit status $grc)"
    fi
fi
[[ -n $verdict ]] || verdict="RESULT: FAIL: the guest never ran the script (qemu status $qrc)"

if [[ $verdict != "RESULT: PASS" ]]; then
    echo "----- guest console (last 60 lines) -----"
    tail -n 60 "$res/console.log" 2>/dev/null || true
    echo "----- qemu -----"
    cat "$res/qemu.log" || true
    echo "----------------"
fi
echo "run-guest: boot and run took ${boot_s} s, ${kit_s} s before for the kit"
echo "$verdict"
[[ $verdict == "RESULT: PASS" ]]
