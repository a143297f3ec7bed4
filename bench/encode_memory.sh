#!/usr/bin/env bash
# Peak resident memory of `mio0-encode IN OUT` on large inputs, and of the
# put-back `mio0-encode IN IMAGE 0` of the same input into that block,
# against the bound of 2 x the input + 64 MiB, which holds on any data. The
# input itself is held whole; random bytes give the longest layout region
# and every byte a literal (and a block longer than the input), text gives
# many pairs. The round trip is checked on each kind, and the put-back must
# leave the image as it was.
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

printf '%-8s %-9s %9s %10s %10s %8s %10s\n' kind form 'in MiB' 'peak MiB' 'bound MiB' 'wall s' 'block MiB'
for kind in $KINDS; do
    in=$work/$kind
    "$(dirname "$0")/make_kinds.sh" "$kind" "$in" "$SIZE_MIB" >/dev/null
    start=$(date +%s%N)
    rss=$(peak_kib "$encode" -f "$in" "$work/out.mio0")
    end=$(date +%s%N)
    "$decode" "$work/out.mio0" 0 - | cmp - "$in"
    cp "$work/out.mio0" "$work/image.mio0"
    put_start=$(date +%s%N)
    put_rss=$(peak_kib "$encode" "$in" "$work/image.mio0" 0)
    put_end=$(date +%s%N)
    cmp "$work/image.mio0" "$work/out.mio0"
    size=$(stat -c %s "$in")
    block=$(stat -c %s "$work/out.mio0")
    rm -f "$in" "$work/out.mio0" "$work/image.mio0"
    bound=$(awk -v s="$size" 'BEGIN { printf "%.1f", 2 * s / 1048576 + 64 }')
    for form in encode put-back; do
        if [ "$form" = encode ]; then kib=$rss ns=$((end - start)); else kib=$put_rss ns=$((put_end - put_start)); fi
        peak=$(awk -v r="$kib" 'BEGIN { printf "%.1f", r / 1024 }')
        printf '%-8s %-9s %9s %10s %10s %8s %10s\n' "$kind" "$form" $((size >> 20)) "$peak" "$bound" \
            "$(awk -v n="$ns" 'BEGIN { printf "%.1f", n / 1e9 }')" \
            "$(awk -v b="$block" 'BEGIN { printf "%.1f", b / 1048576 }')"
        verdict "  $kind $form: peak / bound" "$(ratio "$peak" "$bound")" 1.00 | sed 's/^  //'
    done
done | tee "$work/report"
! grep -q MISSED "$work/report"
