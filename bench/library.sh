#!/usr/bin/env bash
# The library in process against lz4 and zstd on the corpus, memory to
# memory: builds the corpus and bench/lib_bench (preset bench), runs it and
# prints mio0's throughput as a ratio of each peer's, measured in the same
# run. REPS (default 1) repeats each benchmark and takes the median.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/bench}
REPS=${REPS:-1}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --preset bench -S "$ROOT" >/dev/null
cmake --build "$BUILD" --target lib_bench >/dev/null
bash "$ROOT/bench/make_corpus.sh" "$tmp/corpus" 64

MIO0_BENCH_CORPUS="$tmp/corpus" "$BUILD/bench/lib_bench" --benchmark_repetitions="$REPS" \
    --benchmark_report_aggregates_only="$([ "$REPS" -gt 1 ] && echo true || echo false)" \
    --benchmark_out="$tmp/result.json" --benchmark_out_format=json

/usr/bin/python3 - "$tmp/result.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
speed, ratio = {}, {}
for run in runs:
    if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
        continue
    name = run.get("run_name", run["name"]).split("/")[0]
    speed[name] = run["bytes_per_second"]
    ratio[name] = run["ratio"]
print()
for name in speed:
    print(f"{name:14} {speed[name] / 2**20:9.1f} MiB/s  compression ratio {ratio[name]:.3f}")
print()
print("mio0 decode / lz4 decode (LZ4_decompress_safe): %.2f" % (speed["decode_mio0"] / speed["decode_lz4"]))
print("mio0 decode / zstd decode (ZSTD_decompress, level 3): %.2f" % (speed["decode_mio0"] / speed["decode_zstd"]))
print("mio0 encode, 2 threads / lz4 HC level 9: %.2f" % (speed["encode_mio0"] / speed["encode_lz4hc"]))
PY
