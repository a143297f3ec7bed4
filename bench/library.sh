#!/usr/bin/env bash
# The library in process against lz4 and zstd, memory to memory: builds
# bench/lib_bench (preset bench), the corpus of bench/make_corpus.sh and
# each kind of data of bench/make_kinds.sh (MIPS code, RGBA 5-5-5-1
# textures, English text, x86-64 code, incompressible bytes, the mix), runs
# it and prints, for each set, mio0's decode in both storages against
# LZ4_decompress_safe measured in the same run: throughputs and the time
# ratio, whose target is <= 1.00. The encoder runs on the corpus only.
#   bench/library.sh
#   KINDS="mips text" SIZE_MIB=16 REPS=3 bench/library.sh
# REPS (default 1) repeats each benchmark and takes the median.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/bench}
REPS=${REPS:-1}
SIZE_MIB=${SIZE_MIB:-64}
kinds=${KINDS:-mips texture text x86 random mix}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --preset bench -S "$ROOT" >/dev/null
cmake --build "$BUILD" --target lib_bench >/dev/null
bash "$ROOT/bench/make_corpus.sh" "$tmp/corpus" "$SIZE_MIB"
sets=("corpus=$tmp/corpus")
for kind in $kinds; do
    bash "$ROOT/bench/make_kinds.sh" "$kind" "$tmp/$kind" "$SIZE_MIB"
    sets+=("$kind=$tmp/$kind")
done

"$BUILD/bench/lib_bench" --benchmark_repetitions="$REPS" \
    --benchmark_report_aggregates_only="$([ "$REPS" -gt 1 ] && echo true || echo false)" \
    --benchmark_out="$tmp/result.json" --benchmark_out_format=json "${sets[@]}"

/usr/bin/python3 - "$tmp/result.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
speed, ratio, sets = {}, {}, []
for run in runs:
    if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
        continue
    job, name = run.get("run_name", run["name"]).split("/")[:2]
    speed[job, name] = run["bytes_per_second"] / 2**20
    ratio[job, name] = run["ratio"]
    if name not in sets:
        sets.append(name)
print()
print("decode, MiB/s of output (compression ratio)      time ratio mio0 / LZ4_decompress_safe (target <= 1.00)")
print(f"{'data':9} {'MIO0':>15} {'IM0O':>9} {'lz4':>15} {'zstd':>15}   {'MIO0':>6} {'IM0O':>6}")
def cell(job, name, with_ratio=True):
    if (job, name) not in speed:
        return f"{'-':>15}" if with_ratio else f"{'-':>9}"
    if not with_ratio:
        return f"{speed[job, name]:9.0f}"
    return f"{speed[job, name]:7.0f} ({ratio[job, name]:5.3f})"
for name in sets:
    times = [speed["decode_lz4", name] / speed[job, name] for job in ("decode_mio0", "decode_mio0_swapped")
             if (job, name) in speed and ("decode_lz4", name) in speed]
    verdict = ("met" if max(times) <= 1.0 else "MISSED") if times else ""
    print(f"{name:9} {cell('decode_mio0', name)} {cell('decode_mio0_swapped', name, False)} "
          f"{cell('decode_lz4', name)} {cell('decode_zstd', name)}   "
          + " ".join(f"{t:6.2f}" for t in times) + f"  {verdict}")
for (job, name), value in speed.items():
    if job == "encode_mio0" and ("encode_lz4hc", name) in speed:
        print()
        print(f"encode on {name}: mio0 (2 threads) {value:.1f} MiB/s, LZ4_compress_HC level 9 "
              f"{speed['encode_lz4hc', name]:.1f} MiB/s; time ratio {speed['encode_lz4hc', name] / value:.2f}")
PY
