#!/usr/bin/env bash
# Prepares (once) and prints the directory of a kit for booting Debian's stock
# kernel under qemu: vmlinuz, the USB/IP modules and an initramfs made with a
# static busybox. The kit is cached outside the source tree, keyed by the
# kernel package and its version, so later runs only look it up.
#
#   prepare-kit.sh            prints the kit directory on the last line
#
# Environment: HARLUNE_REALKERNEL_CACHE (default /var/cache/harlune-realkernel).
# Exit status: 0 ready; 77 the kernel package cannot be had (SKIP: printed);
# anything else is a real failure.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=${HARLUNE_REALKERNEL_CACHE:-/var/cache/harlune-realkernel}

skip() { echo "SKIP: $*"; exit 77; }
die() { echo "prepare-kit: $*" >&2; exit 1; }
log() { echo "prepare-kit: $*" >&2; }

mkdir -p "$cache" || die "cannot create the kit cache $cache"

# Modules the guest needs for its own set-up (the host root over virtio 9p,
# the overlay) and the USB/IP ones; dependencies are resolved from the
# modules themselves. A module absent from the package is built in.
INFRA_MODULES=(virtio_pci 9pnet_virtio 9p overlay)
USBIP_MODULES=(usb-common usbcore usbip-core vhci-hcd)
# A USB device of the kernel's own for checking the guest-side tools: the
# dummy host and device controller pair with configfs gadget functions.
GADGET_MODULES=(dummy_hcd libcomposite usb_f_ss_lb usb_f_hid)

# The kernel package that linux-image-amd64 depends on right now, and its
# version. Asks apt, and refreshes apt's lists once when it knows nothing.
resolve_kernel_package() {
    local pkg
    pkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
          awk '/Depends: linux-image-[0-9]/{print $2; exit}') || true
    if [[ -z $pkg && $(id -u) == 0 ]]; then
        log "apt knows no linux-image-amd64; running apt-get update"
        apt-get update -q >&2 || true
        pkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
              awk '/Depends: linux-image-[0-9]/{print $2; exit}') || true
    fi
    [[ -n $pkg ]] || return 1
    local ver
    ver=$(apt-cache policy "$pkg" 2>/dev/null | awk '/Candidate:/{print $2; exit}')
    [[ -n $ver && $ver != "(none)" ]] || return 1
    echo "$pkg $ver"
}

kit_hash() { cat "$here/guest-init.sh" "$here/prepare-kit.sh" | sha256sum | cut -c1-12; }

newest_cached_kit() {
    local d
    local inithash
    inithash=$(kit_hash)
    d=$(ls -1dt "$cache"/kit-*_"$inithash"/ 2>/dev/null | while read -r k; do
            [[ -f $k/complete ]] && { echo "${k%/}"; break; }
        done)
    [[ -n $d ]] && echo "$d"
}

# Asking apt costs seconds on a busy machine: its answer is kept for a few
# hours, after which the mirror is asked again (the kernel package moves on).
resolved="$cache/resolved"
if [[ -n $(find "$resolved" -mmin -360 2>/dev/null) ]] && which_pkg=$(<"$resolved") && [[ -n $which_pkg ]]; then
    :
elif which_pkg=$(resolve_kernel_package); then
    echo "$which_pkg" >"$resolved.$$" && mv "$resolved.$$" "$resolved"
else
    if kit=$(newest_cached_kit); then
        log "apt cannot name the kernel package; using the cached $kit"
        echo "$kit"
        exit 0
    fi
    skip "the kernel package that linux-image-amd64 depends on cannot be found with apt"
fi
read -r kpkg kver <<<"$which_pkg"
# The guest's /init and this script shape the kit: a change makes a new one.
inithash=$(kit_hash)
kit="$cache/kit-${kpkg}_${kver//[:\/]/_}_$inithash"

if [[ -f $kit/complete ]]; then
    echo "$kit"
    exit 0
fi

# One preparer at a time per cache (tests run in parallel); the others wait
# and then find the kit complete.
exec 9>"$cache/lock"
flock -w 600 9 || die "timed out waiting for the kit lock $cache/lock"
if [[ -f $kit/complete ]]; then
    echo "$kit"
    exit 0
fi

start=$(date +%s.%N)
work=$(mktemp -d "$cache/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work" # apt's download user must be able to write here

# The kernel package itself is kept, so that a changed /init costs no download.
debs="$cache/debs"
mkdir -p "$debs"
deb="$debs/${kpkg}_${kver//:/%3a}_amd64.deb"
if [[ ! -s $deb ]]; then
    log "downloading $kpkg $kver"
    if ! (cd "$work" && apt-get download -q "$kpkg=$kver" >&2); then
        if [[ -z ${HARLUNE_KIT_RESOLVED_AGAIN:-} ]]; then
            # The kept answer may name a package the mirror has dropped.
            rm -f "$resolved"
            exec 9>&-
            rm -rf "$work"
            HARLUNE_KIT_RESOLVED_AGAIN=1 exec "$0" "$@"
        fi
        skip "apt-get download $kpkg=$kver failed"
    fi
    rm -f "$debs"/*.deb
    mv "$work"/*.deb "$deb"
fi

mkdir -p "$work/x" "$work/kit/modules" "$work/root"
dpkg-deb --fsys-tarfile "$deb" |
    tar -x -C "$work/x" --wildcards './boot/vmlinuz-*' './lib/modules/*/kernel/fs' \
        './lib/modules/*/kernel/net/9p' './lib/modules/*/kernel/drivers/virtio' \
        './lib/modules/*/kernel/drivers/usb/common' './lib/modules/*/kernel/drivers/usb/core' \
        './lib/modules/*/kernel/drivers/usb/usbip' './lib/modules/*/kernel/drivers/usb/gadget' ||
    die "cannot extract $deb"
vmlinuz=$(ls "$work"/x/boot/vmlinuz-* 2>/dev/null | head -n1)
[[ -n $vmlinuz ]] || die "no vmlinuz in $deb"
cp "$vmlinuz" "$work/kit/vmlinuz"
moddir=$(ls -d "$work"/x/lib/modules/*/kernel)

# name -> file, with - and _ treated alike as the kernel does.
declare -A modfile=()
while IFS= read -r f; do
    n=$(basename "$f" .ko)
    modfile[${n//-/_}]=$f
done < <(find "$moddir" -name '*.ko')

# Depth-first: every module after its dependencies, each once.
declare -A seen=()
order=()
add_module() {
    local n=${1//-/_} d
    [[ -n ${seen[$n]:-} ]] && return 0
    seen[$n]=1
    [[ -n ${modfile[$n]:-} ]] || return 0 # built in
    for d in $(modinfo -F depends "${modfile[$n]}" | tr ',' ' '); do
        add_module "$d"
    done
    order+=("$n")
}

command -v modinfo >/dev/null || die "modinfo (package kmod) is needed to prepare the kit"
for m in "${INFRA_MODULES[@]}"; do add_module "$m"; done
infra=("${order[@]}")
mkdir -p "$work/root/modules/infra"
i=10
for n in "${infra[@]}"; do
    cp "${modfile[$n]}" "$work/root/modules/infra/$i-$n.ko"
    i=$((i + 1))
done

# Groups the guest scripts load themselves: kit/modules/<file>.ko and
# kit/modules/<group>.order (module file names without .ko, in load order,
# dependencies first). The usbip group is also in the initramfs, for /init.
kit_group() { # group modules...
    local group=$1 m n
    shift
    order=()
    seen=()
    for m in "$@"; do
        [[ -n ${modfile[${m//-/_}]:-} ]] || die "$kpkg has no $m module"
        add_module "$m"
    done
    for n in "${order[@]}"; do
        cp "${modfile[$n]}" "$work/kit/modules/"
        basename "${modfile[$n]}" .ko
    done >"$work/kit/modules/$group.order"
}
kit_group usbip "${USBIP_MODULES[@]}"
kit_group gadget "${GADGET_MODULES[@]}"

mkdir -p "$work/root/modules/usbip"
i=10
while read -r n; do
    cp "$work/kit/modules/$n.ko" "$work/root/modules/usbip/$i-$n.ko"
    i=$((i + 1))
done <"$work/kit/modules/usbip.order"

# busybox: the static package's binary, downloaded; the host's own when it is
# static too and the download fails.
bb=""
if (cd "$work" && apt-get download -q busybox-static >&2 2>/dev/null); then
    mkdir -p "$work/bb"
    dpkg-deb --fsys-tarfile "$(ls "$work"/busybox-static_*.deb)" | tar -x -C "$work/bb" ./bin/busybox
    bb="$work/bb/bin/busybox"
elif [[ -x /bin/busybox ]] && ! ldd /bin/busybox >/dev/null 2>&1; then
    bb=/bin/busybox
else
    die "no static busybox: the download of busybox-static failed"
fi

mkdir -p "$work/root/bin" "$work/root/dev" "$work/root/proc" "$work/root/sys" "$work/root/mnt"
cp "$bb" "$work/root/bin/busybox"
for a in sh mount umount mkdir insmod chroot poweroff cat echo sleep ls ip dmesg mknod; do
    ln -s busybox "$work/root/bin/$a"
done
install -m 755 "$here/guest-init.sh" "$work/root/init"
(cd "$work/root" && find . | "$work/root/bin/busybox" cpio -o -H newc 2>/dev/null | gzip -1) \
    >"$work/kit/initramfs.cpio.gz" || die "cannot build the initramfs"
echo "$kpkg $kver" >"$work/kit/version"
touch "$work/kit/complete"

rm -rf "$kit"
mv "$work/kit" "$kit"
# Older kits of other kernel versions are dropped.
for old in "$cache"/kit-*; do
    [[ $old == "$kit" ]] || rm -rf "$old"
done
log "kit ready in $(awk "BEGIN{printf \"%.1f\", $(date +%s.%N) - $start}") s: $kit"
echo "$kit"
