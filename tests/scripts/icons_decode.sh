#!/bin/bash
# Decodes every generated icon with an independent inflate implementation
# (Python's zlib) and checks the image data: size, filter bytes, and that the
# icon is neither empty nor fully opaque where it should show its shape.
set -euo pipefail
build="${1:?build directory}"
dir="$build/resources/icons"
if ! command -v python3 >/dev/null 2>&1; then
    echo "SKIP: python3 is not installed"
    exit 77
fi
if [ ! -d "$dir" ]; then
    echo "SKIP: icons not built in $dir"
    exit 77
fi
python3 - "$dir" <<'PY'
import os, struct, sys, zlib

expected = {
    "usb.png": (128, 6), "usb_vert1.png": (128, 6), "usb_vert2.png": (128, 6), "usb_vert3.png": (128, 6),
    "bullet_red.png": (16, 6), "bullet_orange.png": (16, 6), "bullet_green.png": (16, 6),
    "lock_yellow.png": (16, 6), "star.png": (16, 6), "webcam.png": (16, 6), "iphone.png": (16, 6),
    "mass_storage.png": (16, 4), "printer.png": (16, 6), "bluetooth.png": (16, 6), "keyboard.png": (16, 6),
    "mouse.png": (16, 6), "connect.png": (16, 6), "audio.png": (16, 6), "monitor_link.png": (16, 6),
    "smartcard.png": (16, 6), "sign-error-icon.png": (24, 6), "sign-warning-icon.png": (24, 6),
    "sign-info-icon.png": (24, 6),
}
d = sys.argv[1]
failed = False
for name, (size, colour) in expected.items():
    data = open(os.path.join(d, name), "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", name
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) == crc, name
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    w, h, depth, ctype, comp, filt, interlace = ihdr
    channels = {6: 4, 4: 2}[ctype]
    raw = zlib.decompress(idat)
    ok = (w, h, depth, ctype, interlace) == (size, size, 8, colour, 0) and len(raw) == h * (1 + w * channels)
    rows = [raw[y * (1 + w * channels):(y + 1) * (1 + w * channels)] for y in range(h)]
    ok = ok and all(r[0] == 0 for r in rows)
    alpha = [r[1 + x * channels + channels - 1] for r in rows for x in range(w)]
    ok = ok and any(a == 255 for a in alpha) and any(a == 0 for a in alpha)
    print(("ok   " if ok else "FAIL ") + name)
    failed |= not ok
sys.exit(1 if failed else 0)
PY
