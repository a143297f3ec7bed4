#!/usr/bin/env bash
# mio0-decode against lz4 -d on 64 MiB of each kind of data
# (bench/make_kinds.sh: MIPS code, RGBA 5-5-5-1 textures, English text,
# x86-64 code, incompressible bytes, and the mix), encoded by mio0-encode,
# in normal storage (MIO0) and pair-swapped by byte-swap (IM0O); lz4
# decompresses the same data compressed by lz4 -1. Whole process, page
# cache warm, runs alternated with the peer's, medians: to /dev/null (the
# token loop), to a new file and over an existing one. Then the peak
# resident memory of decodes whose claims are large: the mix, a 512 MiB
# layout that produces 16 bytes, 36 MiB of streams with D = 1, and a bare
# header with D = 4294967295 (written to /dev/null).
#   bench/decode.sh            (after: cmake --workflow --preset release)
#   KINDS="mips mix" RUNS=5 bench/decode.sh
. "$(dirname "$0")/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
decode=$BUILD/mio0-decode/mio0-decode
encode=$BUILD/mio0-encode/mio0-encode
swap=$BUILD/byte-swap/byte-swap
kinds=${KINDS:-mips texture text x86 random mix}

# compare NAME PREP OURS PEER: one alternated comparison, with its verdict.
compare() {
    local t
    read -r -a t <<<"$(alternate "$2" "$3" "$4")"
    verdict "$(printf '%-28s ours %s s, lz4 %s s; ratio' "$1" "${t[0]}" "${t[1]}")" "${t[2]}" 1.00
}

for kind in $kinds; do
    "$(dirname "$0")/make_kinds.sh" "$kind" "$work/in" 64
    "$encode" -f "$work/in" "$work/in.mio0"
    "$swap" "$work/in.mio0" -v "$work/in.im0o"
    lz4 -1 -q -f "$work/in" "$work/in.lz4"
    for storage in mio0 im0o; do
        "$decode" "$work/in.$storage" 0 "$work/out"
        cmp "$work/in" "$work/out"
    done
    rm -f "$work/in" "$work/out"
    cat "$work/in.mio0" "$work/in.im0o" "$work/in.lz4" >/dev/null
    echo "$kind: mio0 $(stat -c %s "$work/in.mio0") bytes, lz4 -1 $(stat -c %s "$work/in.lz4") bytes"
    compare "$kind MIO0 to /dev/null" : "$decode $work/in.mio0 0 /dev/null" "lz4 -d -q -f $work/in.lz4 /dev/null"
    compare "$kind IM0O to /dev/null" : "$decode $work/in.im0o 0 /dev/null" "lz4 -d -q -f $work/in.lz4 /dev/null"
    compare "$kind MIO0 to a new file" "rm -f $work/ours $work/peer" \
        "$decode $work/in.mio0 0 $work/ours" "lz4 -d -q -f $work/in.lz4 $work/peer"
    compare "$kind MIO0 over a file" : "$decode $work/in.mio0 0 $work/ours" "lz4 -d -q -f $work/in.lz4 $work/peer"
    compare "$kind IM0O over a file" : "$decode $work/in.im0o 0 $work/ours" "lz4 -d -q -f $work/in.lz4 $work/peer"
    [ "$kind" = mix ] && mv "$work/in.mio0" "$work/mix.mio0"
    rm -f "$work"/in.* "$work/ours" "$work/peer"
done

# header D P L: the 16 header bytes in normal storage.
header() {
    printf 'MIO0'
    local v
    for v in "$@"; do
        printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((v >> 24 & 255)) $((v >> 16 & 255)) $((v >> 8 & 255)) $((v & 255)))"
    done
}
# 512 MiB layout: 16 literal flags, then zero flags up to P; no pairs.
layout=$(( (1 << 29) - 1 ))
{ header 16 $((16 + layout)) $((16 + layout)); printf '\377\377'; } >"$work/layout"
truncate -s $((16 + layout)) "$work/layout"
printf '0123456789abcdef' >>"$work/layout"
# 36 MiB of streams, D = 1: one literal flag, then pairs; the literals.
streams=$((36 << 20))
{ header 1 $((16 + streams / 2)) $((16 + streams)); printf '\200'; } >"$work/streams"
truncate -s $((16 + streams)) "$work/streams"
printf 'x' >>"$work/streams"
header 4294967295 16 16 >"$work/bare"

echo "peak resident memory of decodes from a regular file (KiB):"
[ -f "$work/mix.mio0" ] || { "$(dirname "$0")/make_kinds.sh" mix "$work/in" 64 && "$encode" "$work/in" "$work/mix.mio0" && rm "$work/in"; }
for case in "mix.mio0 $work/out" "layout $work/out" "streams $work/out" "bare /dev/null"; do
    set -- $case
    rss=$(peak_kib "$decode" "$work/$1" 0 "$2")
    verdict "peak RSS, $1" "$rss" 8192
done
layout_time=$(median_seconds "$decode" "$work/layout" 0 "$work/out")
echo "  512 MiB layout producing 16 bytes: ${layout_time} s"
