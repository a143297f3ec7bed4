#pragma once

// Writing the tokens of a parse into a block: the three streams a block
// holds, and their assembly behind the header once the parse is complete.

#include <cstddef>
#include <cstdint>
#include <span>

#include "byte_buffer.hpp"
#include "encoder.hpp"
#include "mio0_format.hpp"

// Where the tokens of the parse go, in order: one flag per token in the
// layout region, pair words in their own stream. Literals are counted only:
// their bytes are the input's, gathered once the parse is complete and
// their place in the block is known. The caller gives each stream room for
// the most it can get.
class TokenStreams {
public:
    TokenStreams(std::uint8_t* layout, std::uint8_t* pairs) : layout_(layout), pairs_(pairs) {}

    // `count` literals in a row.
    void literals(std::size_t count)
    {
        literal_count_ += count;
        while (count != 0) {
            const std::size_t room = 32 - flag_count_;
            const auto taken = static_cast<unsigned>(count < room ? count : room);
            // taken ones, below the flags_count_ already used, counted from bit 31
            flags_ |= static_cast<std::uint32_t>(((std::uint64_t{1} << taken) - 1) << (32 - flag_count_ - taken));
            flag_count_ += taken;
            count -= taken;
            if (flag_count_ == 32)
                flush();
        }
    }

    void pair(std::uint16_t word)
    {
        *pairs_++ = static_cast<std::uint8_t>(word >> 8);
        *pairs_++ = static_cast<std::uint8_t>(word);
        ++pair_count_;
        if (++flag_count_ == 32)
            flush();
    }

    // Writes the last flags, padded with zero bits to a whole 32-bit word.
    void finish()
    {
        if (flag_count_ != 0)
            mio0::write_be32(layout_, flags_);
    }

    std::uint64_t tokens() const { return pair_count_ + literal_count_; }
    std::uint64_t pairs() const { return pair_count_; }
    std::uint64_t literals() const { return literal_count_; }

private:
    void flush()
    {
        mio0::write_be32(layout_, flags_);
        layout_ += 4;
        flags_ = 0;
        flag_count_ = 0;
    }

    std::uint8_t* layout_;
    std::uint8_t* pairs_;
    std::uint32_t flags_ = 0;
    unsigned flag_count_ = 0;
    std::uint64_t pair_count_ = 0;
    std::uint64_t literal_count_ = 0;
};

// Builds one block in normal storage from the tokens of a parse of `input`.
//
// In a block's own room (the first two constructors), the block is first
// laid out with room for the most flags, and pairs and literals, that many
// bytes can give; finish() moves the pairs next to the layout once its size
// is known and copies the literals from the input behind them. Pages of
// that room that are never written cost no memory, and the block only
// shrinks, so it is never moved.
//
// Streamed (streamed()), only the header, the layout region and the pairs
// are held, with room for the most of each; write_to() then passes the
// block on in pieces, the literals gathered from the input a piece at a
// time. The literals, a byte for every byte of the input that no pair
// covers, are never held: memory is the input's eighth for the flags at
// most, and two bytes a pair.
class BlockBuilder {
public:
    BlockBuilder(ByteBuffer& block, std::span<const std::uint8_t> input) : owned_(&block), input_(input) {}
    // Builds in a caller's buffer, which must hold room_for(input.size())
    // bytes: nothing is allocated for the block, and nothing copied after.
    BlockBuilder(std::span<std::uint8_t> room, std::span<const std::uint8_t> input) : room_(room), input_(input) {}
    // Holds the header and the streams of pairs and flags in `streams`.
    static BlockBuilder streamed(ByteBuffer& streams, std::span<const std::uint8_t> input)
    {
        BlockBuilder builder(streams, input);
        builder.streamed_ = true;
        return builder;
    }

    // The bytes a block of `input_size` bytes is built in.
    static std::size_t room_for(std::size_t input_size);
    // The finished block's length.
    std::uint64_t length() const { return length_; }

    // Makes the room; tokens() may be used only after it returned Ok.
    EncodeStatus start();
    TokenStreams& tokens() { return tokens_; }

    // Writes the header and closes up the streams, once every token is in.
    EncodeStatus finish();

    // Passes a streamed block, once finished, to `sink`: each piece but the
    // last exactly block_piece bytes. OutOfMemory before the first piece,
    // or WriteFailed when the sink refuses one (the block is then cut).
    EncodeStatus write_to(mio0::OutputTarget& sink) const;

private:
    template <typename Run>
    bool for_each_literal_run(const std::uint8_t* pairs, Run&& run) const;

    std::uint8_t* base() const { return owned_ != nullptr ? owned_->data() : room_.data(); }
    std::size_t pairs_at() const;

    ByteBuffer* owned_ = nullptr;
    std::span<std::uint8_t> room_;
    std::span<const std::uint8_t> input_;
    bool streamed_ = false;
    std::uint64_t length_ = 0;
    std::uint32_t pairs_offset_ = 0;
    TokenStreams tokens_{nullptr, nullptr};
};
