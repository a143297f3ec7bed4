#!/usr/bin/env bash
# make_blocks_image.sh FILE PLACED: 64 MiB of mixed real data
# (make_corpus.sh) with 300 blocks placed at known offsets, every other one
# in pair-swapped storage, each holding 3000 bytes of the corpus itself
# from elsewhere; PLACED gets their offsets, one a line. Needs the release
# build (BUILD, as in lib.sh).
. "$(dirname "$0")/lib.sh"
file=$1
placed=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
encode=$BUILD/mio0-encode/mio0-encode
swap=$BUILD/byte-swap/byte-swap

"$(dirname "$0")/make_corpus.sh" "$file" 64 >/dev/null
: >"$placed"
for k in $(seq 0 299); do
    offset=$((k * 223001 + 17 + k % 7))
    dd if="$file" of="$work/piece" bs=64K skip=$(((299 - k) * 211111)) count=3000 iflag=skip_bytes,count_bytes status=none
    "$encode" -f "$work/piece" "$work/block"
    if [ $((k % 2)) -eq 1 ]; then
        "$swap" "$work/block" -v "$work/block.s" && mv "$work/block.s" "$work/block"
    fi
    dd if="$work/block" of="$file" bs=1M seek="$offset" conv=notrunc status=none oflag=seek_bytes
    echo "$offset" >>"$placed"
done
