#include "put_back.hpp"

#include <algorithm>
#include <cstring>

#include "block_check.hpp"
#include "mio0_format.hpp"

namespace mio0 {

namespace {

// Reads the block back from `stored` by the decoder's own check and
// storage rule: the same extent, and the same bytes in the same order.
bool reads_back(std::span<const std::uint8_t> stored, std::span<const std::uint8_t> block, bool swapped,
                std::uint64_t stored_length)
{
    MemoryInput input(stored);
    BlockInfo info;
    if (check_block(input, info) != Status::Ok || info.header.swapped != swapped ||
        info.stored_length() != stored_length)
        return false;
    std::uint8_t piece[4096];
    for (std::size_t at = 0; at < stored_length;) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, stored_length - at));
        if (!input.read(at, piece, length, swapped) || std::memcmp(piece, block.data() + at, length) != 0)
            return false;
        at += length;
    }
    return true;
}

} // namespace

Status put_back_block(BlockInput& image, std::span<const std::uint8_t> block, std::uint64_t room,
                      std::span<std::uint8_t> dst, mio0_patch& patch)
{
    BlockInfo old_block;
    if (const Status status = check_block(image, old_block); status != Status::Ok)
        return status;
    const bool swapped = old_block.header.swapped;
    patch.storage = swapped ? MIO0_STORAGE_SWAPPED : MIO0_STORAGE_NORMAL;

    // The new block must decode on its own, in normal storage.
    BlockInfo new_block;
    {
        MemoryInput input(block);
        if (const Status status = check_block(input, new_block); status != Status::Ok)
            return status;
        if (new_block.header.swapped)
            return Status::InvalidArgument;
    }

    // The region that may change: the old block's extent, or the room.
    const std::uint64_t available = image.available();
    const std::uint64_t region = room == MIO0_ROOM_OF_BLOCK ? old_block.stored_length() : room;
    if (region > available)
        return Status::OutsideImage;

    // Pair-swapped storage with an odd region and a byte after it: the
    // block's last byte would be stored in that byte, outside the region,
    // and the region's last stored byte holds the first byte of what
    // follows. Both stay as they are.
    const bool straddles = swapped && region % 2 == 1 && region < available;
    std::uint8_t kept = 0;
    std::uint8_t after = 0;
    if ((straddles && !image.read_stored(region - 1, &kept, 1)) ||
        (region < available && !image.read_stored(region, &after, 1)))
        return Status::ReadFailed;

    // A straddling region holds one byte fewer of the block, unless the
    // block's last byte happens to be the byte after the region already.
    std::uint64_t fits = region;
    if (straddles && !(block.size() == region && block.back() == after))
        fits = region - 1;
    patch.new_length = block.size();
    patch.room = fits;
    if (block.size() > fits)
        return Status::DoesNotFit;
    if (dst.size() < mio0_put_back_bound(block.size()))
        return Status::OutputTooSmall;

    // The new stored bytes as far as the block reaches, with the byte after
    // the region where the block's last pair reaches it: what the decoder
    // will read back. Where they end before the image does, they still hold
    // every stored position of the block's bytes, so the storage rule
    // places them as it would in the whole image.
    const std::uint64_t reach = std::min<std::uint64_t>(block.size() + 1, available);
    const std::span<std::uint8_t> head = dst.first(static_cast<std::size_t>(reach));
    std::fill(head.begin(), head.end(), std::uint8_t{0});
    if (straddles && region - 1 < reach)
        head[static_cast<std::size_t>(region - 1)] = kept;
    if (reach > region)
        head[static_cast<std::size_t>(region)] = after;
    place_block_bytes(head, 0, block, swapped);
    if (!reads_back(head, block, swapped, new_block.stored_length()))
        return Status::InternalFault;

    // Written: the block as far as the decoder reads it, then zeros, then
    // the kept byte of a straddling region, unless the block reached it.
    const std::uint64_t written = std::min(reach, region);
    const bool keep_last = straddles && written < region;
    patch.write_length = written;
    patch.zero_length = region - written - (keep_last ? 1 : 0);
    return Status::Ok;
}

} // namespace mio0
