// The C interface on arbitrary bytes, with the input ending right before an
// unmapped page and each output given exactly its capacity, also right
// before an unmapped page: any read past the input or write past the output
// crashes. At offset 0 and at every offset that starts a magic, in the
// input and in the input swapped whole, mio0_block_at must give the
// reference decoder's status and extent, mio0_decode its bytes then zeros,
// one byte less of capacity OUTPUT_TOO_SMALL, and mio0_find_blocks must list
// exactly the offsets that decode.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "guarded_bytes.hpp"
#include "mio0/mio0.h"
#include "reference_decoder.hpp"

namespace {

// The outputs checked in full; a larger D (a bare header may claim 4 GiB)
// is only checked for its status and extent.
constexpr std::uint32_t largest_checked_output = 1u << 22;

void check_decode(const std::uint8_t* src, std::size_t size, std::uint64_t offset, const ReferenceResult& ref,
                  const mio0_block& block)
{
    const std::uint32_t d = block.decompressed_size;
    if (d > largest_checked_output)
        return;
    if (d > 0) {
        Guarded short_dst(d - 1u);
        if (mio0_decode(src, size, offset, short_dst.data(), d - 1u, nullptr) != MIO0_OUTPUT_TOO_SMALL)
            std::abort();
    }
    Guarded dst(d);
    mio0_block decoded{};
    if (mio0_decode(src, size, offset, dst.data(), d, &decoded) != MIO0_OK)
        std::abort();
    if (decoded.stored_length != block.stored_length || decoded.decompressed_size != d)
        std::abort();
    if (ref.produced.size() > d || !std::equal(ref.produced.begin(), ref.produced.end(), dst.data()))
        std::abort();
    for (std::size_t k = ref.produced.size(); k < d; ++k)
        if (dst.data()[k] != 0)
            std::abort();
}

int collect(void* context, const mio0_block* block)
{
    static_cast<std::vector<std::uint64_t>*>(context)->push_back(block->offset);
    return 0;
}

void check_input(const std::uint8_t* data, std::size_t size)
{
    Guarded input(size);
    if (size > 0)
        std::memcpy(input.data(), data, size);
    const std::uint8_t* src = input.data();
    const std::span<const std::uint8_t> view(src, size);

    std::vector<std::uint64_t> decodable;
    for (std::uint64_t offset = 0; offset <= size; ++offset) {
        const bool candidate = offset < size && (src[offset] == 'M' || src[offset] == 'I');
        if (offset != 0 && offset != size && !candidate)
            continue;
        const ReferenceResult ref = reference_decode(view, offset);
        mio0_block block{};
        const auto status = static_cast<mio0::Status>(mio0_block_at(src, size, offset, &block));
        if (status != ref.status)
            std::abort();
        if (status != mio0::Status::Ok)
            continue;
        if (block.offset != offset || block.stored_length != ref.stored_length ||
            block.decompressed_size != ref.decompressed_size ||
            block.storage != (ref.swapped ? MIO0_STORAGE_SWAPPED : MIO0_STORAGE_NORMAL))
            std::abort();
        decodable.push_back(offset);
        check_decode(src, size, offset, ref, block);
    }
    std::vector<std::uint64_t> listed;
    if (mio0_find_blocks(src, size, collect, &listed) != MIO0_OK || listed != decodable)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_input(data, size);
    std::vector<std::uint8_t> swapped(data, data + size);
    mio0_swap_pairs(swapped.data(), swapped.size());
    check_input(swapped.data(), swapped.size());
    return 0;
}
