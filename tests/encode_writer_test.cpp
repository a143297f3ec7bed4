// The block written through a callback (mio0::encode with a writer,
// mio0_encode_writer): the same bytes as the block built in memory, in
// pieces of 256 KiB, and a writer's failure or exception ends the work at
// that piece.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "encoder.hpp"
#include "encoder_inputs.hpp"
#include "mio0/mio0.hpp"

namespace {

constexpr std::size_t piece_size = std::size_t{256} << 10;

// Collects the pieces it is given; refuses, or throws at, piece `fail_at`.
struct Pieces {
    std::vector<std::size_t> sizes;
    Bytes bytes;
    std::size_t fail_at = SIZE_MAX;
    bool throws = false;

    bool operator()(std::span<const std::uint8_t> piece)
    {
        sizes.push_back(piece.size());
        if (sizes.size() - 1 == fail_at) {
            if (throws)
                throw std::runtime_error("writer stopped");
            return false;
        }
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
    }
};

struct EngineSink final : mio0::OutputTarget {
    Pieces pieces;
    bool take(const std::uint8_t* bytes, std::size_t length) override { return pieces({bytes, length}); }
};

Bytes in_memory(const Bytes& input)
{
    Bytes block(mio0::encode_bound(input.size()));
    std::size_t written = 0;
    EXPECT_EQ(mio0::encode(input, block, written), mio0::Status::Ok);
    block.resize(written);
    return block;
}

// Every piece but the last is exactly 256 KiB; none is empty.
void expect_whole_pieces(const std::vector<std::size_t>& sizes)
{
    ASSERT_FALSE(sizes.empty());
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], piece_size) << "piece " << i;
    EXPECT_GT(sizes.back(), 0u);
    EXPECT_LE(sizes.back(), piece_size);
}

// Bytes in which no 3 bytes in a row recur within 32 KiB, so a block of
// them is all literals and its length is known: each pair of bytes is a
// count k, its low 7 bits with bit 7 clear and the next 7 with bit 7 set.
// Three bytes from an even position give k, from an odd one k + 1, and the
// two never look alike.
Bytes without_matches(std::size_t n)
{
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(i % 2 == 0 ? (i / 2) & 0x7F : 0x80 | ((i / 2) >> 7 & 0x7F));
    return out;
}

struct Case {
    const char* name;
    Bytes input;
};

TEST(EncodeWriter, WritesTheBlockOfEncodeInMemory)
{
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {'x'}},
        // 31 to 33 literals: the last flag word partly used, full, and one
        // flag into the next.
        {"31 literals", random_bytes(31, 256, 1)},
        {"32 literals", random_bytes(32, 256, 1)},
        {"33 literals", random_bytes(33, 256, 1)},
        {"a run", Bytes(100001, 0)},
        {"text", text_like(700000, 2)},
        // One literal run over several whole pieces.
        {"random", random_bytes((std::size_t{1} << 20) + 777, 256, 3)},
        // Parsed by the pipeline of threads with two threads.
        {"repeats, 3 MiB", mixed_repeats(std::size_t{3} << 20, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes expected = in_memory(c.input);
        for (const unsigned threads : {1u, 2u}) {
            Pieces pieces;
            std::uint64_t written = 99;
            EXPECT_EQ(mio0::encode(c.input, pieces, written, threads), mio0::Status::Ok);
            EXPECT_EQ(written, expected.size());
            EXPECT_TRUE(pieces.bytes == expected) << threads << " threads";
            expect_whole_pieces(pieces.sizes);
        }
        // Small chunks put every input of more than two through the pipeline.
        ParseTuning small_chunks;
        small_chunks.chunk_size = 65536;
        EngineSink sink;
        std::uint64_t written = 0;
        EXPECT_EQ(encode_block_to(c.input, sink, written, small_chunks), EncodeStatus::Ok);
        EXPECT_EQ(written, expected.size());
        EXPECT_TRUE(sink.pieces.bytes == expected) << "small chunks";
    }
}

TEST(EncodeWriter, ThePiecesEndWithTheBlock)
{
    // All literals: 16 bytes of header, 4 layout bytes for every 32
    // literals or fewer, then the literals. 233000 bytes make a block of
    // exactly one piece.
    const struct {
        std::size_t input;
        std::vector<std::size_t> pieces;
    } cases[] = {
        {232999, {piece_size - 1}},
        {233000, {piece_size}},
        {233001, {piece_size, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Bytes input = without_matches(c.input);
        const Bytes expected = in_memory(input);
        ASSERT_EQ(expected.size(), 16 + (c.input + 31) / 32 * 4 + c.input) << "the input has matches";
        Pieces pieces;
        std::uint64_t written = 0;
        EXPECT_EQ(mio0::encode(input, pieces, written), mio0::Status::Ok);
        EXPECT_EQ(pieces.sizes, c.pieces);
        EXPECT_TRUE(pieces.bytes == expected);
    }
}

TEST(EncodeWriter, AWriterThatFailsEndsTheWorkAtThatPiece)
{
    // Five pieces: the layout region of a MiB of literals and the literals.
    const Bytes input = random_bytes(std::size_t{1} << 20, 256, 5);
    const Bytes expected = in_memory(input);
    ASSERT_EQ((expected.size() + piece_size - 1) / piece_size, 5u);
    for (std::size_t fail_at = 0; fail_at < 5; ++fail_at) {
        SCOPED_TRACE(fail_at);
        Pieces refusing;
        refusing.fail_at = fail_at;
        std::uint64_t written = 99;
        EXPECT_EQ(mio0::encode(input, refusing, written, 2), mio0::Status::WriteFailed);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(refusing.sizes.size(), fail_at + 1); // nothing after the refusal
        EXPECT_TRUE(std::equal(refusing.bytes.begin(), refusing.bytes.end(), expected.begin()));

        Pieces throwing;
        throwing.fail_at = fail_at;
        throwing.throws = true;
        EXPECT_THROW((void)mio0::encode(input, throwing, written, 2), std::runtime_error);
        EXPECT_EQ(throwing.sizes.size(), fail_at + 1);
    }
}

} // namespace
