#!/usr/bin/env bash
# byte-swap against dd conv=swab bs=1M on 64 MiB of each kind of data
# (bench/make_kinds.sh), page cache warm, whole process, runs alternated
# with the peer's, medians: to a new file and over an existing one. Then
# against cp, and the peak resident memory.
#   bench/byte_swap.sh            (after: cmake --workflow --preset release)
#   KINDS="random mix" RUNS=5 bench/byte_swap.sh
. "$(dirname "$0")/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
swap=$BUILD/byte-swap/byte-swap
kinds=${KINDS:-mips texture text x86 random mix}

# compare NAME PREP OURS PEER LIMIT: one alternated comparison.
compare() {
    local t
    read -r -a t <<<"$(alternate "$2" "$3" "$4")"
    verdict "$(printf '%-26s ours %s s, peer %s s; ratio' "$1" "${t[0]}" "${t[1]}")" "${t[2]}" "$5"
}

for kind in $kinds; do
    "$(dirname "$0")/make_kinds.sh" "$kind" "$work/in" 64
    cat "$work/in" >/dev/null
    "$swap" "$work/in" -v "$work/ours"
    dd if="$work/in" of="$work/peer" conv=swab bs=1M status=none
    cmp "$work/ours" "$work/peer"
    compare "$kind to a new file" "rm -f $work/ours $work/peer" \
        "$swap $work/in -v $work/ours" "dd if=$work/in of=$work/peer conv=swab bs=1M status=none" 1.00
    compare "$kind over a file" : \
        "$swap $work/in -v $work/ours" "dd if=$work/in of=$work/peer conv=swab bs=1M status=none" 1.00
done
compare "over a file, against cp" : "$swap $work/in -v $work/ours" "cp $work/in $work/peer" 1.50
rss=$(peak_kib "$swap" "$work/in" -v "$work/ours")
echo "peak RSS ${rss} KiB"
verdict "peak RSS - file size (KiB)" "$((rss - (64 << 10)))" 8192
