#!/usr/bin/env bash
# Renders the bundle icons from icons/kelvo.svg: 32x32.png (also the default window
# icon), 128x128.png, 128x128@2x.png, icon.icns and icon.ico. The outputs are
# committed, so the build never runs this. Needs rsvg-convert (Debian: librsvg2-bin)
# and python3 (standard library only, for the two icon containers).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
src="$root/icons/kelvo.svg"
out="$root/icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 16 24 32 48 64 128 256 512 1024; do
  rsvg-convert --width "$size" --height "$size" --format png "$src" --output "$work/$size.png"
done
cp "$work/32.png" "$out/32x32.png"
cp "$work/128.png" "$out/128x128.png"
cp "$work/256.png" "$out/128x128@2x.png"

python3 - "$work" "$out" <<'PY'
import struct, sys, pathlib

work, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
png = lambda size: (work / f"{size}.png").read_bytes()

# Apple icon container: PNG payloads under their type codes, point size and scale.
icns_types = [("icp4", 16), ("icp5", 32), ("icp6", 64), ("ic07", 128), ("ic08", 256), ("ic09", 512),
              ("ic10", 1024), ("ic11", 32), ("ic12", 64), ("ic13", 256), ("ic14", 512)]
body = b"".join(code.encode() + struct.pack(">I", 8 + len(png(size))) + png(size) for code, size in icns_types)
(out / "icon.icns").write_bytes(b"icns" + struct.pack(">I", 8 + len(body)) + body)

# Windows icon file: PNG-compressed entries; a dimension of 256 is written as 0.
sizes = [16, 24, 32, 48, 64, 256]
offset = 6 + 16 * len(sizes)
directory, images = b"", b""
for size in sizes:
    data = png(size)
    dim = 0 if size == 256 else size
    directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(images))
    images += data
(out / "icon.ico").write_bytes(struct.pack("<HHH", 0, 1, len(sizes)) + directory + images)
PY
echo "icons written to $out"
