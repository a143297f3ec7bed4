#pragma once

// "Check, then decode" a block held in memory, for tests and fuzz targets.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "block_check.hpp"
#include "block_scan.hpp"

using DecodeStatus = mio0::Status;

struct Decoded {
    mio0::Status status = mio0::Status::Ok;
    std::vector<std::uint8_t> produced; // without the zero tail
    BlockInfo info;
};

inline Decoded decode_at(std::span<const std::uint8_t> file, std::uint64_t offset, const DecodeTuning& tuning = {})
{
    Decoded d;
    ByteBuffer output;
    d.status = decode_block(file, offset, output, d.info, tuning);
    if (d.status == mio0::Status::Ok)
        d.produced.assign(output.data(), output.data() + output.size());
    return d;
}

// A listing's rows, kept in order of offset.
class CollectedBlocks final : public ListingSink {
public:
    bool found(const FoundBlock& block) override
    {
        blocks.push_back(block);
        return true;
    }
    std::vector<FoundBlock> blocks;
};

// A caller's reader over bytes in memory, as a program's reader of a file
// would serve them: every read checked against the size it announced.
inline mio0_reader memory_reader(const std::span<const std::uint8_t>& bytes)
{
    return {const_cast<std::span<const std::uint8_t>*>(&bytes), bytes.size(),
            [](void* context, std::uint64_t position, std::uint8_t* out, std::size_t length) {
                const auto& held = *static_cast<const std::span<const std::uint8_t>*>(context);
                if (position > held.size() || length > held.size() - position)
                    std::abort();
                std::copy_n(held.begin() + static_cast<std::ptrdiff_t>(position), length, out);
                return 0;
            },
            nullptr};
}
