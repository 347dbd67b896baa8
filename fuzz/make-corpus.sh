#!/bin/sh
# make-corpus.sh DIR: seeds for fat_volume_fuzz from the fixture images
# (FAT12/16/32, raw and MBR), in the sparse input form, read-only and writing.
set -eu
dir=${1:?usage: make-corpus.sh DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
for bits in 12 16 32; do
  for layout in raw mbr; do
    sh "$here/../tools/make-fat-fixture.sh" "$work/$bits$layout.img" "$bits" "$layout" > /dev/null
    python3 - "$work/$bits$layout.img" "$dir/seed-$bits-$layout" <<'PY'
import struct, sys
img = open(sys.argv[1], 'rb').read()
records = b''
sector = 512
i = 0
while i < len(img):
    if img[i:i + sector].strip(b'\0'):
        j = i
        while j < len(img) and j - i < 65024 and img[j:j + sector].strip(b'\0'):
            j += sector
        records += struct.pack('<IH', i, j - i) + img[i:j]
        i = j
    else:
        i += sector
body = struct.pack('<I', len(img)) + records
for flags, suffix in ((0x10, ''), (0x18, '-write')):
    open(sys.argv[2] + suffix, 'wb').write(bytes([flags]) + body)
PY
  done
done
# Plain (not sparse) seeds: small floppies cut short after their first files.
export MTOOLS_SKIP_CHECK=1 TZ=UTC SOURCE_DATE_EPOCH=946684800
for kib in 160 360; do
  img=$work/fd$kib.img
  mformat -C -i "$img" -f $kib -v SMALL ::
  printf 'hello' > "$work/A.TXT"
  head -c 3000 /dev/zero | tr '\0' 'z' > "$work/Long file name.bin"
  mmd -i "$img" ::/SUB
  mcopy -i "$img" "$work/A.TXT" "$work/Long file name.bin" ::/SUB/
  mcopy -i "$img" "$work/A.TXT" ::/
  { printf '\000'; head -c 32768 "$img"; } > "$dir/seed-fd$kib"
  { printf '\010'; head -c 32768 "$img"; } > "$dir/seed-fd$kib-write"
done
ls -l "$dir"
