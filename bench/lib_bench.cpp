// The library in process, memory to memory, against its peers on the same
// data in the same run. On each data set: decode of one block, in normal
// storage and pair-swapped, against LZ4_decompress_safe (of
// LZ4_compress_HC at level 9) and ZSTD_decompress (level 3). On the first
// set only: the encoder (two threads) against LZ4_compress_HC at level 9.
// Throughput is that of the uncompressed bytes.
//
//   lib_bench [benchmark flags] NAME=FILE...
//
// Each NAME=FILE is one data set (bench/library.sh passes the corpus of
// bench/make_corpus.sh and the kinds of bench/make_kinds.sh); without one,
// 64 MiB of generated text, repeats and noise. A set is read and compressed
// when its first benchmark runs, and dropped when the next set's runs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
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

struct DataSet {
    std::string name;
    std::string path; // empty: generated
};

Bytes load(const DataSet& set)
{
    if (!set.path.empty()) {
        std::ifstream in(set.path, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot open " + set.path);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.eof() && in.fail())
            throw std::runtime_error("cannot read " + set.path);
        return bytes;
    }
    constexpr std::size_t size = std::size_t{64} << 20;
    Bytes bytes = text_like(size / 2, 1);
    const Bytes rest = mixed_repeats(size - bytes.size(), 2);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    bytes.resize(size);
    return bytes;
}

// One data set and its compressed forms.
struct Prepared {
    Bytes raw;
    Bytes mio0;
    Bytes mio0_swapped; // the block passed whole through a pair swap: IM0O
    Bytes lz4;
    Bytes zstd;

    explicit Prepared(const DataSet& set) : raw(load(set))
    {
        mio0.resize(mio0::encode_bound(raw.size()));
        std::size_t written = 0;
        if (mio0::encode(raw, mio0, written, encode_threads) != mio0::Status::Ok)
            throw std::runtime_error("mio0::encode failed");
        mio0.resize(written);
        mio0_swapped = mio0;
        mio0::swap_pairs(mio0_swapped);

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

// The set in use: benchmarks run in the order they were registered, set by
// set, so one set is held at a time.
const Prepared& prepared(const DataSet& set)
{
    static std::string held_name;
    static std::unique_ptr<Prepared> held;
    if (!held || held_name != set.name) {
        held.reset();
        held = std::make_unique<Prepared>(set);
        held_name = set.name;
    }
    return *held;
}

void report(benchmark::State& state, const Prepared& p, std::size_t compressed)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(p.raw.size()));
    state.counters["ratio"] = static_cast<double>(p.raw.size()) / static_cast<double>(compressed);
}

void decode_mio0(benchmark::State& state, const DataSet& set, bool swapped)
{
    const Prepared& p = prepared(set);
    const Bytes& block = swapped ? p.mio0_swapped : p.mio0;
    Bytes out(p.raw.size());
    for (auto _ : state) {
        if (mio0::decode(block, 0, out) != mio0::Status::Ok)
            state.SkipWithError("mio0::decode failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (out != p.raw)
        state.SkipWithError("mio0::decode gave other bytes");
    report(state, p, block.size());
}

void decode_lz4(benchmark::State& state, const DataSet& set)
{
    const Prepared& p = prepared(set);
    Bytes out(p.raw.size());
    for (auto _ : state) {
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(p.lz4.data()), reinterpret_cast<char*>(out.data()),
                                          static_cast<int>(p.lz4.size()), static_cast<int>(out.size()));
        if (n != static_cast<int>(p.raw.size()))
            state.SkipWithError("LZ4_decompress_safe failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (out != p.raw)
        state.SkipWithError("LZ4_decompress_safe gave other bytes");
    report(state, p, p.lz4.size());
}

void decode_zstd(benchmark::State& state, const DataSet& set)
{
    const Prepared& p = prepared(set);
    Bytes out(p.raw.size());
    for (auto _ : state) {
        if (ZSTD_decompress(out.data(), out.size(), p.zstd.data(), p.zstd.size()) != p.raw.size())
            state.SkipWithError("ZSTD_decompress failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (out != p.raw)
        state.SkipWithError("ZSTD_decompress gave other bytes");
    report(state, p, p.zstd.size());
}

void encode_mio0(benchmark::State& state, const DataSet& set)
{
    const Prepared& p = prepared(set);
    Bytes out(mio0::encode_bound(p.raw.size()));
    std::size_t written = 0;
    for (auto _ : state) {
        if (mio0::encode(p.raw, out, written, encode_threads) != mio0::Status::Ok)
            state.SkipWithError("mio0::encode failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state, p, written);
}

void encode_lz4hc(benchmark::State& state, const DataSet& set)
{
    const Prepared& p = prepared(set);
    Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(p.raw.size()))));
    int written = 0;
    for (auto _ : state) {
        written = LZ4_compress_HC(reinterpret_cast<const char*>(p.raw.data()), reinterpret_cast<char*>(out.data()),
                                  static_cast<int>(p.raw.size()), static_cast<int>(out.size()), lz4hc_level);
        if (written <= 0)
            state.SkipWithError("LZ4_compress_HC failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state, p, static_cast<std::size_t>(written > 0 ? written : 1));
}

void register_set(const DataSet& set, bool with_encode)
{
    const std::string of = "/" + set.name;
    benchmark::RegisterBenchmark(("decode_mio0" + of).c_str(), decode_mio0, set, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("decode_mio0_swapped" + of).c_str(), decode_mio0, set, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("decode_lz4" + of).c_str(), decode_lz4, set)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("decode_zstd" + of).c_str(), decode_zstd, set)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (!with_encode)
        return;
    // Encoding 64 MiB takes seconds: one pass is a measurement.
    benchmark::RegisterBenchmark(("encode_mio0" + of).c_str(), encode_mio0, set)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark(("encode_lz4hc" + of).c_str(), encode_lz4hc, set)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::vector<DataSet> sets;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        const std::size_t equals = arg.find('=');
        if (equals == 0 || equals == std::string::npos || equals + 1 == arg.size()) {
            std::fprintf(stderr, "lib_bench: expected NAME=FILE, got %s\n", argv[k]);
            return 2;
        }
        sets.push_back({arg.substr(0, equals), arg.substr(equals + 1)});
    }
    if (sets.empty())
        sets.push_back({"generated", ""});
    for (std::size_t k = 0; k < sets.size(); ++k)
        register_set(sets[k], k == 0);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
