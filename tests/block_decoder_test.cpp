/*
 * Tests the block decoder against the reference decoder and the block checker. Each malformed
 * header or body must get the same status from check_block, decode_at and reference_decode. Every
 * truncation of a valid block is refused in both storages. A pair-swapped block must decode to the
 * normal block's output wherever it lies in a wholly swapped file. Four hundred random blocks must
 * decode exactly as the reference does, with the default and with a small tuning. TestBlock and
 * make_block build the blocks, and header builds bare 16-byte headers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "block_check.hpp"
#include "block_writer.hpp"
#include "byte_pairs.hpp"
#include "decode_helper.hpp"
#include "reference_decoder.hpp"
#include "test_files.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A normal-storage header with fields D, P and L and nothing after it, so any layout the sizes
// promise is missing.
Bytes header(std::uint32_t d, std::uint32_t p, std::uint32_t l)
{
    Bytes h(16);
    mio0::write_header(h.data(), {false, d, p, l});
    return h;
}


TEST(CheckBlock, NamesTheCauseOfEachRefusal)
{
    // A valid block with only the first magic byte lowered, so the magic is the sole fault.
    Bytes lower = make_block("1", bytes_of("a"), {}, 1).bytes();
    lower[0] = 'm';
    // The sizes pass the header checks, but the 20-byte file holds almost nothing they promise:
    // the refusal must be Truncated, decided from the file's length rather than the claim.
    Bytes claim = header(100, 16, 0xFFFFFFF0);
    claim.resize(20);
    // P = L = 16: no layout, pairs or literals; its first 15 bytes make a header cut short.
    const Bytes bare = header(0, 16, 16);
    TestBlock ones; // layout bits claiming more literal bytes than the file holds
    ones.layout.assign(4, 0xFF);
    // D of 32 matches the 32 flags, so only the missing literals can refuse it.
    ones.decompressed_size = 32;
    struct Case {
        const char* name;
        Bytes file;
        DecodeStatus status;
    };
    // In the 2^29 case, 8 x (P - 16) wraps 32 bits. The last case shows that a huge D alone, with
    // no flags to decode, is no refusal.
    const Case cases[] = {
        {"empty", {}, DecodeStatus::HeaderCutShort},
        {"15 bytes", Bytes(bare.begin(), bare.begin() + 15), DecodeStatus::HeaderCutShort},
        {"lower-case magic", lower, DecodeStatus::BadMagic},
        {"P below 16", header(5, 15, 20), DecodeStatus::SizesWrap},
        {"L below P", header(5, 20, 18), DecodeStatus::SizesWrap},
        {"layout of 2^29 bytes", header(5, 16 + (1u << 29), 16 + (1u << 29)), DecodeStatus::SizesWrap},
        {"pairs cut short", header(7, 16, 20), DecodeStatus::Truncated},
        {"huge claim in a tiny file", claim, DecodeStatus::Truncated},
        {"literals cut short", ones.bytes(), DecodeStatus::Truncated},
        {"reference before the start", make_block("10", bytes_of("a"), {{3, 2}}, 4).bytes(),
         DecodeStatus::BadReference},
        {"bare header, huge D", header(0xFFFFFFFF, 16, 16), DecodeStatus::Ok},
    };
    // All three readers must name the same cause, not merely all refuse.
    for (const Case& c : cases) {
        BlockInfo info;
        EXPECT_EQ(check_block(c.file, 0, info), c.status) << c.name;
        EXPECT_EQ(decode_at(c.file, 0).status, c.status) << c.name;
        EXPECT_EQ(reference_decode(c.file, 0).status, c.status) << c.name;
    }
}

TEST(CheckBlock, EveryTruncationOfAValidBlockIsRefusedInBothStorages)
{
    const TestBlock block = make_block("1101", bytes_of("abc"), {{4, 2}}, 7);
    for (const Bytes& full : {block.bytes(), block.swapped_bytes()}) {
        ASSERT_EQ(decode_at(full, 0).status, DecodeStatus::Ok);
        for (std::size_t length = 0; length < full.size(); ++length) {
            const Bytes cut(full.begin(), full.begin() + static_cast<long>(length));
            // Below 16 bytes the header itself is incomplete; from 16 bytes up to one byte short,
            // the header parses and some later part is missing.
            EXPECT_EQ(decode_at(cut, 0).status, length < 16 ? DecodeStatus::HeaderCutShort : DecodeStatus::Truncated)
                << "length " << length;
        }
    }
}

TEST(CheckBlock, ReportsStorageSizesAndExtent)
{
    TestBlock block = make_block("110", bytes_of("AB"), {{3, 2}}, 5);
    block.odd_pair_byte = true; // L - P odd: the last byte belongs to no pair
    // The block starts at 5. Offset 4 reads "!MIO" as magic, and an offset past the end cannot
    // hold a header.
    const Bytes file = concat({bytes_of("junk!"), block.bytes(), bytes_of("z")});
    BlockInfo info;
    ASSERT_EQ(check_block(file, 5, info), DecodeStatus::Ok);
    EXPECT_FALSE(info.header.swapped);
    EXPECT_EQ(info.header.decompressed_size, 5u);
    EXPECT_EQ(info.header.pair_count(), 1u);
    EXPECT_EQ(info.literal_count, 2u);
    // The trailing "z" is not counted: the extent ends at the block's last byte.
    EXPECT_EQ(info.stored_length(), block.bytes().size());
    EXPECT_EQ(check_block(file, 4, info), DecodeStatus::BadMagic);
    EXPECT_EQ(check_block(file, file.size() + 100, info), DecodeStatus::HeaderCutShort);
}

// Pair-swapped blocks are read as the pairs of the file they lie in. The
// faults these guard against: a literal lost or taken from the byte after
// the block when N is odd, literals out of order when L is odd, and a block
// at the end of a file whose last byte has no partner.
TEST(DecodeBlock, PairSwappedBlocksReadAsTheFilesPairs)
{
    TestBlock odd_l = make_block("1101", bytes_of("abc"), {{4, 2}}, 7);
    odd_l.odd_pair_byte = true;
    // The zero layout byte adds flags that are never reached and keeps P even.
    TestBlock even = make_block("1100", bytes_of("ab"), {{3, 2}, {18, 1}}, 23);
    even.layout.push_back(0);
    const TestBlock blocks[] = {
        make_block("1", bytes_of("a"), {}, 1),     // odd P and L, odd N
        make_block("111", bytes_of("abc"), {}, 3), // odd N
        odd_l,                                     // even P, odd L, odd length
        even,                                      // all even
    };
    for (const TestBlock& block : blocks) {
        const Bytes normal = block.bytes();
        const Bytes expected = reference_decode(normal, 0).produced;
        ASSERT_EQ(decode_at(normal, 0).produced, expected);
        struct Image {
            const char* name;
            Bytes file;
            std::uint64_t offset;
        };
        // swapped_whole swaps the whole file, so the block lands pair-swapped at an even offset.
        // The one-byte tail and end-of-file cases give the file an odd length, leaving a last byte
        // with no partner.
        const Image images[] = {
            {"followed by bytes", swapped_whole(concat({normal, bytes_of("ZZZZ")})), 0},
            {"followed by one byte", swapped_whole(concat({normal, bytes_of("Z")})), 0},
            {"at an even offset", swapped_whole(concat({bytes_of("0123456789"), normal, bytes_of("ZZZ")})), 10},
            {"at the end of the file", swapped_whole(concat({bytes_of("01234567"), normal})), 8},
            {"swapped as a file of its own", block.swapped_bytes(), 0},
        };
        for (const Image& image : images) {
            const Decoded d = decode_at(image.file, image.offset);
            ASSERT_EQ(d.status, DecodeStatus::Ok) << image.name;
            EXPECT_TRUE(d.info.header.swapped) << image.name;
            EXPECT_EQ(d.produced, expected) << image.name << " " << normal.size();
            // A block takes the same count of bytes in either storage.
            EXPECT_EQ(d.info.stored_length(), normal.size()) << image.name;
        }
    }
}

// The fast decoder against the reference on random blocks and on random
// bytes with block headers, in both storages, streams read in small pieces.
TEST(DecodeBlock, AgreesWithTheReferenceInSmallPieces)
{
    // A fixed seed makes a failing round number reproducible.
    std::mt19937 random(2024);
    int decoded = 0;
    for (int round = 0; round < 400; ++round) {
        // A quarter of the noise bytes are fully random and the rest are 0 to 2, so short runs
        // repeat and references find matches.
        auto noise = [&](std::size_t n) {
            Bytes out(n);
            for (auto& b : out)
                b = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : random() % 3);
            return out;
        };
        TestBlock block;
        block.decompressed_size = static_cast<std::uint32_t>(random() % 2000);
        block.layout = noise(random() % 40);
        for (auto& b : block.layout) // mostly literals first, so that pairs have bytes to reach
            b = static_cast<std::uint8_t>(random() % 3 ? b | 0xF7 : b);
        // The first eight flags are literals, so early pairs have output to refer back to.
        if (!block.layout.empty())
            block.layout[0] = 0xFF;
        block.pairs.resize(random() % 40);
        for (auto& w : block.pairs)
            w = static_cast<std::uint16_t>(random() % 8 == 0 ? random() : (random() & 0xF000) | random() % 8);
        std::size_t ones = 0;
        for (const auto b : block.layout)
            ones += static_cast<std::size_t>(std::popcount(b));
        // Zero to two spare literals beyond the count the flags need, so some blocks hold unused
        // bytes.
        block.literals = noise(ones + random() % 3);
        block.odd_pair_byte = random() % 2;
        const Bytes stored = random() % 2 ? block.bytes() : block.swapped_bytes();
        const Bytes head = noise(random() % 5);
        // Cut short, or followed by a few bytes.
        const Bytes file = random() % 4 == 0 ? concat({head, Bytes(stored.begin(), stored.end() - 1 - random() % 4)})
                                             : concat({head, stored, noise(random() % 3)});
        const std::uint64_t offset = head.size();
        const ReferenceResult ref = reference_decode(file, offset);
        const DecodeTuning small{64 + random() % 40, 1 + random() % 100};
        // The default tuning and the small one must both match the reference byte for byte and
        // status for status.
        for (const DecodeTuning& tuning : {DecodeTuning{}, small}) {
            const Decoded d = decode_at(file, offset, tuning);
            ASSERT_EQ(d.status, ref.status) << "round " << round;
            ASSERT_EQ(d.produced, ref.produced) << "round " << round;
            if (d.status == DecodeStatus::Ok) {
                // The reference's stored length is compared only for blocks that decoded.
                EXPECT_EQ(d.info.stored_length(), ref.stored_length);
            }
        }
        decoded += ref.status == DecodeStatus::Ok ? 1 : 0;
    }
    EXPECT_GT(decoded, 100); // the cases are not all refusals
}

} // namespace
