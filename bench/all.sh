#!/usr/bin/env bash
# The whole-image workflow against the listing alone, on the image of
# bench/list.sh (64 MiB of mixed real data, 300 blocks in both storages):
#   mio0-decode IMAGE all DIR     every block out, and the listing
#   mio0-encode DIR IMAGE all     nothing changed: every block read back and
#                                 compared, the image not written
#   mio0-encode DIR IMAGE all     all 300 blocks changed: encoded, placed,
#                                 checked, the image replaced once (each run
#                                 starts from a copy, cp timed apart)
# Whole process, same run, page cache warm; peak resident memory of each.
#   bench/all.sh            (after: cmake --workflow --preset release)
. "$(dirname "$0")/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
decode=$BUILD/mio0-decode/mio0-decode
encode=$BUILD/mio0-encode/mio0-encode

"$(dirname "$0")/make_blocks_image.sh" "$work/image" "$work/placed"
cp "$work/image" "$work/image.orig"
"$decode" "$work/image" all "$work/dir"
blocks=$(($(wc -l <"$work/dir/blocks.tsv") - 1))
echo "image: $(($(stat -c %s "$work/image") >> 20)) MiB, $blocks blocks listed"

extract() { rm -rf "$work/out"; "$decode" "$work/image" all "$work/out"; }
list_time=$(median_seconds "$decode" "$work/image" list "$work/listing")
extract_time=$(median_seconds extract)
unchanged_time=$(median_seconds "$encode" "$work/dir" "$work/image" all)
cmp -s "$work/image" "$work/image.orig" || { echo "an unchanged put-back changed the image"; exit 1; }

# Every block file made 100 bytes shorter: each block is put back, smaller.
for f in "$work"/dir/0x*.bin; do
    head -c $(($(stat -c %s "$f") - 100)) "$f" >"$f.new" && mv "$f.new" "$f"
done
copy() { cp "$work/image.orig" "$work/image"; }
changed() { copy; "$encode" "$work/dir" "$work/image" all; }
copy_time=$(median_seconds copy)
changed_time=$(median_seconds changed)
changed
for hex in $(tail -n +2 "$work/dir/blocks.tsv" | cut -f2 | head -n 5); do
    "$decode" "$work/image" "$hex" "$work/check"
    cmp -s "$work/check" "$work/dir/$hex.bin" || { echo "block $hex was not put back"; exit 1; }
done

list_rss=$(peak_kib "$decode" "$work/image" list "$work/listing")
rm -rf "$work/out"
extract_rss=$(peak_kib "$decode" "$work/image" all "$work/out")
copy
changed_rss=$(peak_kib "$encode" "$work/dir" "$work/image" all)
unchanged_rss=$(peak_kib "$encode" "$work/dir" "$work/image" all)

echo "list:                          ${list_time} s, peak RSS ${list_rss} KiB"
echo "all, out ($blocks files):          ${extract_time} s, peak RSS ${extract_rss} KiB"
echo "all, back, nothing changed:    ${unchanged_time} s, peak RSS ${unchanged_rss} KiB"
echo "all, back, $blocks changed (+cp): ${changed_time} s, peak RSS ${changed_rss} KiB; cp of the image alone ${copy_time} s"
verdict "all out / list" "$(ratio "$extract_time" "$list_time")" 2.00
verdict "all back, nothing changed / list" "$(ratio "$unchanged_time" "$list_time")" 2.00
verdict "all back, $blocks changed, less the cp / list" \
    "$(ratio "$(awk -v a="$changed_time" -v b="$copy_time" 'BEGIN { print a - b }')" "$list_time")" 4.00
verdict "peak RSS of all out (KiB)" "$extract_rss" 16384
verdict "peak RSS of all back (KiB)" "$changed_rss" 65536
