// mio0_decode reads a block's streams where they are stored and writes
// straight into the caller's buffer, whole moves far from every end and
// exact ones near them. Blocks long enough for that fast path, with the
// input ending right before an unmapped page and the output given exactly
// D bytes, also right before one: a read past the input or a write past D
// crashes, and the bytes must be the plain reference decoder's.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "block_check.hpp"
#include "block_writer.hpp"
#include "guarded_bytes.hpp"
#include "mio0/mio0.h"
#include "reference_decoder.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Random tokens past the first 4096 bytes, where whole words of 64 flags
// take the fast path: literal runs short and long (whole words of literals
// among them), pairs of every distance class, chains of pairs of one
// distance (runs of a byte or of a few, and words of the longest pairs
// only), and D the bytes produced, fewer, or more (a zero tail); the layout
// padded with any count of 0 bytes.
TestBlock random_block(std::mt19937& random)
{
    auto next = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    std::string flags;
    Bytes literals;
    std::vector<TestPair> pairs;
    std::uint32_t produced = 0;
    auto literal_run = [&](std::uint32_t run) {
        for (std::uint32_t k = 0; k < run; ++k) {
            flags += '1';
            literals.push_back(static_cast<std::uint8_t>(next(4) == 0 ? 0 : random()));
        }
        produced += run;
    };
    auto pair = [&](unsigned length, unsigned distance) {
        flags += '0';
        pairs.push_back({length, distance});
        produced += length;
    };
    const std::uint32_t target = 6000 + next(30000);
    while (produced < target) {
        switch (produced < 16 ? 0 : next(6)) {
        case 0:
            literal_run(1 + next(next(5) == 0 ? 400 : 9));
            break;
        case 1: { // a chain of one distance, often short: up to whole words of the longest pairs
            const unsigned distance = 1 + next(std::min<std::uint32_t>(produced, next(2) ? 17 : 4096));
            const bool longest = next(2) == 0;
            for (std::uint32_t k = 1 + next(longest ? 150 : 40); k > 0; --k)
                pair(longest ? 18 : 3 + next(16), distance);
            break;
        }
        case 2:
            pair(3 + next(16), 1 + next(std::min<std::uint32_t>(produced, 64)));
            break;
        default:
            pair(3 + next(16), 1 + next(std::min<std::uint32_t>(produced, 4096)));
            break;
        }
    }
    std::uint32_t d = produced;
    if (next(3) == 0)
        d -= next(std::min<std::uint32_t>(produced, 2000));
    else if (next(3) == 0)
        d += next(3000);
    TestBlock block = make_block(flags, literals, pairs, d);
    block.layout.resize(block.layout.size() + next(12));
    return block;
}

// Decodes the block at `offset` of `file` from guarded memory into exactly
// D guarded bytes, which hold a fill pattern before.
Bytes decode_guarded(const Bytes& file, std::uint64_t offset, std::uint32_t d, mio0_status& status)
{
    Guarded input(file.size());
    std::copy(file.begin(), file.end(), input.data());
    Guarded output(d);
    std::memset(output.data(), 0xA5, d);
    status = mio0_decode(input.data(), file.size(), offset, output.data(), d, nullptr);
    return {output.data(), output.data() + d};
}

TEST(DecodeInMemory, FastPathMatchesTheReferenceUpToTheEndsOfInputAndOutput)
{
    std::mt19937 random(21);
    for (int round = 0; round < 24; ++round) {
        const TestBlock block = random_block(random);
        // Each storage, the block at an even and at an odd offset, the input
        // ending where the block does.
        for (const Bytes& stored : {block.bytes(), block.swapped_bytes()}) {
            for (const std::size_t offset : {0u, 1u}) {
                const Bytes file = concat({Bytes(offset, 'x'), stored});
                const ReferenceResult ref = reference_decode(file, offset);
                ASSERT_EQ(ref.status, DecodeStatus::Ok) << "round " << round;
                mio0_status status;
                const Bytes out = decode_guarded(file, offset, ref.decompressed_size, status);
                ASSERT_EQ(status, MIO0_OK) << "round " << round;
                ASSERT_TRUE(std::equal(ref.produced.begin(), ref.produced.end(), out.begin()))
                    << "round " << round << " offset " << offset;
                EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(ref.produced.size()), out.end(),
                                        [](std::uint8_t b) { return b == 0; }))
                    << "round " << round << ": the zero tail";
                // The literals of a pair-swapped block come in pieces, which
                // long runs of literals pass over: pieces far smaller than
                // the block.
                BlockInfo info;
                ASSERT_EQ(check_block(file, offset, info), DecodeStatus::Ok);
                DecodeTuning small;
                small.input_piece = 64 + static_cast<std::size_t>(round) * 7;
                Bytes pieced(ref.decompressed_size);
                std::uint32_t produced = 0;
                ASSERT_EQ(decode_in_memory(std::span<const std::uint8_t>(file).subspan(offset), info, pieced,
                                           produced, small),
                          DecodeStatus::Ok);
                pieced.resize(produced);
                EXPECT_EQ(pieced, ref.produced) << "round " << round << " in pieces of " << small.input_piece;
            }
        }
    }
}

// Whole words of the longest pairs, each of whose moves write the most
// past its end, up to D or a few bytes short of it: the last words must
// leave the fast path in time.
TEST(DecodeInMemory, WordsOfTheLongestPairsStopAtD)
{
    Bytes prefix(4100);
    for (std::size_t k = 0; k < prefix.size(); ++k)
        prefix[k] = static_cast<std::uint8_t>(k * 37 + k / 7);
    for (const unsigned distance : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 16u, 17u, 18u, 31u, 4096u}) {
        for (const unsigned pair_count : {64u, 128u, 192u}) {
            for (const std::uint32_t short_of : {0u, 1u, 13u, 17u, 18u, 63u}) {
                const TestBlock block = make_block(std::string(prefix.size(), '1') + std::string(pair_count, '0'),
                                                   prefix, std::vector<TestPair>(pair_count, {18, distance}),
                                                   static_cast<std::uint32_t>(prefix.size()) + 18 * pair_count - short_of);
                for (const Bytes& stored : {block.bytes(), block.swapped_bytes()}) {
                    const ReferenceResult ref = reference_decode(stored, 0);
                    mio0_status status;
                    const Bytes out = decode_guarded(stored, 0, ref.decompressed_size, status);
                    ASSERT_EQ(status, MIO0_OK);
                    EXPECT_EQ(out, ref.produced) << "distance " << distance << ", " << pair_count << " pairs, "
                                                 << short_of << " short";
                }
            }
        }
    }
}

} // namespace
