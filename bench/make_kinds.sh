#!/usr/bin/env bash
# Builds the kinds of data the speed benchmarks take, SIZE_MiB (default 64)
# of each, into the directory $1:
#   mips     big-endian MIPS machine code: 1 MiB of the libc of Debian's
#            libc6-mips-cross (apt-get install libc6-mips-cross), repeated
#   texture  16-bit RGBA 5-5-5-1 textures, big-endian, converted from the
#            PNG images under /usr/share of texture size (at most 256 x 256)
#            that are at least half opaque: 1 MiB of them, repeated
#   text     English text: licences, Perl's diagnostics, copyright files:
#            1 MiB, repeated
#   x86      x86-64 machine code: 1 MiB of the machine's libc, repeated
#   random   incompressible bytes from a fixed-seed generator (not repeated)
#   mix      the five kinds in turn, 1 MiB of each at a time
# A repeat lies 1 MiB back, out of reach of every compressor measured (the
# farthest reach is 64 KiB), so each MiB is compressed as if it were new.
# Files come from sorted lists, so the same machine gives the same data.
#   bench/make_kinds.sh DIR [SIZE_MiB]
set -euo pipefail
dir=$1
size_mib=${2:-64}
py=/usr/bin/python3 # Debian's, whatever python3 comes first on PATH
mib=1048576
mkdir -p "$dir"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# repeat ONE_MIB_FILE OUT: ONE_MIB_FILE repeated to SIZE_MiB.
repeat() {
    for _ in $(seq "$size_mib"); do cat "$1"; done >"$2"
}

mips_libc=/usr/mips-linux-gnu/lib/libc.so.6
if [ ! -f "$mips_libc" ]; then
    echo "make_kinds.sh: $mips_libc is missing: apt-get install libc6-mips-cross" >&2
    exit 1
fi
# Past the ELF headers and symbol tables, into the code.
dd if="$mips_libc" of="$tmp/mips" iflag=skip_bytes,count_bytes skip=$((256 * 1024)) count=$mib status=none
dd if=/usr/lib/x86_64-linux-gnu/libc.so.6 of="$tmp/x86" iflag=skip_bytes,count_bytes skip=$((256 * 1024)) \
    count=$mib status=none

# head closes the pipe early; the writers' SIGPIPE is no failure.
{ find /usr/share/common-licenses /usr/share/perl -type f \( -path '*common-licenses*' -o -name '*.pod' \) \
    | LC_ALL=C sort | xargs cat
  find /usr/share/doc -name copyright -type f | LC_ALL=C sort | xargs cat; } 2>/dev/null | head -c $mib >"$tmp/text" || true

# PNG (8 bits a channel, grey, grey+alpha, RGB or RGBA, not interlaced) to
# 5-5-5-1 words, big-endian: RRRRRGGGGGBBBBBA, alpha set from half opacity.
# Images with more than half of their pixels transparent are left out:
# textures are mostly opaque, icons on a clear background are not.
find /usr/share -name '*.png' -type f | LC_ALL=C sort >"$tmp/pngs"
"$py" - "$tmp/pngs" "$tmp/texture" $mib <<'EOF'
import struct, sys, zlib

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)

def pixels(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        return None
    pos, idat, head = 8, [], None
    while pos + 8 <= len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            head = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat.append(body)
        pos += 12 + length
    if head is None:
        return None
    width, height, depth, colour, _, _, interlace = head
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0 or width * height > 65536:
        return None
    raw = zlib.decompress(b''.join(idat))
    stride = width * channels
    prev = bytearray(stride)
    out = bytearray()
    for y in range(height):
        row_at = y * (stride + 1)
        kind = raw[row_at]
        row = bytearray(raw[row_at + 1:row_at + 1 + stride])
        if kind == 1:
            for i in range(channels, stride):
                row[i] = (row[i] + row[i - channels]) & 255
        elif kind == 2:
            row = bytearray((r + p) & 255 for r, p in zip(row, prev))
        elif kind == 3:
            for i in range(stride):
                left = row[i - channels] if i >= channels else 0
                row[i] = (row[i] + ((left + prev[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                left = row[i - channels] if i >= channels else 0
                up_left = prev[i - channels] if i >= channels else 0
                row[i] = (row[i] + paeth(left, prev[i], up_left)) & 255
        for x in range(0, stride, channels):
            px = row[x:x + channels]
            if channels <= 2:
                r = g = b = px[0]
            else:
                r, g, b = px[0], px[1], px[2]
            a = px[-1] if channels in (2, 4) else 255
            word = (r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | (a >= 128)
            out += word.to_bytes(2, 'big')
        prev = row
    opaque = sum(out[i] & 1 for i in range(1, len(out), 2))
    return out if 2 * opaque >= width * height else None

want = int(sys.argv[3])
texture = bytearray()
for path in open(sys.argv[1]).read().split('\n'):
    if len(texture) >= want:
        break
    if path:
        try:
            got = pixels(path)
        except (zlib.error, IndexError, struct.error):
            got = None
        if got:
            texture += got
if len(texture) < want:
    sys.exit('make_kinds.sh: not enough PNG images under /usr/share')
open(sys.argv[2], 'wb').write(texture[:want])
EOF

for kind in mips texture text x86; do
    [ "$(stat -c %s "$tmp/$kind")" -eq $mib ] || { echo "make_kinds.sh: less than 1 MiB of $kind" >&2; exit 1; }
    repeat "$tmp/$kind" "$dir/$kind"
done
"$py" -c 'import random, sys; random.seed(12345); sys.stdout.buffer.write(random.randbytes(int(sys.argv[1])))' \
    $((size_mib * mib)) >"$dir/random"
head -c $mib "$dir/random" >"$tmp/random"
for i in $(seq 0 $((size_mib - 1))); do
    kinds=(mips texture text x86 random)
    cat "$tmp/${kinds[i % 5]}"
done >"$dir/mix"
echo "kinds in $dir: mips texture text x86 random mix, $size_mib MiB each"
