// The library in process, memory to memory, against its peers on the same
// data in the same run: decode of one block of the corpus against
// LZ4_decompress_safe and ZSTD_decompress (level 3), and the encoder (two
// threads) against LZ4_compress_HC at level 9. Throughput is that of the
// uncompressed bytes.
//
// The corpus is the file named by MIO0_BENCH_CORPUS (bench/make_corpus.sh
// makes one); without it, 64 MiB of generated text, repeats and noise.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <lz4.h>
#include <lz4hc.h>
#include <zstd.h>

#include "encoder_inputs.hpp"
#include "mio0/mio0.hpp"

namespace {

constexpr unsigned encode_threads = 2;
constexpr int lz4hc_level = 9;
constexpr int zstd_level = 3;

Bytes load_corpus()
{
    if (const char* path = std::getenv("MIO0_BENCH_CORPUS")) {
        std::ifstream in(path, std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail())
            throw std::runtime_error("cannot read MIO0_BENCH_CORPUS");
        return bytes;
    }
    constexpr std::size_t size = std::size_t{64} << 20;
    Bytes bytes = text_like(size / 2, 1);
    const Bytes rest = mixed_repeats(size - bytes.size(), 2);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    bytes.resize(size);
    return bytes;
}

// The corpus and its compressed forms, made once for every benchmark.
struct Corpus {
    Bytes raw;
    Bytes mio0;
    Bytes lz4;
    Bytes zstd;

    Corpus() : raw(load_corpus())
    {
        mio0.resize(mio0::encode_bound(raw.size()));
        std::size_t written = 0;
        if (mio0::encode(raw, mio0, written, encode_threads) != mio0::Status::Ok)
            throw std::runtime_error("mio0::encode failed");
        mio0.resize(written);

        lz4.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
        const int lz4_size = LZ4_compress_HC(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(lz4.data()),
                                             static_cast<int>(raw.size()), static_cast<int>(lz4.size()), lz4hc_level);
        if (lz4_size <= 0)
            throw std::runtime_error("LZ4_compress_HC failed");
        lz4.resize(static_cast<std::size_t>(lz4_size));

        zstd.resize(ZSTD_compressBound(raw.size()));
        const std::size_t zstd_size = ZSTD_compress(zstd.data(), zstd.size(), raw.data(), raw.size(), zstd_level);
        if (ZSTD_isError(zstd_size))
            throw std::runtime_error("ZSTD_compress failed");
        zstd.resize(zstd_size);
    }
};

const Corpus& corpus()
{
    static const Corpus held;
    return held;
}

void report(benchmark::State& state, std::size_t compressed)
{
    const Corpus& c = corpus();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(c.raw.size()));
    state.counters["ratio"] = static_cast<double>(c.raw.size()) / static_cast<double>(compressed);
}

void decode_mio0(benchmark::State& state)
{
    const Corpus& c = corpus();
    Bytes out(c.raw.size());
    for (auto _ : state) {
        if (mio0::decode(c.mio0, 0, out) != mio0::Status::Ok)
            state.SkipWithError("mio0::decode failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (out != c.raw)
        state.SkipWithError("mio0::decode gave other bytes");
    report(state, c.mio0.size());
}

void decode_lz4(benchmark::State& state)
{
    const Corpus& c = corpus();
    Bytes out(c.raw.size());
    for (auto _ : state) {
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(c.lz4.data()), reinterpret_cast<char*>(out.data()),
                                          static_cast<int>(c.lz4.size()), static_cast<int>(out.size()));
        if (n != static_cast<int>(c.raw.size()))
            state.SkipWithError("LZ4_decompress_safe failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (out != c.raw)
        state.SkipWithError("LZ4_decompress_safe gave other bytes");
    report(state, c.lz4.size());
}

void decode_zstd(benchmark::State& state)
{
    const Corpus& c = corpus();
    Bytes out(c.raw.size());
    for (auto _ : state) {
        if (ZSTD_decompress(out.data(), out.size(), c.zstd.data(), c.zstd.size()) != c.raw.size())
            state.SkipWithError("ZSTD_decompress failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (out != c.raw)
        state.SkipWithError("ZSTD_decompress gave other bytes");
    report(state, c.zstd.size());
}

void encode_mio0(benchmark::State& state)
{
    const Corpus& c = corpus();
    Bytes out(mio0::encode_bound(c.raw.size()));
    std::size_t written = 0;
    for (auto _ : state) {
        if (mio0::encode(c.raw, out, written, encode_threads) != mio0::Status::Ok)
            state.SkipWithError("mio0::encode failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state, written);
}

void encode_lz4hc(benchmark::State& state)
{
    const Corpus& c = corpus();
    Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(c.raw.size()))));
    int written = 0;
    for (auto _ : state) {
        written = LZ4_compress_HC(reinterpret_cast<const char*>(c.raw.data()), reinterpret_cast<char*>(out.data()),
                                  static_cast<int>(c.raw.size()), static_cast<int>(out.size()), lz4hc_level);
        if (written <= 0)
            state.SkipWithError("LZ4_compress_HC failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state, static_cast<std::size_t>(written > 0 ? written : 1));
}

} // namespace

BENCHMARK(decode_mio0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decode_lz4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decode_zstd)->Unit(benchmark::kMillisecond)->UseRealTime();
// Encoding 64 MiB takes seconds: one pass is a measurement.
BENCHMARK(encode_mio0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(encode_lz4hc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
