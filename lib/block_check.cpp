#include "block_check.hpp"

#include <algorithm>
#include <cstring>

namespace {

using mio0::BlockInput;
using DecodeStatus = mio0::Status;
using mio0::PieceStream;

// A walk's end as a status. The sinks walked here fail only where they read
// literals on the way, so their failure, like the walk's own, is a read failure.
mio0::Status walk_end_status(mio0::WalkEnd end)
{
    switch (end) {
    case mio0::WalkEnd::Done:
        return DecodeStatus::Ok;
    case mio0::WalkEnd::BadReference:
        return DecodeStatus::BadReference;
    case mio0::WalkEnd::ReadFailed:
    case mio0::WalkEnd::SinkFailed:
        break;
    }
    return DecodeStatus::ReadFailed;
}

// Reads the header and the extent: what needs no walk.
mio0::Status check_extent(BlockInput& input, BlockInfo& info)
{
    // Each extend reaches one byte past what is needed: the partner of a
    // pair-swapped odd last byte, read when the input has it.
    if (!input.extend(mio0::header_size + 1))
        return DecodeStatus::ReadFailed;
    if (input.available() < mio0::header_size)
        return DecodeStatus::HeaderCutShort;
    std::uint8_t stored[mio0::header_size];
    if (!input.read_stored(0, stored, sizeof stored))
        return DecodeStatus::ReadFailed;
    if (const DecodeStatus status = mio0::parse_header(stored, info.header); status != DecodeStatus::Ok)
        return status;
    const mio0::BlockHeader& header = info.header;
    if (!input.extend(std::uint64_t{header.literals_offset} + 1))
        return DecodeStatus::ReadFailed;
    if (header.literals_offset > input.available())
        return DecodeStatus::Truncated;
    if (!input.count_ones(mio0::header_size, header.pairs_offset, header.swapped, info.literal_count))
        return DecodeStatus::ReadFailed;
    if (!input.extend(info.stored_length() + 1))
        return DecodeStatus::ReadFailed;
    if (input.available() - header.literals_offset < info.literal_count)
        return DecodeStatus::Truncated;
    return DecodeStatus::Ok;
}

mio0::Status check_walk(BlockInput& input, const mio0::BlockHeader& header, PieceStream& layout, PieceStream& pairs)
{
    const std::uint32_t pair_count = std::min(header.pair_count(), mio0::check_pairs);
    if (!layout.reset(input, header.swapped, mio0::header_size,
                      std::min(header.layout_length(), mio0::check_layout_bytes), mio0::check_layout_bytes) ||
        !pairs.reset(input, header.swapped, header.pairs_offset, 2 * std::uint64_t{pair_count},
                     2 * mio0::check_pairs))
        return DecodeStatus::OutOfMemory;
    mio0::CountSink sink;
    std::uint32_t produced = 0;
    return walk_end_status(mio0::walk_block(layout, pairs, pair_count,
                                            std::min(header.decompressed_size, mio0::check_horizon), sink, produced));
}

// Collects the output in memory.
class BufferTarget final : public mio0::OutputTarget {
public:
    explicit BufferTarget(ByteBuffer& buffer) : buffer_(buffer) { buffer_.release(); }
    bool take(const std::uint8_t* bytes, std::size_t length) override
    {
        if (buffer_.size() - used_ < length) {
            const std::size_t grown = std::max(used_ + length, 2 * buffer_.size());
            if (!buffer_.resize(grown))
                return false;
        }
        std::memcpy(buffer_.data() + used_, bytes, length);
        used_ += length;
        return true;
    }
    bool trim() { return buffer_.resize(used_); }

private:
    ByteBuffer& buffer_;
    std::size_t used_ = 0;
};

} // namespace

mio0::Status BlockChecker::check(BlockInput& input, BlockInfo& info)
{
    if (const DecodeStatus status = check_extent(input, info); status != DecodeStatus::Ok)
        return status;
    return check_walk(input, info.header, layout_, pairs_);
}

mio0::Status check_block(BlockInput& input, BlockInfo& info)
{
    BlockChecker checker;
    return checker.check(input, info);
}

mio0::Status check_block(std::span<const std::uint8_t> file, std::uint64_t offset, BlockInfo& info)
{
    mio0::MemoryInput input(offset < file.size() ? file.subspan(static_cast<std::size_t>(offset))
                                                 : std::span<const std::uint8_t>{});
    return check_block(input, info);
}

mio0::Status decode_checked(BlockInput& input, const BlockInfo& info, mio0::OutputTarget& target,
                            std::uint32_t& produced, const DecodeTuning& tuning)
{
    const mio0::BlockHeader& header = info.header;
    PieceStream layout;
    PieceStream pairs;
    PieceStream literals;
    mio0::CopySink sink(literals, target);
    if (!layout.reset(input, header.swapped, mio0::header_size, header.layout_length(), tuning.input_piece) ||
        !pairs.reset(input, header.swapped, header.pairs_offset, 2 * std::uint64_t{header.pair_count()},
                     tuning.input_piece) ||
        !literals.reset(input, header.swapped, header.literals_offset, info.literal_count, tuning.input_piece) ||
        !sink.reset(tuning.output_piece))
        return DecodeStatus::OutOfMemory;
    switch (mio0::walk_block(layout, pairs, header.pair_count(), header.decompressed_size, sink, produced)) {
    case mio0::WalkEnd::Done:
        return sink.finish() ? DecodeStatus::Ok : DecodeStatus::WriteFailed;
    case mio0::WalkEnd::BadReference:
        return DecodeStatus::BadReference; // the input changed since the check
    case mio0::WalkEnd::ReadFailed:
        return DecodeStatus::ReadFailed;
    case mio0::WalkEnd::SinkFailed:
        break;
    }
    return sink.failed_read() ? DecodeStatus::ReadFailed : DecodeStatus::WriteFailed;
}

mio0::Status decode_in_memory(std::span<const std::uint8_t> stored, const BlockInfo& info,
                              std::span<std::uint8_t> output, std::uint32_t& produced, const DecodeTuning& tuning)
{
    const mio0::BlockHeader& header = info.header;
    const std::span<std::uint8_t> out = output.first(header.decompressed_size);
    PieceStream layout;
    PieceStream pairs;
    PieceStream literals;
    // The check put the block's L + N bytes inside `stored`. The streams
    // are read where they are. In pair-swapped storage so are the layout
    // and the pairs when P is even, which makes them whole stored pairs;
    // the literals, at any position, come in pieces put in order.
    const std::uint8_t* const block = stored.data();
    mio0::MemoryInput input(stored);
    const auto walk = [&](auto& sink) {
        return walk_end_status(
            mio0::walk_block(layout, pairs, header.pair_count(), header.decompressed_size, sink, produced));
    };
    if (!header.swapped || header.pairs_offset % 2 == 0) {
        const std::uint8_t* const readable_end =
            block + (header.swapped ? stored.size() & ~std::size_t{1} : stored.size());
        layout.view(block + mio0::header_size, header.layout_length(), readable_end);
        pairs.view(block + header.pairs_offset, 2 * std::size_t{header.pair_count()}, readable_end);
        if (header.swapped) {
            // Small pieces: a long run of literals is put in order straight
            // from the block into the output, and a large piece would have
            // put in order, before it, many of the bytes that run takes.
            constexpr std::size_t swapped_literal_piece = 4096;
            if (!literals.reset(input, true, header.literals_offset, info.literal_count,
                                std::min(tuning.input_piece, swapped_literal_piece)))
                return DecodeStatus::OutOfMemory;
            mio0::SpanSink<true> sink(literals, out, &input);
            return walk(sink);
        }
        literals.view(block + header.literals_offset, static_cast<std::size_t>(info.literal_count), readable_end);
        mio0::SpanSink<false> sink(literals, out);
        return walk(sink);
    }
    if (!layout.reset(input, true, mio0::header_size, header.layout_length(), tuning.input_piece) ||
        !pairs.reset(input, true, header.pairs_offset, 2 * std::uint64_t{header.pair_count()}, tuning.input_piece) ||
        !literals.reset(input, true, header.literals_offset, info.literal_count, tuning.input_piece))
        return DecodeStatus::OutOfMemory;
    mio0::SpanSink<false> sink(literals, out);
    return walk(sink);
}

mio0::Status decode_block(std::span<const std::uint8_t> file, std::uint64_t offset, ByteBuffer& output,
                          BlockInfo& info, const DecodeTuning& tuning)
{
    mio0::MemoryInput input(offset < file.size() ? file.subspan(static_cast<std::size_t>(offset))
                                                 : std::span<const std::uint8_t>{});
    output.release();
    if (const DecodeStatus status = check_block(input, info); status != DecodeStatus::Ok)
        return status;
    BufferTarget target(output);
    std::uint32_t produced = 0;
    const DecodeStatus status = decode_checked(input, info, target, produced, tuning);
    if (status == DecodeStatus::WriteFailed)
        return DecodeStatus::OutOfMemory; // the buffer could not grow
    if (status != DecodeStatus::Ok || !target.trim())
        return status == DecodeStatus::Ok ? DecodeStatus::OutOfMemory : status;
    return DecodeStatus::Ok;
}
