#!/bin/bash
# Guest side of the usbtest check: the kernel's own dummy host controller
# and a configfs gadget (source/sink for bulk, HID for interrupt IN) give a
# real USB device; usbtest finds it and moves data through it with usbfs.
#   guest-usbtest.sh USBTEST-PROGRAM
usbtest=$1
here=$(dirname "$0")
fail() { echo "RESULT: FAIL: $*"; exit 1; }

[[ -x $usbtest ]] || fail "no usbtest program $usbtest"
echo "t=$(cut -d' ' -f1 /proc/uptime) start"
"$here/guest-modules.sh" gadget || fail "loading the gadget modules"
echo "t=$(cut -d' ' -f1 /proc/uptime) modules loaded"
mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config || fail "mounting configfs"

g=/sys/kernel/config/usb_gadget/harlune
mkdir "$g" || fail "creating the gadget"
echo 0x1d6b >"$g/idVendor"
echo 0x0104 >"$g/idProduct"
echo 0x0200 >"$g/bcdUSB"
mkdir "$g/strings/0x409"
echo "Harlune gadget" >"$g/strings/0x409/product"
mkdir "$g/configs/c.1"
mkdir "$g/functions/SourceSink.0" || fail "source/sink function"
echo 1 >"$g/functions/SourceSink.0/pattern"
mkdir "$g/functions/hid.0" || fail "HID function"
echo 8 >"$g/functions/hid.0/report_length"
# Output reports come by SET_REPORT on the control endpoint.
echo 1 >"$g/functions/hid.0/no_out_endpoint" || fail "HID function without an OUT endpoint"
# A vendor-defined report of 8 bytes each way.
reportdesc=0600ff0901a10115002600ff750895080901810209019102c0
printf "$(sed 's/../\\x&/g' <<<"$reportdesc")" >"$g/functions/hid.0/report_desc"
ln -s "$g/functions/SourceSink.0" "$g/configs/c.1/"
ln -s "$g/functions/hid.0" "$g/configs/c.1/"
udc=$(ls /sys/class/udc | head -n1)
[[ -n $udc ]] || fail "no UDC"
echo "$udc" >"$g/UDC" || fail "binding the gadget to $udc"

# Endpoint numbers as the gadget framework chose them: from the interface
# directories of the enumerated device.
echo "t=$(cut -d' ' -f1 /proc/uptime) gadget bound"
# (bash built-ins only: every process started under emulation costs time)
dev=""
for ((n = 0; n < 100; n++)); do
    for d in /sys/bus/usb/devices/*; do
        [[ -f $d/idVendor && $(<"$d/idVendor") == 1d6b && $(<"$d/idProduct") == 0104 && -d $d/${d##*/}:1.1 ]] &&
            { dev=$d; break 2; }
    done
    read -rt 0.1 <> <(:) || true
done
[[ -n $dev ]] || fail "the gadget was not enumerated"
endpoint() { # type direction -> endpoint address without the direction bit
    local e
    for e in "$dev"/*:1.*/ep_*; do
        [[ $(<"$e/type") == "$1" && $(<"$e/direction") == "$2" ]] &&
            { echo $((0x$(<"$e/bEndpointAddress") & 0x0f)); return; }
    done
}
bin=$(endpoint Bulk in) bout=$(endpoint Bulk out) iin=$(endpoint Interrupt in)
hidif=$(for i in "$dev"/*:1.*; do [[ $(<"$i/bInterfaceClass") == 03 ]] && echo "$(<"$i/bInterfaceNumber")"; done)
echo "gadget at $dev: bulk in $bin, bulk out $bout, interrupt in $iin"
[[ -n $bin && -n $bout && -n $iin && -n $hidif ]] || fail "gadget endpoints not found"
hidif=$((10#$hidif))

hidg=/dev/hidg0
for _ in $(seq 50); do [[ -c $hidg ]] && break; sleep 0.1; done
[[ -c $hidg ]] || fail "no $hidg"
# The report the host will read on the interrupt endpoint, and the one it
# sends with SET_REPORT.
printf '\x48\x61\x72\x6c\x75\x6e\x65\x21' >"$hidg" &
head -c 8 "$hidg" >/tmp/set-report &
echo "t=$(cut -d' ' -f1 /proc/uptime) gadget ready"
reader=$!

out=$("$usbtest" --wait 10 1d6b:0104 \
    "ctrl-in:0x80:6:0x300:0:255:hex=04030904" \
    "ctrl-in:0x81:6:0x2200:$hidif:255:hex=$reportdesc" \
    "ctrl-out:0x21:9:0x0200:$hidif:hex=0102037f80fdfeff" \
    "bulk-in:$bin:4096:mod63-512*4096" \
    "bulk-out:$bout:mod63-512*4096" \
    "bulk-out:$bout:mod63-512*65536" \
    "int-in:$iin:8:hex=4861726c756e6521" \
    "ctrl-out!:0x40:0x5b:0:0:prng-3*64" \
    "bulk-in:$bin:4096:fill-00*4096" 2>&1)
rc=$?
echo "$out"
echo "t=$(cut -d' ' -f1 /proc/uptime) usbtest done"
# The last step must fail: the data differs. usbtest says where.
((rc == 1)) && grep -q "^FAIL: bulk-in:$bin:4096:fill-00\*4096: first difference at byte 1" <<<"$out" ||
    fail "usbtest: $(grep -m1 '^FAIL' <<<"$out" || echo "status $rc")"
wait $reader
[[ $(od -An -tx1 /tmp/set-report | tr -d ' \n') == 0102037f80fdfeff ]] ||
    fail "the gadget got the SET_REPORT data $(od -An -tx1 /tmp/set-report)"
echo "ok: the gadget received the SET_REPORT data"

echo "" >"$g/UDC"
echo "RESULT: PASS"
