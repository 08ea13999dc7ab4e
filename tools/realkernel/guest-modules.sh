#!/bin/bash
# In the real-kernel guest: loads module groups of the kit in their order,
# skipping modules already loaded.   guest-modules.sh GROUP...   (usbip, gadget)
set -u
kit=${HARLUNE_GUEST_KIT:?not in the real-kernel guest}
for group in "$@"; do
    [[ -f $kit/modules/$group.order ]] || { echo "guest-modules: no module group $group" >&2; exit 1; }
    while read -r m; do
        [[ -d /sys/module/${m//-/_} ]] && continue
        insmod "$kit/modules/$m.ko" || { echo "guest-modules: insmod $m failed" >&2; exit 1; }
    done <"$kit/modules/$group.order"
done
