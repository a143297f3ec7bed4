// The decoding and listing runs of mio0-decode: files driven through the
// library, destinations created only for a block that decodes.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "block_writer.hpp"
#include "decode_file.hpp"
#include "file_reader.hpp"
#include "test_files.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
// The status each successful run is compared against.
const RunStatus Ok{mio0::Status::Ok};

// Fills only the four fields the listing prints, for building expected rows.
mio0::Block row(std::uint64_t offset, mio0::Storage storage, std::uint32_t size, std::uint64_t stored)
{
    mio0::Block block;
    block.offset = offset;
    block.storage = storage;
    block.decompressed_size = size;
    block.stored_length = stored;
    return block;
}

// 24 bytes: L and N even.
const TestBlock sample = [] {
    // Literals a b c, then a pair of length 5 at distance 3 giving "abcab", then literal d: 9
    // bytes, matching D = 9.
    TestBlock block = make_block("11101", bytes_of("abcd"), {{5, 3}}, 9);
    // One padding byte brings the layout to the 24 bytes the listing later reports as its stored
    // length.
    block.layout.push_back(0x00);
    return block;
}();

TEST(DecodeFile, WritesExactlyDBytesZeroFilledAndReplacesAnExistingFile)
{
    ScratchDir dir;
    const std::string input = dir.file("in");
    const std::string path = dir.file("out");
    // The destination starts at 3000000 bytes, so reading back D bytes proves it was replaced, not
    // overwritten in place.
    write_file(path, Bytes(3000000, 0x55));
    const std::uint32_t size = (1u << 20) + 5;
    // "z" then a pair of length 3 at distance 1 gives "zzzz"; the rest up to D, 1 MiB + 5, must be
    // zeros.
    write_file(input, make_block("10", bytes_of("z"), {{3, 1}}, size).bytes());
    ASSERT_EQ(decode_file(input.c_str(), 0, path.c_str()), Ok);
    Bytes expected(size, 0);
    std::fill_n(expected.begin(), 4, 'z');
    EXPECT_EQ(read_file(path), expected);
}

TEST(DecodeFile, LargeBlocksInBothStorages)
{
    std::mt19937 random(3);
    Bytes plain;
    while (plain.size() < 300000) { // runs, repeats at every distance, noise
        const auto kind = static_cast<unsigned>(random() % 3);
        const std::size_t n = 1 + random() % 500;
        for (std::size_t k = 0; k < n; ++k)
            plain.push_back(kind == 0 ? 'r' : kind == 1 && plain.size() > 4096 ? plain[plain.size() - 1 - random() % 4096]
                                                                               : static_cast<std::uint8_t>(random()));
    }
    // Hand-built: one literal per new byte, a pair where the byte repeats.
    std::string flags;
    Bytes literals;
    std::vector<TestPair> pairs;
    for (std::size_t i = 0; i < plain.size();) {
        // A greedy encoding: when the next three bytes repeat the three before them, a (3, 3) pair
        // is emitted, otherwise one literal.
        if (i >= 3 && i + 3 <= plain.size() && plain[i] == plain[i - 3] && plain[i + 1] == plain[i - 2] &&
            plain[i + 2] == plain[i - 1]) {
            flags += '0';
            pairs.push_back({3, 3});
            i += 3;
        } else {
            flags += '1';
            literals.push_back(plain[i++]);
        }
    }
    const TestBlock block = make_block(flags, literals, pairs, static_cast<std::uint32_t>(plain.size()));
    ScratchDir dir;
    for (const bool swapped : {false, true}) {
        const std::string input = dir.file(swapped ? "swapped" : "normal");
        // The block sits at offset 2 between "xx" and "y"; swapping the whole file keeps that
        // offset, so the same call decodes both storages.
        const Bytes file = concat({bytes_of("xx"), block.bytes(), bytes_of("y")});
        write_file(input, swapped ? swapped_whole(file) : file);
        const std::string out = dir.file("out");
        ASSERT_EQ(decode_file(input.c_str(), 2, out.c_str()), Ok);
        EXPECT_EQ(read_file(out), plain) << swapped;
    }
}

TEST(DecodeFile, FailuresLeaveNoFileAndARefusedBlockTouchesNone)
{
    ScratchDir dir;
    const std::string input = dir.file("in");
    write_file(input, make_block("1", bytes_of("z"), {}, 1).bytes());
    const std::string missing_dir = dir.file("no/such/dir");
    // The destination's parent does not exist: the write fails and nothing is left behind.
    EXPECT_EQ(decode_file(input.c_str(), 0, missing_dir.c_str()), RunStatus{FileCause::WriteFailed});
    EXPECT_FALSE(std::filesystem::exists(missing_dir));
#if !defined(_WIN32)
    // A device that refuses every write is reported, and never removed.
    EXPECT_EQ(decode_file(input.c_str(), 0, "/dev/full"), RunStatus{FileCause::WriteFailed});
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
#endif
    EXPECT_EQ(decode_file(dir.file("missing").c_str(), 0, dir.file("out").c_str()), RunStatus{FileCause::InputUnopenable});

    const std::string bad = dir.file("bad");
    // After the literal a only one byte exists, so a pair at distance 2 reaches before the start
    // and is refused as BadReference.
    write_file(bad, make_block("10", bytes_of("a"), {{3, 2}}, 4).bytes());
    const std::string kept = dir.file("kept");
    write_file(kept, bytes_of("keep me"));
    EXPECT_EQ(decode_file(bad.c_str(), 0, kept.c_str()), RunStatus{mio0::Status::BadReference});
    // The refused block never opened the destination, so its old contents survive.
    EXPECT_EQ(read_file(kept), bytes_of("keep me"));
}

TEST(DecodeFile, ADestinationThatNamesTheInputIsReplacedByTheBlock)
{
    ScratchDir dir;
    const std::string path = dir.file("self");
    // q then an 18-byte pair at distance 1 gives 19 bytes of q; the 70000 trailing bytes must not
    // survive in the replaced file.
    write_file(path, concat({bytes_of("abc"), make_block("10", bytes_of("q"), {{18, 1}}, 19).bytes(), Bytes(70000, 7)}));
    ASSERT_EQ(decode_file(path.c_str(), 3, path.c_str()), Ok);
    EXPECT_EQ(read_file(path), Bytes(19, 'q'));
}

TEST(FileReader, TellsStorageSizeAndExtentOfABlockAtAnOffset)
{
    ScratchDir dir;
    const std::string path = dir.file("image");
    const TestBlock block = make_block("111", bytes_of("abc"), {}, 3);
    write_file(path, swapped_whole(concat({bytes_of("ab"), block.bytes(), bytes_of("z")})));
    InputFile file;
    ASSERT_TRUE(file.open(path.c_str()));
    // The reader is bounded by the file's regular size.
    FileReader reader(file, static_cast<std::uint64_t>(file.regular_size()));
    mio0::Block info;
    ASSERT_EQ(mio0::block_at(reader, 2, info), mio0::Status::Ok);
    EXPECT_EQ(info.storage, mio0::Storage::Swapped);
    EXPECT_EQ(info.decompressed_size, 3u);
    EXPECT_EQ(info.stored_length, block.bytes().size());
    // Offset 1 is one byte off the block's start, so no magic is found there.
    EXPECT_EQ(mio0::block_at(reader, 1, info), mio0::Status::BadMagic);
}

TEST(FormatRow, HeaderLineThenTabSeparatedColumns)
{
    // The largest 32-bit offset shows the hex column's 8 uppercase digits; Normal prints as MIO0
    // and Swapped as IM0O.
    EXPECT_EQ(listing_header() + format_row(row(0, mio0::Storage::Normal, 9, 22)) + format_row(row(4294967295u, mio0::Storage::Swapped, 0, 16)),
              "offset\thex_offset\tstorage\tdecompressed_size\tstored_length\n"
              "0\t0x00000000\tMIO0\t9\t22\n"
              "4294967295\t0xFFFFFFFF\tIM0O\t0\t16\n");
}

TEST(ListBlocks, CreatesTheDestinationOnlyWhenABlockIsFound)
{
    ScratchDir dir;
    const std::string none = dir.file("none");
    // Both magic strings appear, but neither starts a valid block, so the run reports NoBlocks and
    // creates no destination.
    write_file(none, bytes_of("MIO0 and IM0O but no block"));
    const std::string out = dir.file("out");
    EXPECT_EQ(list_blocks(none.c_str(), out.c_str()), RunStatus{FileCause::NoBlocks});
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(list_blocks(dir.file("missing").c_str(), out.c_str()), RunStatus{FileCause::InputUnopenable});

    const std::string some = dir.file("some");
    Bytes file(100000, 'x');
    const Bytes block = sample.bytes();
    // One valid block at offset 70000 amid filler; the listing must hold exactly the header and
    // its row.
    std::copy(block.begin(), block.end(), file.begin() + 70000);
    write_file(some, file);
    ASSERT_EQ(list_blocks(some.c_str(), out.c_str()), Ok);
    const Bytes text = read_file(out);
    EXPECT_EQ(std::string(text.begin(), text.end()), listing_header() + format_row(row(70000, mio0::Storage::Normal, 9, 24)));
    // Once a block is found, a destination that refuses writes is reported as WriteFailed.
    EXPECT_EQ(list_blocks(some.c_str(), "/dev/full"), RunStatus{FileCause::WriteFailed});
}

} // namespace
