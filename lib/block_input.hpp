#pragma once

// Reading a block's bytes from where it is stored: memory or a caller's
// reader, either storage, in pieces.

#include <cstddef>
#include <cstdint>
#include <span>

#include "byte_buffer.hpp"
#include "mio0/mio0.h"

namespace mio0 {

// Count of 1 bits in `length` bytes.
std::uint64_t count_ones(const std::uint8_t* bytes, std::size_t length);

// The stored bytes of one block and of what follows it in the input, at
// positions counted from the block's first byte.
class BlockInput {
public:
    explicit BlockInput(std::uint64_t available) : available_(available) {}
    BlockInput(const BlockInput&) = delete;
    BlockInput& operator=(const BlockInput&) = delete;
    virtual ~BlockInput() = default;

    // Bytes of the input from the block's first byte to the input's end, as
    // far as it is known.
    std::uint64_t available() const { return available_; }

    // An input whose end is not known yet (a pipe) learns more of it here:
    // available() becomes at least `want`, or all there is. The stored
    // position of a pair-swapped byte depends on available(), so every
    // reader of a block extends the input past the block's last byte before
    // it reads the block's bytes. False on a read failure.
    virtual bool extend(std::uint64_t want)
    {
        (void)want;
        return true;
    }

    // Copies stored bytes [at, at + length), all below available(). False
    // after an I/O error, or when the input turns out shorter (it changed).
    virtual bool read_stored(std::uint64_t at, std::uint8_t* bytes, std::size_t length) = 0;

    // Count of 1 bits in stored bytes [from, to), to <= available().
    virtual bool count_ones_stored(std::uint64_t from, std::uint64_t to, std::uint64_t& ones);

    // Block bytes [at, at + length) in the order the block has them, read
    // from the given storage (stored_position). Requires at + length <=
    // available(). False as read_stored, or when memory runs out.
    bool read(std::uint64_t at, std::uint8_t* bytes, std::size_t length, bool swapped);

    // Count of 1 bits in block bytes [from, to), `from` even.
    bool count_ones(std::uint64_t from, std::uint64_t to, bool swapped, std::uint64_t& ones);

protected:
    // read() of a pair-swapped block: the stored bytes into scratch, put
    // back in order there, then copied out. Inputs that hold their bytes
    // in memory do it in one pass.
    virtual bool read_swapped(std::uint64_t at, std::uint8_t* bytes, std::size_t length);

    std::uint64_t available_;

private:
    ByteBuffer scratch_; // stored bytes of a pair-swapped read
};

// A block held in memory: `bytes` runs from the block's first byte to the
// end of the input.
class MemoryInput final : public BlockInput {
public:
    explicit MemoryInput(std::span<const std::uint8_t> bytes) : BlockInput(bytes.size()), bytes_(bytes) {}
    bool read_stored(std::uint64_t at, std::uint8_t* bytes, std::size_t length) override;

protected:
    bool read_swapped(std::uint64_t at, std::uint8_t* bytes, std::size_t length) override;

private:
    std::span<const std::uint8_t> bytes_;
};

// A block at `offset` of a caller's reader (mio0_reader).
class ReaderInput final : public BlockInput {
public:
    ReaderInput(const mio0_reader& reader, std::uint64_t offset)
        : BlockInput(offset < reader.size ? reader.size - offset : 0), reader_(reader), offset_(offset)
    {
    }
    bool read_stored(std::uint64_t at, std::uint8_t* bytes, std::size_t length) override;
    bool extend(std::uint64_t want) override;

private:
    mio0_reader reader_;
    std::uint64_t offset_;
};

// Block bytes [start, start + length) served in pieces: `cur` to `end` are
// the bytes at hand. Whole moves may read up to `wide_end`: a buffer of
// pieces has `slack` readable bytes past `end`; a view of bytes in memory
// has what the memory has past them, up to `slack`.
class PieceStream {
public:
    static constexpr std::size_t slack = 64;

    PieceStream() = default;
    PieceStream(const PieceStream&) = delete;
    PieceStream& operator=(const PieceStream&) = delete;

    // Starts over on another range; nothing is read until the first fill.
    // False when the buffer of `piece` bytes cannot be had.
    [[nodiscard]] bool reset(BlockInput& input, bool swapped, std::uint64_t start, std::uint64_t length,
                             std::size_t piece);

    // Serves the `length` bytes at `bytes`, held in memory in the block's
    // order, where they are: no copy, no fill. Memory up to `readable_end`
    // (at least bytes + length) may be read by whole moves.
    void view(const std::uint8_t* bytes, std::size_t length, const std::uint8_t* readable_end);

    // Makes at least `want` bytes available at `cur`, or all that are left
    // of the range; returns how many are at hand. A want above slack may get
    // fewer while more are left: a piece holds at least slack bytes, at
    // most `piece`.
    std::size_t fill(std::size_t want)
    {
        const auto have = static_cast<std::size_t>(end - cur);
        return have >= want ? have : refill(want);
    }
    bool failed() const { return failed_; }

    // Of a stream read in pieces: the block position of `at`, one of the
    // bytes at hand; the bytes of the range not yet served, at hand or not;
    // and a pass over n of those (n <= left()) without reading them.
    std::uint64_t position(const std::uint8_t* at) const { return next_ - static_cast<std::uint64_t>(end - at); }
    std::uint64_t left() const { return remaining_ + static_cast<std::uint64_t>(end - cur); }
    void skip(std::uint64_t n);

    const std::uint8_t* cur = nullptr;
    const std::uint8_t* end = nullptr;
    const std::uint8_t* wide_end = nullptr;

private:
    std::size_t refill(std::size_t want);

    BlockInput* input_ = nullptr;
    bool swapped_ = false;
    bool failed_ = false;
    std::uint64_t next_ = 0;      // block position of the next byte to read
    std::uint64_t remaining_ = 0; // bytes of the range not yet read
    std::size_t piece_ = 0;
    ByteBuffer buffer_;
};

} // namespace mio0
