#!/bin/sh
# make-corpus.sh DIR: seeds for fat_volume_fuzz from the fixture images
# (FAT12/16/32, raw and MBR) and from partitioned disks (an MBR with logical
# partitions, a GPT, the same with an EBR chain that loops and with a GPT
# that claims more entries than it holds), in the sparse input form,
# read-only, writing, and writing with the erases held back by sector.
set -eu
dir=${1:?usage: make-corpus.sh DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
export PATH="$PATH:/usr/sbin:/sbin"
sparse() { # sparse IMAGE SEED FLAGS...: the image in the sparse input form, one seed per flag byte
  python3 - "$@" <<'PY'
import struct, sys
img = open(sys.argv[1], 'rb').read()
records = b''
i = 0
while i < len(img):
    if img[i:i + 512].strip(b'\0'):
        j = i
        while j < len(img) and j - i < 65024 and img[j:j + 512].strip(b'\0'):
            j += 512
        records += struct.pack('<IH', i, j - i) + img[i:j]
        i = j
    else:
        i += 512
body = struct.pack('<I', len(img)) + records
for n, flags in enumerate(sys.argv[3:]):
    open(f'{sys.argv[2]}-{n}', 'wb').write(bytes([int(flags, 0)]) + body)
PY
}
fill() { # fill IMAGE OFFSET: a few files at that byte offset
  mmd -i "$1@@$2" ::/SUB
  printf 'hello' > "$work/A.TXT"
  mcopy -i "$1@@$2" "$work/A.TXT" ::/SUB/
  mcopy -i "$1@@$2" "$work/A.TXT" ::/
}
export MTOOLS_SKIP_CHECK=1 TZ=UTC SOURCE_DATE_EPOCH=946684800
# An MBR: FAT12 in partition 1, an extended partition with logical 5 (FAT12) and 6 (empty).
truncate -s 4M "$work/ext.img"
printf 'label: dos\nstart=64, size=1024, type=1\nstart=1200, size=6000, type=5\nstart=1300, size=1024, type=1\nstart=2500, size=1024, type=83\n' |
  sfdisk -q "$work/ext.img"
for sector in 64 1300; do mkfs.fat -F 12 --offset $sector "$work/ext.img" 512 > /dev/null 2>&1; fill "$work/ext.img" $((sector * 512)); done
sparse "$work/ext.img" "$dir/seed-ext" 0x10 0x15 0x1d
# The second EBR made to name the first again: a loop.
cp "$work/ext.img" "$work/loop.img"
python3 - "$work/loop.img" <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], 'rb').read())
ext = struct.unpack_from('<I', b, 0x1BE + 16 + 8)[0]
first = ext * 512
nxt = ext + struct.unpack_from('<I', b, first + 0x1CE + 8)[0]
struct.pack_into('<I', b, nxt * 512 + 0x1CE + 8, nxt - ext)
b[nxt * 512 + 0x1CE + 4] = 0x05
open(sys.argv[1], 'wb').write(b)
PY
sparse "$work/loop.img" "$dir/seed-ebr-loop" 0x15 0x16
# A GPT: an ESP (FAT12), a Linux partition, a basic-data partition (FAT12).
truncate -s 4M "$work/gpt.img"
printf 'label: gpt\nstart=64, size=1024, type=U\nstart=1200, size=512, type=L\nstart=2048, size=1024, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n' |
  sfdisk -q "$work/gpt.img"
for sector in 64 2048; do mkfs.fat -F 12 --offset $sector "$work/gpt.img" 512 > /dev/null 2>&1; fill "$work/gpt.img" $((sector * 512)); done
sparse "$work/gpt.img" "$dir/seed-gpt" 0x10 0x13 0x19
# Its primary header damaged (the backup is read), and one claiming 2^32 entries.
python3 - "$work/gpt.img" "$work/gpt-bad.img" "$work/gpt-lying.img" <<'PY'
import struct, sys, zlib
b = bytearray(open(sys.argv[1], 'rb').read())
bad = bytearray(b); bad[512 + 16] ^= 0xFF
open(sys.argv[2], 'wb').write(bad)
for at in (512, len(b) - 512):
    struct.pack_into('<II', b, at + 80, 0xFFFFFFFF, 4096)
    struct.pack_into('<I', b, at + 16, 0)
    struct.pack_into('<I', b, at + 16, zlib.crc32(bytes(b[at:at + 92])))
open(sys.argv[3], 'wb').write(b)
PY
sparse "$work/gpt-bad.img" "$dir/seed-gpt-backup" 0x13 0x1b
sparse "$work/gpt-lying.img" "$dir/seed-gpt-lying" 0x10 0x11
for bits in 12 16 32; do
  for layout in raw mbr; do
    sh "$here/../tools/make-fat-fixture.sh" "$work/$bits$layout.img" "$bits" "$layout" > /dev/null
    sparse "$work/$bits$layout.img" "$dir/seed-$bits-$layout" 0x10 0x18 0x38
  done
done
# Plain (not sparse) seeds: small floppies cut short after their first files.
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
