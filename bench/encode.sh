#!/usr/bin/env bash
# mio0-encode against lz4 -9 (the target: at most half its wall time) and
# gzip -6 (for reference) on each kind of data of bench/make_kinds.sh and
# their mix, 64 MiB each. Whole process, same run, page cache warm; the
# commands take turns, and each figure is the median of RUNS runs. Peak
# resident memory against its bound, 2 x input + 64 MiB. The round trip is
# checked on every kind.
#   bench/encode.sh            (after: cmake --workflow --preset release)
#   RUNS=5 KINDS="text mix" bench/encode.sh
. "$(dirname "$0")/lib.sh"
RUNS=${RUNS:-3}
KINDS=${KINDS:-mips texture text x86 random mix}
SIZE_MIB=${SIZE_MIB:-64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
encode=$BUILD/mio0-encode/mio0-encode
decode=$BUILD/mio0-decode/mio0-decode

# wall_ns CMD...: one run's wall time in nanoseconds.
wall_ns() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $((end - start))
}

median() { sort -n | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] / 1e9 }'; }

for kind in $KINDS; do
    "$(dirname "$0")/make_kinds.sh" "$kind" "$work/$kind" "$SIZE_MIB" >/dev/null
done
printf '%-8s %9s %9s %9s %12s %12s %10s %10s  %s\n' kind mio0 'lz4 -9' 'gzip -6' 'mio0/lz4' 'mio0/gzip' 'peak MiB' 'bound MiB' 'mio0 / lz4 / gzip bytes'
missed=0
for kind in $KINDS; do
    in=$work/$kind
    cat "$in" >/dev/null
    "$encode" -f "$in" "$work/out.mio0"
    "$decode" "$work/out.mio0" 0 "$work/back"
    cmp "$in" "$work/back"
    rm -f "$work/back"
    lz4 -9 -q -f "$in" "$work/out.lz4"
    gzip -6 -c "$in" >"$work/out.gz"
    sizes="$(stat -c %s "$work/out.mio0") / $(stat -c %s "$work/out.lz4") / $(stat -c %s "$work/out.gz")"
    ours=() lz4s=() gzips=()
    for _ in $(seq "$RUNS"); do
        ours+=("$(wall_ns "$encode" -f "$in" "$work/out.mio0")")
        lz4s+=("$(wall_ns lz4 -9 -q -f "$in" "$work/out.lz4")")
        gzips+=("$(wall_ns sh -c 'gzip -6 -c "$1" >"$2"' gzip "$in" "$work/out.gz")")
    done
    t_ours=$(printf '%s\n' "${ours[@]}" | median)
    t_lz4=$(printf '%s\n' "${lz4s[@]}" | median)
    t_gzip=$(printf '%s\n' "${gzips[@]}" | median)
    rss=$(peak_kib "$encode" -f "$in" "$work/out.mio0")
    size=$(stat -c %s "$in")
    peak=$(awk -v r="$rss" 'BEGIN { printf "%.1f", r / 1024 }')
    bound=$(awk -v s="$size" 'BEGIN { printf "%.1f", 2 * s / 1048576 + 64 }')
    time_ratio=$(ratio "$t_ours" "$t_lz4")
    printf '%-8s %8ss %8ss %8ss %12s %12s %10s %10s  %s\n' "$kind" "$t_ours" "$t_lz4" "$t_gzip" "$time_ratio" \
        "$(ratio "$t_ours" "$t_gzip")" "$peak" "$bound" "$sizes"
    verdict "  $kind: time / lz4 -9" "$time_ratio" 0.50 | sed 's/^  //'
    verdict "  $kind: peak / bound" "$(ratio "$peak" "$bound")" 1.00 | sed 's/^  //'
    rm -f "$work/out.mio0" "$work/out.lz4" "$work/out.gz"
done | tee "$work/report"
if grep -q MISSED "$work/report"; then
    missed=1
fi
exit $missed
