#!/usr/bin/env bash
# Peak resident memory of `mio0-encode IN OUT` on large inputs, against its
# bound of 2 x the input + 64 MiB, which holds on any data. The input itself
# is held whole; random bytes give the longest layout region and every byte
# a literal, text gives many pairs. The round trip is checked on each kind.
# Heavy: 1 GiB a kind, about a minute each on two cores; the files go with
# the run.
#   bench/encode_memory.sh     (after: cmake --workflow --preset release)
#   SIZE_MIB=256 KINDS=random bench/encode_memory.sh
. "$(dirname "$0")/lib.sh"
KINDS=${KINDS:-random text}
SIZE_MIB=${SIZE_MIB:-1024}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
encode=$BUILD/mio0-encode/mio0-encode
decode=$BUILD/mio0-decode/mio0-decode

printf '%-8s %9s %10s %10s %8s %10s\n' kind 'in MiB' 'peak MiB' 'bound MiB' 'wall s' 'block MiB'
for kind in $KINDS; do
    in=$work/$kind
    "$(dirname "$0")/make_kinds.sh" "$kind" "$in" "$SIZE_MIB" >/dev/null
    start=$(date +%s%N)
    rss=$(peak_kib "$encode" -f "$in" "$work/out.mio0")
    end=$(date +%s%N)
    "$decode" "$work/out.mio0" 0 - | cmp - "$in"
    size=$(stat -c %s "$in")
    block=$(stat -c %s "$work/out.mio0")
    rm -f "$in" "$work/out.mio0"
    peak=$(awk -v r="$rss" 'BEGIN { printf "%.1f", r / 1024 }')
    bound=$(awk -v s="$size" 'BEGIN { printf "%.1f", 2 * s / 1048576 + 64 }')
    printf '%-8s %9s %10s %10s %8s %10s\n' "$kind" $((size >> 20)) "$peak" "$bound" \
        "$(awk -v n=$((end - start)) 'BEGIN { printf "%.1f", n / 1e9 }')" \
        "$(awk -v b="$block" 'BEGIN { printf "%.1f", b / 1048576 }')"
    verdict "  $kind: peak / bound" "$(ratio "$peak" "$bound")" 1.00 | sed 's/^  //'
done | tee "$work/report"
! grep -q MISSED "$work/report"
