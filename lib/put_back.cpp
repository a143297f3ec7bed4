#include "put_back.hpp"

#include <algorithm>
#include <cstring>

#include "block_check.hpp"
#include "mio0_format.hpp"

namespace mio0 {

namespace {

// The stored bytes of a put-back from the old block's first byte, as far as
// the new block reaches: at each stored position the block byte that the
// storage rule puts there, and where none lands, the byte that the image
// keeps there (`keep`) or zero. Computed on demand, a piece at a time, so
// that the placement of a block of any length costs no memory.
class Placement {
public:
    Placement(std::span<const std::uint8_t> block, bool swapped, std::uint64_t reach)
        : block_(block), swapped_(swapped), reach_(reach)
    {
    }

    std::uint64_t size() const { return reach_; }

    // Stored position `at` holds `byte` unless a block byte lands there.
    void keep(std::uint64_t at, std::uint8_t byte) { kept_[kept_count_++] = {at, byte}; }

    // Stored bytes [at, at + length), at + length <= size(). From the
    // storage rule itself, not from a pass of swap_byte_pairs: the read-back
    // check reads these bytes through that pass, so a fault in either shows
    // as a difference.
    void stored(std::uint64_t at, std::uint8_t* bytes, std::size_t length) const
    {
        const std::uint64_t end = at + length;
        // Below `whole` every stored position holds a block byte, in
        // pair-swapped storage that of its partner: whole pairs there.
        std::uint64_t whole = std::min<std::uint64_t>(block_.size(), reach_);
        if (swapped_)
            whole &= ~std::uint64_t{1};
        const std::uint64_t body_end = std::min(end, whole);
        std::uint64_t s = at;
        if (swapped_ && s % 2 == 1 && s < end) {
            bytes[0] = one(s);
            ++s;
        }
        if (!swapped_) {
            if (s < body_end) {
                std::memcpy(bytes, block_.data() + s, static_cast<std::size_t>(body_end - s));
                s = body_end;
            }
        } else {
            for (; s + 2 <= body_end; s += 2) {
                bytes[s - at] = block_[static_cast<std::size_t>(s + 1)];
                bytes[s - at + 1] = block_[static_cast<std::size_t>(s)];
            }
        }
        for (; s < end; ++s)
            bytes[s - at] = one(s);
    }

private:
    // Stored byte s alone, by the rule: the rule pairs positions with each
    // other, so it also maps a stored position to the block byte it holds.
    std::uint8_t one(std::uint64_t s) const
    {
        const std::uint64_t b = stored_position(s, reach_, swapped_);
        return b < block_.size() ? block_[static_cast<std::size_t>(b)] : kept_at(s);
    }

    std::uint8_t kept_at(std::uint64_t s) const
    {
        for (unsigned k = 0; k < kept_count_; ++k)
            if (kept_[k].at == s)
                return kept_[k].byte;
        return 0;
    }

    struct Kept {
        std::uint64_t at;
        std::uint8_t byte;
    };
    std::span<const std::uint8_t> block_;
    bool swapped_;
    std::uint64_t reach_;
    Kept kept_[2] = {};
    unsigned kept_count_ = 0;
};

// The placement as the decoder would find it in the image.
class PlacedInput final : public BlockInput {
public:
    explicit PlacedInput(const Placement& placement) : BlockInput(placement.size()), placement_(placement) {}
    bool read_stored(std::uint64_t at, std::uint8_t* bytes, std::size_t length) override
    {
        placement_.stored(at, bytes, length);
        return true;
    }

private:
    const Placement& placement_;
};

// Reads the block back from `stored` by the decoder's own check and
// storage rule: the same extent, and the same bytes in the same order.
bool reads_back(BlockInput& stored, std::span<const std::uint8_t> block, bool swapped, std::uint64_t stored_length)
{
    BlockInfo info;
    if (check_block(stored, info) != Status::Ok || info.header.swapped != swapped ||
        info.stored_length() != stored_length)
        return false;
    std::uint8_t piece[4096];
    for (std::size_t at = 0; at < stored_length;) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, stored_length - at));
        if (!stored.read(at, piece, length, swapped) || std::memcmp(piece, block.data() + at, length) != 0)
            return false;
        at += length;
    }
    return true;
}

// Everything a put-back decides before it writes: the placement, checked
// to fit, and the patch that describes it; `swapped` and `extent`, the
// storage and the new block's stored length, for the read-back.
struct Plan {
    Placement placement{{}, false, 0};
    bool swapped = false;
    std::uint64_t extent = 0;
};

Status plan_put_back(BlockInput& image, std::span<const std::uint8_t> block, std::uint64_t room, Plan& plan,
                     mio0_patch& patch)
{
    BlockInfo old_block;
    if (const Status status = check_block(image, old_block); status != Status::Ok)
        return status;
    const bool swapped = old_block.header.swapped;
    plan.swapped = swapped;
    patch.storage = swapped ? MIO0_STORAGE_SWAPPED : MIO0_STORAGE_NORMAL;

    // The new block must decode on its own, in normal storage.
    {
        MemoryInput input(block);
        BlockInfo new_block;
        if (const Status status = check_block(input, new_block); status != Status::Ok)
            return status;
        if (new_block.header.swapped)
            return Status::InvalidArgument;
        plan.extent = new_block.stored_length();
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

    // The new stored bytes as far as the block reaches, with the byte after
    // the region where the block's last pair reaches it: what the decoder
    // will read back. Where they end before the image does, they still hold
    // every stored position of the block's bytes, so the storage rule
    // places them as it would in the whole image.
    const std::uint64_t reach = std::min<std::uint64_t>(block.size() + 1, available);
    plan.placement = Placement(block, swapped, reach);
    if (straddles && region - 1 < reach)
        plan.placement.keep(region - 1, kept);
    if (reach > region)
        plan.placement.keep(region, after);

    // Written: the block as far as the decoder reads it, then zeros, then
    // the kept byte of a straddling region, unless the block reached it.
    const std::uint64_t written = std::min(reach, region);
    const bool keep_last = straddles && written < region;
    patch.write_length = written;
    patch.zero_length = region - written - (keep_last ? 1 : 0);
    return Status::Ok;
}

} // namespace

Status put_back_block(BlockInput& image, std::span<const std::uint8_t> block, std::uint64_t room,
                      std::span<std::uint8_t> dst, mio0_patch& patch)
{
    Plan plan;
    if (const Status status = plan_put_back(image, block, room, plan, patch); status != Status::Ok)
        return status;
    if (dst.size() < mio0_put_back_bound(block.size()))
        return Status::OutputTooSmall;
    const std::span<std::uint8_t> head = dst.first(static_cast<std::size_t>(plan.placement.size()));
    plan.placement.stored(0, head.data(), head.size());
    MemoryInput stored(head);
    if (!reads_back(stored, block, plan.swapped, plan.extent))
        return Status::InternalFault;
    return Status::Ok;
}

Status put_back_block(BlockInput& image, std::span<const std::uint8_t> block, std::uint64_t room,
                      OutputTarget* target, mio0_patch& patch)
{
    Plan plan;
    if (const Status status = plan_put_back(image, block, room, plan, patch); status != Status::Ok)
        return status;
    PlacedInput stored(plan.placement);
    if (!reads_back(stored, block, plan.swapped, plan.extent))
        return Status::InternalFault;
    if (target == nullptr)
        return Status::Ok;
    std::uint8_t piece[std::size_t{16} << 10];
    for (std::uint64_t at = 0; at < patch.write_length;) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, patch.write_length - at));
        plan.placement.stored(at, piece, length);
        if (!target->take(piece, length))
            return Status::WriteFailed;
        at += length;
    }
    return Status::Ok;
}

} // namespace mio0
