#!/usr/bin/env bash
# Writes SIZE_MIB MiB of one kind of data to OUT, from files on a Debian
# machine; the same machine gives the same bytes.
#   bench/make_kinds.sh KIND OUT SIZE_MIB
# KIND:
#   mips     big-endian MIPS machine code: the libraries of libc6-mips-cross
#            (/usr/mips-linux-gnu/lib), libc first
#   texture  16-bit RGBA 5-5-5-1 texels, big-endian, converted from the PNG
#            images under /usr/share
#   text     English text: the licence texts and documents of /usr/share
#   x86      x86-64 machine code: shared libraries of /usr/lib/x86_64-linux-gnu
#   random   incompressible bytes from a fixed-seed generator
#   mix      the five above in turn, 1 MiB of each at a time
# The distinct bytes of a kind (at most 16 MiB of them) are repeated up to
# the size; with back-references of at most 64 KiB in every format measured,
# a repeat that far back gives no format an advantage.
set -euo pipefail
kind=$1
out=$2
size_mib=$3
total=$((size_mib << 20))
distinct=$((total < (16 << 20) ? total : (16 << 20)))
py=/usr/bin/python3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# repeat FILE: writes FILE over and over to OUT until it holds `total` bytes.
repeat() {
    [ -s "$1" ] || { echo "make_kinds.sh: no $kind data found on this machine" >&2; exit 1; }
    "$py" - "$1" "$out" "$total" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
total = int(sys.argv[3])
with open(sys.argv[2], 'wb') as out:
    left = total
    while left > 0:
        out.write(data[:left])
        left -= min(left, len(data))
EOF
}

# take LIST: concatenates the files named in LIST until `distinct` bytes.
take() { xargs -r -d '\n' cat 2>/dev/null <"$1" | head -c "$distinct" || true; }

case $kind in
mips)
    [ -f /usr/mips-linux-gnu/lib/libc.so.6 ] || { echo "make_kinds.sh: apt-get install libc6-mips-cross" >&2; exit 1; }
    { echo /usr/mips-linux-gnu/lib/libc.so.6
      find /usr/mips-linux-gnu/lib -type f ! -name libc.so.6 | LC_ALL=C sort; } >"$tmp/list"
    take "$tmp/list" >"$tmp/data"
    repeat "$tmp/data"
    ;;
texture)
    find /usr/share -type f -name '*.png' -size +4k 2>/dev/null | LC_ALL=C sort >"$tmp/list"
    "$py" - "$tmp/list" "$tmp/data" "$distinct" <<'EOF'
# A PNG reader for what the machine's images use (8- and 16-bit channels,
# grey, RGB, palette, with or without alpha, not interlaced), writing each
# pixel as a 5-5-5-1 texel: red, green, blue in 5 bits, alpha >= 128 in 1.
import struct, sys, zlib
paths = open(sys.argv[1]).read().split('\n')
limit = int(sys.argv[3])
out = open(sys.argv[2], 'wb')
written = 0

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)

def texels(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        return None
    pos, idat, palette, trns = 8, [], None, None
    while pos + 8 <= len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
        elif kind == b'PLTE':
            palette = body
        elif kind == b'tRNS':
            trns = body
        elif kind == b'IDAT':
            idat.append(body)
        elif kind == b'IEND':
            break
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if channels is None or interlace or depth not in (8, 16) or (colour == 3 and (depth != 8 or not palette)):
        return None
    if width * height > 4 << 20:
        return None
    raw = zlib.decompress(b''.join(idat))
    bpp = channels * depth // 8
    stride = width * bpp
    prev = bytearray(stride)
    result = bytearray()
    for y in range(height):
        start = y * (stride + 1)
        filt, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if filt == 1: line[i] = (line[i] + a) & 255
            elif filt == 2: line[i] = (line[i] + b) & 255
            elif filt == 3: line[i] = (line[i] + ((a + b) >> 1)) & 255
            elif filt == 4: line[i] = (line[i] + paeth(a, b, c)) & 255
        prev = line
        step = depth // 8 # the high byte of a 16-bit channel
        for x in range(width):
            px = [line[x * bpp + k * step] for k in range(channels)]
            if colour == 0: r = g = b = px[0]; al = 255
            elif colour == 2: r, g, b = px; al = 255
            elif colour == 3:
                k = px[0]
                r, g, b = palette[3 * k:3 * k + 3] if 3 * k + 3 <= len(palette) else (0, 0, 0)
                al = trns[k] if trns and k < len(trns) else 255
            elif colour == 4: r = g = b = px[0]; al = px[1]
            else: r, g, b, al = px
            v = (r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | (al >> 7)
            result += bytes((v >> 8, v & 255))
    return result

for path in paths:
    if not path or written >= limit:
        continue
    try:
        t = texels(path)
    except Exception:
        t = None
    if t:
        t = t[:limit - written]
        out.write(t)
        written += len(t)
EOF
    repeat "$tmp/data"
    ;;
text)
    { find /usr/share/common-licenses -type f | LC_ALL=C sort
      find /usr/share/doc -type f \( -name copyright -o -name '*.txt' -o -name '*.md' -o -name README \) | LC_ALL=C sort; } >"$tmp/list"
    take "$tmp/list" >"$tmp/data"
    repeat "$tmp/data"
    ;;
x86)
    find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -size +16k | LC_ALL=C sort >"$tmp/list"
    take "$tmp/list" >"$tmp/data"
    repeat "$tmp/data"
    ;;
random)
    "$py" -c 'import random, sys; random.seed(12345); sys.stdout.buffer.write(random.randbytes(int(sys.argv[1])))' \
        "$distinct" >"$tmp/data"
    repeat "$tmp/data"
    ;;
mix)
    part=$(((size_mib + 4) / 5))
    for k in mips texture text x86 random; do
        "$0" "$k" "$tmp/$k" "$part"
    done
    "$py" - "$tmp" "$out" "$total" <<'EOF'
import sys
kinds = [open(f'{sys.argv[1]}/{k}', 'rb') for k in ('mips', 'texture', 'text', 'x86', 'random')]
left = int(sys.argv[3])
with open(sys.argv[2], 'wb') as out:
    while left > 0:
        for f in kinds:
            piece = f.read(min(left, 1 << 20))
            out.write(piece)
            left -= len(piece)
EOF
    ;;
*)
    echo "make_kinds.sh: unknown kind $kind (mips, texture, text, x86, random, mix)" >&2
    exit 2
    ;;
esac
