// Put-back's pure core as a table: storage x parity of the old block's
// extent x block at the image's end or not x new block shorter, equal or
// longer x room of the block, a larger room, or a room past the image's
// end. Every placement is applied to a copy of the image and read back by
// the reference decoder; nothing outside the region may change, and a
// refusal writes nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "block_writer.hpp"
#include "decode_helper.hpp"
#include "mio0/mio0.h"
#include "mio0/mio0.hpp"
#include "reference_decoder.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A block of exactly `length` bytes (18 or more) of literals only, decoding
// to `n` letters from `first`; a spare byte after the pairs (L - P odd)
// makes up the lengths that literals alone skip.
TestBlock block_of_length(std::size_t length, char first)
{
    for (std::size_t n = 1; n < 200; ++n)
        for (const bool spare : {false, true}) {
            if (16 + (n + 7) / 8 + n + (spare ? 1 : 0) != length)
                continue;
            Bytes literals;
            for (std::size_t k = 0; k < n; ++k)
                literals.push_back(static_cast<std::uint8_t>(first + static_cast<char>(k % 20)));
            TestBlock block = make_block(std::string(n, '1'), literals, {}, static_cast<std::uint32_t>(n));
            block.odd_pair_byte = spare;
            return block;
        }
    ADD_FAILURE() << "no block of length " << length;
    return {};
}

enum class Length { Shorter, Equal, Longer };
enum class Room { OfBlock, Larger, PastEnd };

struct Case {
    bool swapped;
    std::size_t old_length; // 21 (odd) or 22 (even)
    bool at_end;
    Length length;
    Room room;
};

std::string name_of(const Case& c)
{
    static const char* const lengths[] = {"shorter", "equal", "longer"};
    static const char* const rooms[] = {"room of the block", "larger room", "room past the end"};
    return std::string(c.swapped ? "swapped" : "normal") + (c.old_length % 2 ? ", odd" : ", even") +
           (c.at_end ? ", at the end" : ", bytes after") + ", " + lengths[static_cast<int>(c.length)] + ", " +
           rooms[static_cast<int>(c.room)];
}

constexpr std::size_t prefix = 4;  // the old block's offset: even, as a whole-image swap keeps blocks
constexpr std::size_t larger_by = 4;

// What the put-back must answer. A pair-swapped region of odd length with a
// byte after it holds one byte less: its last block byte would be stored
// past the region.
mio0::Status expected_status(const Case& c, std::size_t region, std::size_t available, std::size_t new_length)
{
    if (region > available)
        return mio0::Status::OutsideImage;
    const bool straddles = c.swapped && region % 2 == 1 && region < available;
    return new_length <= region - (straddles ? 1 : 0) ? mio0::Status::Ok : mio0::Status::DoesNotFit;
}

std::vector<Case> all_cases()
{
    std::vector<Case> cases;
    for (const bool swapped : {false, true})
        for (const std::size_t old_length : {std::size_t{21}, std::size_t{22}})
            for (const bool at_end : {false, true})
                for (const Length length : {Length::Shorter, Length::Equal, Length::Longer})
                    for (const Room room : {Room::OfBlock, Room::Larger, Room::PastEnd})
                        cases.push_back({swapped, old_length, at_end, length, room});
    return cases;
}

TEST(PutBack, TableOfPlacements)
{
    int placed = 0;
    int refused = 0;
    for (const Case& c : all_cases()) {
        SCOPED_TRACE(name_of(c));
        // The image in normal storage: a prefix, the old block, maybe a
        // trailer; in pair-swapped storage the whole image swapped.
        const TestBlock old_block = block_of_length(c.old_length, 'a');
        Bytes image = concat({bytes_of("pre!"), old_block.bytes(), c.at_end ? Bytes{} : bytes_of("TRAIL!")}); // 6 after
        if (c.swapped)
            image = swapped_whole(image);
        const std::size_t available = image.size() - prefix;
        ASSERT_EQ(reference_decode(image, prefix).stored_length, c.old_length);

        const std::size_t new_length = c.length == Length::Shorter ? c.old_length - 2
                                       : c.length == Length::Equal ? c.old_length
                                                                   : c.old_length + 3;
        const TestBlock new_block = block_of_length(new_length, 'k');
        const Bytes fresh = new_block.bytes();
        ASSERT_EQ(fresh.size(), new_length);

        const std::uint64_t room = c.room == Room::OfBlock  ? MIO0_ROOM_OF_BLOCK
                                   : c.room == Room::Larger ? c.old_length + larger_by
                                                            : available + 1;
        const std::size_t region = c.room == Room::OfBlock ? c.old_length : static_cast<std::size_t>(room);
        const mio0::Status expected = expected_status(c, region, available, new_length);

        // The same answer from the image in memory and through a reader.
        for (const bool through_reader : {false, true}) {
            SCOPED_TRACE(through_reader ? "through a reader" : "in memory");
            Bytes dst(mio0_put_back_bound(fresh.size()) + 8, 0xA5);
            mio0_patch patch{};
            mio0_status status;
            if (through_reader) {
                const std::span<const std::uint8_t> view(image);
                const mio0_reader reader = memory_reader(view);
                status = mio0_put_back_reader(&reader, prefix, fresh.data(), fresh.size(), room, dst.data(),
                                              dst.size() - 8, &patch);
            } else {
                status = mio0_put_back(image.data(), image.size(), prefix, fresh.data(), fresh.size(), room,
                                       dst.data(), dst.size() - 8, &patch);
            }
            ASSERT_EQ(static_cast<mio0::Status>(status), expected);
            for (std::size_t k = dst.size() - 8; k < dst.size(); ++k)
                ASSERT_EQ(dst[k], 0xA5) << "written past the capacity at " << k;

            // The writer form gives the same answer and patch, and writes
            // exactly the bytes that the buffer form counts as written; as
            // a plan (no writer) it describes the same patch.
            if (through_reader) {
                const std::span<const std::uint8_t> view(image);
                const mio0_reader reader = memory_reader(view);
                mio0_patch planned{};
                EXPECT_EQ(static_cast<mio0::Status>(mio0_put_back_writer(&reader, prefix, fresh.data(), fresh.size(),
                                                                          room, nullptr, nullptr, &planned)),
                          expected);
                Bytes pieces;
                mio0_patch streamed{};
                const auto collect = [](void* context, const std::uint8_t* bytes, std::size_t length) {
                    auto& to = *static_cast<Bytes*>(context);
                    to.insert(to.end(), bytes, bytes + length);
                    return 0;
                };
                EXPECT_EQ(static_cast<mio0::Status>(mio0_put_back_writer(&reader, prefix, fresh.data(), fresh.size(),
                                                                          room, collect, &pieces, &streamed)),
                          expected);
                for (const mio0_patch& other : {planned, streamed}) {
                    EXPECT_EQ(other.offset, patch.offset);
                    EXPECT_EQ(other.write_length, patch.write_length);
                    EXPECT_EQ(other.zero_length, patch.zero_length);
                    EXPECT_EQ(other.new_length, patch.new_length);
                    EXPECT_EQ(other.room, patch.room);
                    EXPECT_EQ(other.storage, patch.storage);
                }
                if (expected == mio0::Status::Ok)
                    EXPECT_EQ(pieces, Bytes(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(patch.write_length)));
                else
                    EXPECT_TRUE(pieces.empty()) << "a refusal called the writer";
            }

            if (expected == mio0::Status::DoesNotFit) {
                ++refused;
                EXPECT_EQ(patch.new_length, new_length);
                const bool straddles = c.swapped && region % 2 == 1 && region < available;
                EXPECT_EQ(patch.room, region - (straddles ? 1 : 0));
                EXPECT_EQ(dst, Bytes(dst.size(), 0xA5)) << "a refusal wrote to dst";
                continue;
            }
            if (expected != mio0::Status::Ok)
                continue;
            ++placed;
            EXPECT_EQ(patch.offset, prefix);
            EXPECT_EQ(patch.storage, c.swapped ? MIO0_STORAGE_SWAPPED : MIO0_STORAGE_NORMAL);
            ASSERT_LE(patch.write_length + patch.zero_length, region);

            Bytes patched = image;
            std::copy_n(dst.begin(), patch.write_length, patched.begin() + prefix);
            std::fill_n(patched.begin() + static_cast<std::ptrdiff_t>(prefix + patch.write_length),
                        patch.zero_length, std::uint8_t{0});
            for (std::size_t k = 0; k < image.size(); ++k) {
                if (k < prefix || k >= prefix + region) {
                    ASSERT_EQ(patched[k], image[k]) << "changed outside the region at " << k;
                }
            }
            // A straddling region's last stored byte belongs to what
            // follows it: it stays.
            if (c.swapped && region % 2 == 1 && region < available) {
                EXPECT_EQ(patched[prefix + region - 1], image[prefix + region - 1]);
            }
            const ReferenceResult back = reference_decode(patched, prefix);
            ASSERT_EQ(back.status, mio0::Status::Ok);
            EXPECT_EQ(back.swapped, c.swapped);
            EXPECT_EQ(back.stored_length, new_length);
            EXPECT_EQ(back.produced, new_block.literals);
        }
    }
    // Both outcomes occur in every storage, so the table reaches both.
    EXPECT_GT(placed, 0);
    EXPECT_GT(refused, 0);
}

// A pair-swapped odd region with a byte after it still takes a block of
// its whole length when the block's last byte is that byte already: the
// byte after the region is then left as it is and read as the block's.
TEST(PutBack, SwappedOddRegionTakesABlockWhoseLastByteIsAlreadyThere)
{
    const TestBlock old_block = block_of_length(21, 'a');
    const Bytes image = swapped_whole(concat({bytes_of("pre!"), old_block.bytes(), bytes_of("TRAIL!")}));
    TestBlock new_block = block_of_length(21, 'k');
    const std::uint8_t after = image[prefix + 21];
    new_block.literals.back() = after;
    const Bytes fresh = new_block.bytes();
    Bytes dst(mio0_put_back_bound(fresh.size()));
    mio0_patch patch{};
    ASSERT_EQ(static_cast<mio0::Status>(mio0_put_back(image.data(), image.size(), prefix, fresh.data(), fresh.size(),
                                                      MIO0_ROOM_OF_BLOCK, dst.data(), dst.size(), &patch)),
              mio0::Status::Ok);
    Bytes patched = image;
    std::copy_n(dst.begin(), patch.write_length, patched.begin() + prefix);
    std::fill_n(patched.begin() + static_cast<std::ptrdiff_t>(prefix + patch.write_length), patch.zero_length,
                std::uint8_t{0});
    EXPECT_EQ(patched[prefix + 21], after);
    const ReferenceResult back = reference_decode(patched, prefix);
    ASSERT_EQ(back.status, mio0::Status::Ok);
    EXPECT_EQ(back.produced, new_block.literals);

    // With any other last byte the same block is one byte too long.
    new_block.literals.back() = static_cast<std::uint8_t>(after ^ 1);
    const Bytes other = new_block.bytes();
    EXPECT_EQ(static_cast<mio0::Status>(mio0_put_back(image.data(), image.size(), prefix, other.data(), other.size(),
                                                      MIO0_ROOM_OF_BLOCK, dst.data(), dst.size(), &patch)),
              mio0::Status::DoesNotFit);
    EXPECT_EQ(patch.room, 20u);
}

// An image in memory through the C++ reader interface.
class SpanReader final : public mio0::Reader {
public:
    explicit SpanReader(std::span<const std::uint8_t> bytes) : Reader(bytes.size()), bytes_(bytes) {}
    bool read(std::uint64_t position, std::span<std::uint8_t> bytes) override
    {
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position), bytes.size(), bytes.begin());
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// The writer form holds no copy of the block: a block longer than its
// pieces arrives whole, in order, in pieces; a writer that fails ends the
// put-back with WRITE_FAILED, and one that throws reaches the C++ caller.
TEST(PutBack, WriterFormPassesALongBlockInPiecesAndStopsOnAFailedWrite)
{
    Bytes input(300000);
    std::uint32_t state = 7;
    for (auto& byte : input) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    Bytes fresh(mio0::encode_bound(input.size()));
    std::size_t fresh_length = 0;
    ASSERT_EQ(mio0::encode(input, fresh, fresh_length), mio0::Status::Ok);
    fresh.resize(fresh_length);
    ASSERT_GT(fresh.size(), std::size_t{64} << 10);
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "normal");
        // The old block: the new one itself, in a larger image.
        Bytes image = concat({bytes_of("pre!"), fresh, bytes_of("TRAIL!")});
        if (swapped)
            image = swapped_whole(image);
        const std::span<const std::uint8_t> view(image);
        const mio0_reader reader = memory_reader(view);

        std::vector<std::size_t> sizes;
        Bytes pieces;
        mio0_patch patch{};
        const auto collect = [](void* context, const std::uint8_t* bytes, std::size_t length) {
            auto& to = *static_cast<std::pair<Bytes*, std::vector<std::size_t>*>*>(context);
            to.first->insert(to.first->end(), bytes, bytes + length);
            to.second->push_back(length);
            return 0;
        };
        std::pair<Bytes*, std::vector<std::size_t>*> collected{&pieces, &sizes};
        ASSERT_EQ(static_cast<mio0::Status>(mio0_put_back_writer(&reader, prefix, fresh.data(), fresh.size(),
                                                                  MIO0_ROOM_OF_BLOCK, collect, &collected, &patch)),
                  mio0::Status::Ok);
        EXPECT_GT(sizes.size(), 1u);
        // Put unchanged, the placement is what was there.
        EXPECT_EQ(pieces, Bytes(image.begin() + prefix, image.begin() + static_cast<std::ptrdiff_t>(prefix + patch.write_length)));
        EXPECT_EQ(patch.write_length + patch.zero_length, fresh.size());

        int calls = 0;
        const auto refuse = [](void* context, const std::uint8_t*, std::size_t) {
            ++*static_cast<int*>(context);
            return 1;
        };
        EXPECT_EQ(static_cast<mio0::Status>(mio0_put_back_writer(&reader, prefix, fresh.data(), fresh.size(),
                                                                  MIO0_ROOM_OF_BLOCK, refuse, &calls, &patch)),
                  mio0::Status::WriteFailed);
        EXPECT_EQ(calls, 1);

        SpanReader cpp_reader(view);
        mio0::Patch cpp_patch;
        EXPECT_THROW((void)mio0::put_back(cpp_reader, prefix, fresh, mio0::room_of_block,
                                          [](std::span<const std::uint8_t>) -> bool { throw std::runtime_error("full"); },
                                          cpp_patch),
                     std::runtime_error);
        ASSERT_EQ(mio0::plan_put_back(cpp_reader, prefix, fresh, mio0::room_of_block, cpp_patch), mio0::Status::Ok);
        EXPECT_EQ(cpp_patch.write_length, patch.write_length);
    }
}

} // namespace
