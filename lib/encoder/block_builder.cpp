#include "block_builder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace {

// One flag per token, 32 to a word; at most one token a byte.
std::size_t layout_room(std::size_t input_size) { return (input_size + 31) / 32 * 4; }

// Pairs and literals together take at most a byte a byte: a literal takes
// one, a pair two for at least 3. The pairs are written at the start of
// this room and the literals go behind them at the end, so the block never
// grows past it: growing can move a buffer, and a move writes every page of
// the room.
std::size_t streams_room(std::size_t input_size) { return input_size; }

// A pair covers 3 bytes or more, so there are at most a third as many pairs
// as bytes, 2 bytes each.
std::size_t pairs_room(std::size_t input_size) { return input_size / 3 * 2; }

// Gathers a block's bytes into pieces of exactly block_piece bytes, the last
// one shorter. Runs that start a piece and fill it go to the sink where they
// are, without a copy.
class PieceWriter {
public:
    PieceWriter(mio0::OutputTarget& sink, std::uint8_t* piece) : sink_(sink), piece_(piece) {}

    bool put(const std::uint8_t* bytes, std::size_t length)
    {
        while (length != 0) {
            if (used_ == 0 && length >= block_piece) {
                if (!sink_.take(bytes, block_piece))
                    return false;
                bytes += block_piece;
                length -= block_piece;
                continue;
            }
            const std::size_t taken = std::min(length, block_piece - used_);
            std::memcpy(piece_ + used_, bytes, taken);
            used_ += taken;
            bytes += taken;
            length -= taken;
            if (used_ == block_piece && !flush())
                return false;
        }
        return true;
    }

    bool flush()
    {
        const std::size_t length = std::exchange(used_, 0);
        return length == 0 || sink_.take(piece_, length);
    }

private:
    mio0::OutputTarget& sink_;
    std::uint8_t* piece_;
    std::size_t used_ = 0;
};

} // namespace

std::size_t BlockBuilder::room_for(std::size_t input_size)
{
    return mio0::header_size + layout_room(input_size) + streams_room(input_size);
}

// Where the pairs are written while the parse runs: behind the room for the
// most flags.
std::size_t BlockBuilder::pairs_at() const { return mio0::header_size + layout_room(input_.size()); }

EncodeStatus BlockBuilder::start()
{
    const std::size_t input_size = input_.size();
    const std::size_t room = streamed_ ? pairs_at() + pairs_room(input_size) : room_for(input_size);
    if (owned_ != nullptr) {
        if (!owned_->resize(room))
            return EncodeStatus::OutOfMemory;
    } else if (room_.size() < room) {
        return EncodeStatus::OutputTooSmall;
    }
    tokens_ = TokenStreams(base() + mio0::header_size, base() + pairs_at());
    return EncodeStatus::Ok;
}

// Calls run(start, length) for each run of literals, in order, with the
// bytes of the input they stand for; stops when it returns false. Walks
// the tokens in the layout and the pair words from `pairs` on. The layout
// and pairs were written by this parse, whose tokens cover the input
// exactly.
template <typename Run>
bool BlockBuilder::for_each_literal_run(const std::uint8_t* pair, Run&& run) const
{
    const std::uint8_t* const layout = base() + mio0::header_size;
    const std::uint8_t* const input = input_.data();
    std::size_t position = 0;    // in the input, of the next token
    std::size_t run_start = 0;   // of the literals not passed on yet
    std::uint64_t left = tokens_.tokens();
    for (std::size_t word_at = 0; left != 0; word_at += 4) {
        const std::uint32_t word = mio0::read_be32(layout + word_at, 0);
        const auto count = static_cast<unsigned>(left < 32 ? left : 32);
        left -= count;
        for (unsigned used = 0; used < count;) {
            const std::uint32_t rest = word << used; // used < 32
            const auto ones = static_cast<unsigned>(std::countl_one(rest));
            if (ones != 0) {
                const unsigned taken = ones < count - used ? ones : count - used;
                position += taken;
                used += taken;
                continue;
            }
            if (position != run_start && !run(input + run_start, position - run_start))
                return false;
            position += (pair[0] >> 4) + mio0::min_match;
            run_start = position;
            pair += 2;
            ++used;
        }
    }
    return position == run_start || run(input + run_start, position - run_start);
}

EncodeStatus BlockBuilder::finish()
{
    tokens_.finish();
    const std::uint64_t layout_bytes = (tokens_.tokens() + 31) / 32 * 4;
    if (layout_bytes > mio0::max_layout_bytes)
        return EncodeStatus::InputTooLarge;
    const std::uint64_t pairs_offset = mio0::header_size + layout_bytes;
    const std::uint64_t literals_offset = pairs_offset + 2 * tokens_.pairs();
    const std::size_t input_size = input_.size();
    if (literals_offset > 0xFFFFFFFFu || input_size > 0xFFFFFFFFu)
        return EncodeStatus::InputTooLarge;
    pairs_offset_ = static_cast<std::uint32_t>(pairs_offset);
    length_ = literals_offset + tokens_.literals();

    if (!streamed_) {
        std::memmove(base() + pairs_offset, base() + pairs_at(), static_cast<std::size_t>(2 * tokens_.pairs()));
        if (tokens_.literals() != 0) {
            std::uint8_t* literals = base() + literals_offset;
            for_each_literal_run(base() + pairs_offset, [&](const std::uint8_t* bytes, std::size_t length) {
                std::memcpy(literals, bytes, length);
                literals += length;
                return true;
            });
        }
        if (owned_ != nullptr && !owned_->resize(static_cast<std::size_t>(length_)))
            return EncodeStatus::OutOfMemory;
    }

    mio0::write_header(base(), {false, static_cast<std::uint32_t>(input_size),
                                       static_cast<std::uint32_t>(pairs_offset),
                                       static_cast<std::uint32_t>(literals_offset)});
    return EncodeStatus::Ok;
}

// The header and layout region are held together, the pairs where the
// parse wrote them.
EncodeStatus BlockBuilder::write_to(mio0::OutputTarget& sink) const
{
    ByteBuffer piece;
    if (!piece.resize(block_piece))
        return EncodeStatus::OutOfMemory;
    PieceWriter out(sink, piece.data());
    const bool written = out.put(base(), pairs_offset_) &&
                         out.put(base() + pairs_at(), static_cast<std::size_t>(2 * tokens_.pairs())) &&
                         for_each_literal_run(base() + pairs_at(), [&](const std::uint8_t* bytes, std::size_t length) {
                             return out.put(bytes, length);
                         }) &&
                         out.flush();
    return written ? EncodeStatus::Ok : EncodeStatus::WriteFailed;
}
