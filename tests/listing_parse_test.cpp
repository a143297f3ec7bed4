// The listing that mio0-decode writes is what mio0-encode's whole-image
// put-back reads back: the two must agree on every row, and a listing that
// was changed by hand must be refused at its first wrong line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_file.hpp"
#include "put_back_all.hpp"

namespace {

// Three blocks at the edges of each field: an empty block at offset 0, a swapped one, and offset
// and decompressed size at 2^32 - 1; every field must come back unchanged through format_row and
// parse_listing.
TEST(ListingParse, ReadsBackWhatTheListingWrites)
{
    std::vector<mio0::Block> blocks(3);
    blocks[0].offset = 0;
    blocks[0].decompressed_size = 0;
    blocks[0].stored_length = 16;
    blocks[1].offset = 100;
    blocks[1].storage = mio0::Storage::Swapped;
    blocks[1].decompressed_size = 3000;
    blocks[1].stored_length = 1815;
    blocks[2].offset = 0xFFFFFFFFu;
    blocks[2].decompressed_size = 0xFFFFFFFFu;
    // 2^33 - 1 does not fit in 32 bits, so stored lengths are read wider than offsets and sizes,
    // which are refused past 32 bits below.
    blocks[2].stored_length = (std::uint64_t{1} << 33) - 1;
    // The header comes first, then rows in the blocks' order; the offsets 0, 100 and 0xFFFFFFFF
    // rise, as the parser requires.
    std::string text = listing_header();
    for (const mio0::Block& block : blocks)
        text += format_row(block);

    std::vector<ListedBlock> rows;
    std::size_t bad_line = 0;
    ASSERT_TRUE(parse_listing(text, rows, bad_line));
    ASSERT_EQ(rows.size(), blocks.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].offset, blocks[i].offset);
        EXPECT_EQ(rows[i].storage, blocks[i].storage);
        EXPECT_EQ(rows[i].decompressed_size, blocks[i].decompressed_size);
        EXPECT_EQ(rows[i].stored_length, blocks[i].stored_length);
    }
}

TEST(ListingParse, RefusesAChangedListingAtItsFirstWrongLine)
{
    const std::string header = "offset\thex_offset\tstorage\tdecompressed_size\tstored_length\n";
    // The hex column repeats the offset (100 is 0x64) in eight upper-case digits, and the parser
    // checks that the two agree.
    const std::string good = "100\t0x00000064\tMIO0\t3000\t1815\n";
    const struct {
        const char* what;
        std::string text;
        std::size_t bad_line;
    } cases[] = {
        {"empty", "", 1},
        {"no header", good, 1},
        {"header changed", "offset\thex\tstorage\tdecompressed_size\tstored_length\n" + good, 1},
        {"last line without its newline", header + "100\t0x00000064\tMIO0\t3000\t1815", 2},
        {"offsets that disagree", header + "100\t0x00000065\tMIO0\t3000\t1815\n", 2},
        {"lower-case hexadecimal", header + "255\t0x000000ff\tMIO0\t3000\t1815\n", 2},
        {"unknown storage", header + "100\t0x00000064\tmio0\t3000\t1815\n", 2},
        {"a column missing", header + "100\t0x00000064\tMIO0\t3000\n", 2},
        {"a column more", header + "100\t0x00000064\tMIO0\t3000\t1815\t1\n", 2},
        {"a sign", header + "100\t0x00000064\tMIO0\t3000\t+1815\n", 2},
        {"an offset past 32 bits", header + "4294967296\t0x100000000\tMIO0\t3000\t1815\n", 2},
        {"a size past 32 bits", header + "100\t0x00000064\tMIO0\t4294967296\t1815\n", 2},
        {"rows out of order", header + good + "50\t0x00000032\tMIO0\t1\t20\n", 3},
        {"a row twice", header + good + good, 3},
        {"carriage returns", "offset\thex_offset\tstorage\tdecompressed_size\tstored_length\r\n" + good, 1},
    };
    for (const auto& c : cases) {
        std::vector<ListedBlock> rows;
        std::size_t bad_line = 0;
        // A refusal must also name the line where it stopped, which is the first wrong one.
        EXPECT_FALSE(parse_listing(c.text, rows, bad_line)) << c.what;
        EXPECT_EQ(bad_line, c.bad_line) << c.what;
    }
    std::vector<ListedBlock> rows;
    std::size_t bad_line = 0;
    // A header alone parses to zero rows rather than failing.
    EXPECT_TRUE(parse_listing(header, rows, bad_line)) << "a listing of no block is a listing";
    EXPECT_TRUE(rows.empty());
}

} // namespace
