#pragma once

// The listing: every offset of an input at which a block decodes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mio0/mio0.hpp"

struct FoundBlock {
    std::uint64_t offset = 0;
    bool swapped = false;
    std::uint32_t decompressed_size = 0;
    std::uint32_t pairs_offset = 0;
    std::uint32_t literals_offset = 0;
    std::uint64_t stored_length = 0; // L + N: header, layout, pairs and literals
};

// Receives the blocks of a listing as they are found, in increasing order
// of offset. Returning false stops the listing (Stopped).
class ListingSink {
public:
    virtual ~ListingSink() = default;
    [[nodiscard]] virtual bool found(const FoundBlock& block) = 0;
};

// Pieces in which a listing reads the file, and the granule of its table of
// 1-bit counts. Small values exist for tests and fuzzing.
struct ScanTuning {
    std::size_t piece = std::size_t{64} << 10;
    std::size_t ones_granule = std::size_t{4} << 10;
};

// Passes to `sink` every offset below 2^32 of the input at which a block
// in either storage decodes (check_block), in increasing order. Each
// candidate is checked in buffers of a fixed size, whatever its header
// claims; a candidate that cannot be checked for any reason but a read
// error of the input is no block. The literal counts of long layouts come
// from a table of 1-bit counts of the input, built once, so the work grows
// with the input, not with candidates x layouts. Ok, ReadFailed,
// OutOfMemory, or Stopped when the sink stops it.
mio0::Status scan_reader(const mio0_reader& reader, ListingSink& sink, const ScanTuning& tuning = {});
mio0::Status scan_memory(std::span<const std::uint8_t> file, ListingSink& sink, const ScanTuning& tuning = {});

// The same listing of a file held in memory.
std::vector<FoundBlock> find_blocks(std::span<const std::uint8_t> file, const ScanTuning& tuning = {});
