#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "block_builder.hpp"
#include "encoder.hpp"
#include "encoder_inputs.hpp"
#include "mio0_format.hpp"
#include "parse_pipeline.hpp"
#include "path_settler.hpp"

namespace {

struct Parsed {
    Bytes block;
    ParseReport report;
};

// encode_block, with the report of the parse kept.
Parsed parse(const Bytes& input, const ParseTuning& tuning)
{
    ByteBuffer block;
    BlockBuilder builder(block, input);
    EXPECT_EQ(builder.start(), EncodeStatus::Ok);
    PathSettler path(builder.tokens(), tuning.settle_span);
    const ParseReport report = parse_shortest_path(input, tuning, path);
    EXPECT_EQ(builder.finish(), EncodeStatus::Ok);
    return {Bytes(block.data(), block.data() + block.size()), report};
}

Bytes one_pass_block(const Bytes& input)
{
    ParseTuning one_pass;
    one_pass.chunk_size = 0;
    const Parsed parsed = parse(input, one_pass);
    EXPECT_EQ(parsed.report.chunks, 0u);
    return parsed.block;
}

// On ordinary data a guess started 4096 positions before its chunk has
// forgotten where it started by then: no chunk is stepped twice, and the
// pipeline costs no more than one pass on this thread.
TEST(ParsePipeline, DefaultLeadRestepsNoChunkOfOrdinaryData)
{
    for (const Bytes& input : {text_like(std::size_t{1} << 20, 1), text_like(std::size_t{1} << 20, 2),
                               random_bytes(std::size_t{1} << 20, 256, 3)}) {
        ParseTuning tuning;
        tuning.chunk_size = 1 << 16;
        const Parsed parsed = parse(input, tuning);
        EXPECT_EQ(parsed.report.chunks, (input.size() + tuning.chunk_size - 1) / tuning.chunk_size);
        EXPECT_EQ(parsed.report.restepped, 0u) << "size " << input.size();
        EXPECT_EQ(parsed.block, one_pass_block(input));
    }
}

// Guesses started close to their chunk are often wrong and the chunk is
// stepped again from the true window; whether a guess is taken or not,
// the block is the one of a single pass.
TEST(ParsePipeline, MissedGuessesAreSteppedAgainToTheBlockOfOnePass)
{
    for (const Bytes& input : {mixed_repeats(400000, 7), runs(100000, 10, 3000), random_bytes(100000, 2, 11)}) {
        const Bytes expected = one_pass_block(input);
        for (const std::size_t chunk_size : {4096u, 5000u, 65536u})
            for (const std::size_t lead : {0u, 18u, 100u, 4096u}) {
                ParseTuning tuning;
                tuning.chunk_size = chunk_size;
                tuning.guess_lead = lead;
                tuning.settle_span = 1000;
                const Parsed parsed = parse(input, tuning);
                // Inputs of fewer than two chunks are parsed in one pass.
                const std::size_t chunks =
                    input.size() / chunk_size >= 2 ? (input.size() + chunk_size - 1) / chunk_size : 0;
                EXPECT_EQ(parsed.report.chunks, chunks);
                if (lead == 0 && chunks != 0) { // the true window into a chunk reaches past its start
                    EXPECT_GT(parsed.report.restepped, chunks / 2);
                }
                EXPECT_EQ(parsed.block, expected)
                    << "size " << input.size() << ", chunks of " << chunk_size << ", lead " << lead;
            }
    }
}

// A run of one byte longer than the lead keeps a guess started inside it
// on pairs out of step with the true path; the two meet where the run
// ends. The chunk is stepped again only up to there, a piece of 16384
// positions at a time, and the guess is taken for the rest. The runs here
// end in a chunk's first piece or in its second.
TEST(ParsePipeline, AMissedGuessIsSteppedAgainOnlyUntilThePathsMeet)
{
    constexpr std::size_t chunk_size = std::size_t{1} << 18;
    constexpr std::size_t piece = 16384;
    Bytes input = text_like(5 * chunk_size, 4);
    for (std::size_t start = chunk_size; start < input.size(); start += chunk_size) {
        const std::size_t past_start = start / chunk_size % 2 == 1 ? 3001 : piece + 3001;
        std::fill_n(input.begin() + static_cast<long>(start - 6000), 6000 + past_start, std::uint8_t{'='});
    }
    ParseTuning tuning;
    tuning.chunk_size = chunk_size;
    const Parsed parsed = parse(input, tuning);
    EXPECT_EQ(parsed.report.chunks, 5u);
    EXPECT_EQ(parsed.report.restepped, 4u);
    EXPECT_LE(parsed.report.restepped_positions, 6 * piece);
    EXPECT_EQ(parsed.block, one_pass_block(input));
}

// A missed guess meets the true path where the run ends, and the edge into
// the meeting position is still the guess's own, not the true one. Runs
// that end within two positions of the start of a chunk's second piece put
// the meeting on that boundary in some chunk: the edge into it must come
// from the true steps of the first piece, the guess's edges only after it.
TEST(ParsePipeline, AGuessMetAtAPieceBoundaryIsTakenOnlyPastIt)
{
    constexpr std::size_t chunk_size = std::size_t{1} << 18;
    constexpr std::size_t piece = 16384;
    constexpr long run_ends[] = {-2, -1, 0, 1, 2}; // past the second piece's start, one a chunk
    constexpr std::size_t chunks = std::size(run_ends) + 1;
    for (const std::uint8_t fill : {std::uint8_t{'='}, std::uint8_t{0}}) {
        Bytes input = text_like(chunks * chunk_size, 4);
        for (std::size_t k = 1; k < chunks; ++k) {
            const long start = static_cast<long>(k * chunk_size);
            std::fill(input.begin() + start - 6000, input.begin() + start + long{piece} + run_ends[k - 1], fill);
        }
        ParseTuning tuning;
        tuning.chunk_size = chunk_size;
        const Parsed parsed = parse(input, tuning);
        EXPECT_EQ(parsed.report.restepped, chunks - 1);
        EXPECT_LT(parsed.report.restepped_positions, 2 * piece * (chunks - 1)); // some met at the boundary
        EXPECT_EQ(parsed.block, one_pass_block(input)) << "runs of " << int{fill};
    }
}

} // namespace

namespace {

// A chunk's first position can match the bytes 4096 before it, the oldest
// its thread takes in first. Noise, with 18 bytes at each chunk start that
// repeat those 4096 before: the pair there saves 9 bits over any other way
// through them, and only a window of the full 4096 positions finds it.
TEST(ParsePipeline, FindsMatchesAtTheWholeWindowBeforeEveryChunk)
{
    constexpr std::size_t chunk_size = 8192;
    Bytes input = random_bytes(6 * chunk_size + 100, 256, 21);
    for (std::size_t start = chunk_size; start < input.size(); start += chunk_size)
        std::copy_n(input.begin() + static_cast<long>(start - mio0::max_distance), mio0::max_match,
                    input.begin() + static_cast<long>(start));
    const Bytes expected = one_pass_block(input);
    ParseTuning tuning;
    tuning.chunk_size = chunk_size;
    const Parsed parsed = parse(input, tuning);
    EXPECT_EQ(parsed.report.chunks, 7u);
    EXPECT_EQ(parsed.block, expected);
}

} // namespace

namespace {

// Chunk sizes are taken within 256 bytes and 2 MiB. Below, every chunk
// would cost its thread 4096 positions of lead-in and a cleared finder for
// fewer positions of its own (one byte a chunk made the parse 600 times
// slower); above, the four chunk buffers would grow to 8 bytes an input
// byte. The block is the same either way.
TEST(ParsePipeline, ChunkSizesOutOfRangeAreTakenAsTheNearestBound)
{
    const Bytes small = mixed_repeats(20000, 9);
    const Bytes small_block = one_pass_block(small);
    for (const std::size_t chunk_size : {1u, 2u, 17u, 18u, 255u}) {
        ParseTuning tuning;
        tuning.chunk_size = chunk_size;
        const Parsed parsed = parse(small, tuning);
        EXPECT_EQ(parsed.report.chunks, (small.size() + 255) / 256) << "chunks of " << chunk_size;
        EXPECT_EQ(parsed.block, small_block) << "chunks of " << chunk_size;
    }
    const Bytes large = text_like((std::size_t{5} << 20) + 7, 5);
    ParseTuning halves;
    halves.chunk_size = large.size() / 2;
    const Parsed parsed = parse(large, halves);
    EXPECT_EQ(parsed.report.chunks, 3u); // 2 MiB, 2 MiB and the rest
    EXPECT_EQ(parsed.block, one_pass_block(large));
}

} // namespace
