#pragma once

// Putting back every changed block of an extraction folder (the one that
// "mio0-decode IMAGE all DIR" makes) into the image, in one replacement.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "put_back.hpp"

// One listed block of the extraction, as blocks.tsv records it.
struct ListedBlock {
    std::uint32_t offset = 0;
    mio0::Storage storage = mio0::Storage::Normal;
    std::uint32_t decompressed_size = 0;
    std::uint64_t stored_length = 0;
};

// Parses the text of blocks.tsv: the listing's header line, then one line
// per block in increasing offset order, each ending with a newline, with
// both offset columns agreeing. nullopt-like: false, with `bad_line` the
// 1-based number of the first line refused.
bool parse_listing(std::string_view text, std::vector<ListedBlock>& rows, std::size_t& bad_line);

// Why one block of the run refuses the whole run.
struct Refusal {
    enum class Kind : std::uint8_t {
        NotThere,     // no block decodes at the offset in the listed storage
        Unreadable,   // the block's file is a folder, unreadable, or fails a read
        TooLarge,     // the block's file is too large for one block
        DoesNotFit,   // new_length bytes, room for `room`
        OutsideImage, // the listed room reaches past the image's end
        Overlap,      // the new extent at `offset` overlaps the block at `other`
    };
    Kind kind;
    std::uint32_t offset = 0;
    std::uint32_t other = 0;
    std::uint64_t new_length = 0;
    std::uint64_t room = 0;
};

struct PutBackAllResult {
    PutBackCause cause = PutBackCause::None; // a cause of the whole run
    bool listing_missing = false;            // blocks.tsv could not be read
    std::size_t bad_line = 0;                // nonzero: blocks.tsv is malformed there
    std::vector<Refusal> refusals;           // each refuses the run
    std::size_t changed = 0;                 // blocks put back

    bool ok() const { return cause == PutBackCause::None && !listing_missing && bad_line == 0 && refusals.empty(); }
};

// Puts back every block whose file in `folder` decodes to other bytes than
// the block now at its offset of the image. A missing file, or one equal
// to its block, leaves the block byte for byte. Each changed block is
// encoded and placed as the one-block put-back places it, in its storage,
// within the larger of the listed stored length and the block's current
// one, so a block that once shrank may grow back. Every listed block must
// still be in the image; any refusal (a block gone, a file unreadable, a
// block that does not fit, changed extents that overlap each other or any
// other listed block) writes nothing. Each new block is decoded back and
// compared before the image is replaced, once, whole.
PutBackAllResult put_back_all(const char* folder, const char* image_path);
