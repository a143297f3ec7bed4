"""mio0.decompress of a block against the library's own in-process decode
(the decode_time program), lz4.block.decompress and zstandard on the same
data, in one run: rounds alternate between them, each round takes the
median of RUNS calls, and the figures are the medians over the rounds.

    python_decode.py CORPUS BLOCK DECODE_TIME [RUNS] [ROUNDS]
"""

import statistics
import subprocess
import sys
import time

import lz4.block
import mio0
import zstandard


def median_seconds(call, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    corpus_path, block_path, decode_time = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 7
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    corpus = open(corpus_path, "rb").read()
    block = open(block_path, "rb").read()
    lz4_data = lz4.block.compress(corpus, store_size=False)
    zstd_data = zstandard.ZstdCompressor().compress(corpus)
    zstd = zstandard.ZstdDecompressor()
    assert mio0.decompress(block) == corpus
    assert lz4.block.decompress(lz4_data, uncompressed_size=len(corpus)) == corpus
    assert zstd.decompress(zstd_data) == corpus

    def library():
        out = subprocess.run([decode_time, block_path, str(runs)], check=True, capture_output=True, text=True)
        return float(out.stdout.split()[1])

    figures = {"library": [], "mio0": [], "lz4": [], "zstd": []}
    for _ in range(rounds):
        figures["library"].append(library())
        figures["mio0"].append(median_seconds(lambda: mio0.decompress(block), runs))
        figures["lz4"].append(median_seconds(lambda: lz4.block.decompress(lz4_data, uncompressed_size=len(corpus)), runs))
        figures["zstd"].append(median_seconds(lambda: zstd.decompress(zstd_data), runs))
    t = {name: statistics.median(values) for name, values in figures.items()}

    mib = len(corpus) / (1 << 20)
    print(f"decode {mib:.0f} MiB in Python ({rounds} rounds of {runs} runs, medians):")
    print(f"  mio0.decompress            {t['mio0']:.4f} s  (block {len(block)} bytes)")
    print(f"  library in process (C++)   {t['library']:.4f} s")
    print(f"  lz4.block.decompress       {t['lz4']:.4f} s  (lz4 block {len(lz4_data)} bytes)")
    print(f"  zstandard decompress       {t['zstd']:.4f} s  (zstd frame {len(zstd_data)} bytes)")
    ratio = t["mio0"] / t["library"]
    verdict = "met" if ratio <= 1.1 else "MISSED"
    print(f"  mio0.decompress / library: {ratio:.3f} (target <= 1.10): {verdict}")
    print(f"  mio0.decompress / lz4.block.decompress: {t['mio0'] / t['lz4']:.2f}")
    print(f"  mio0.decompress / zstandard: {t['mio0'] / t['zstd']:.2f}")


if __name__ == "__main__":
    main()
