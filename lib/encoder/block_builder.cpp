#include "block_builder.hpp"

#include <bit>
#include <cstring>

namespace {

// One flag per token, 32 to a word; at most one token a byte.
std::size_t layout_room(std::size_t input_size) { return (input_size + 31) / 32 * 4; }

// Pairs and literals together take at most a byte a byte: a literal takes
// one, a pair two for at least 3. The pairs are written at the start of
// this room and the literals go behind them at the end, so the block never
// grows past it: growing can move a buffer, and a move writes every page of
// the room.
std::size_t streams_room(std::size_t input_size) { return input_size; }

} // namespace

std::size_t BlockBuilder::room_for(std::size_t input_size)
{
    return mio0::header_size + layout_room(input_size) + streams_room(input_size);
}

EncodeStatus BlockBuilder::start()
{
    const std::size_t input_size = input_.size();
    const std::size_t pairs_at = mio0::header_size + layout_room(input_size);
    if (owned_ != nullptr) {
        if (!owned_->resize(room_for(input_size)))
            return EncodeStatus::OutOfMemory;
    } else if (room_.size() < room_for(input_size)) {
        return EncodeStatus::OutputTooSmall;
    }
    tokens_ = TokenStreams(base() + mio0::header_size, base() + pairs_at);
    return EncodeStatus::Ok;
}

// Walks the tokens in the layout and the pair words and copies the bytes of
// the literals from the input, a run at a time. The layout and pairs were
// written by this parse, whose tokens cover the input exactly.
void BlockBuilder::gather_literals(std::uint8_t* literals) const
{
    const std::uint8_t* const layout = base() + mio0::header_size;
    const std::uint8_t* pair = layout + (tokens_.tokens() + 31) / 32 * 4;
    const std::uint8_t* const input = input_.data();
    std::size_t position = 0;    // in the input, of the next token
    std::size_t run_start = 0;   // of the literals not copied yet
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
            if (position != run_start) {
                std::memcpy(literals, input + run_start, position - run_start);
                literals += position - run_start;
            }
            position += (pair[0] >> 4) + mio0::min_match;
            run_start = position;
            pair += 2;
            ++used;
        }
    }
    if (position != run_start)
        std::memcpy(literals, input + run_start, position - run_start);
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

    const std::size_t pairs_at = mio0::header_size + layout_room(input_size);
    std::memmove(base() + pairs_offset, base() + pairs_at, static_cast<std::size_t>(2 * tokens_.pairs()));
    if (tokens_.literals() != 0)
        gather_literals(base() + literals_offset);
    length_ = static_cast<std::size_t>(literals_offset + tokens_.literals());
    if (owned_ != nullptr && !owned_->resize(length_))
        return EncodeStatus::OutOfMemory;

    mio0::write_header(base(), {false, static_cast<std::uint32_t>(input_size),
                                       static_cast<std::uint32_t>(pairs_offset),
                                       static_cast<std::uint32_t>(literals_offset)});
    return EncodeStatus::Ok;
}
