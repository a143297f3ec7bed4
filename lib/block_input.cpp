/*
 * Reads a block's bytes for checking and decoding, in the stored order or with byte pairs swapped
 * back, and counts 1 bits over stored ranges. read() sends plain storage straight to read_stored
 * and swapped storage to read_swapped; the default read_swapped reads the covering stored range
 * into scratch_, swaps it there and copies the wanted bytes out, while MemoryInput swaps directly
 * from memory. PieceStream pulls a range through read() one piece at a time into a reused buffer.
 */
#include "block_input.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "byte_pairs.hpp"
#include "mio0_format.hpp"

namespace mio0 {

namespace {

// Each step copies four words with memcpy, so the bytes need no alignment, then counts the tail
// bytes one by one: with 8-byte words, 37 bytes are one 32-byte step plus 5 single bytes.
template <typename Word>
std::uint64_t count_ones_words(const std::uint8_t* bytes, std::size_t length)
{
    std::uint64_t ones = 0;
    std::size_t k = 0;
    for (; k + 4 * sizeof(Word) <= length; k += 4 * sizeof(Word)) {
        Word w[4];
        std::memcpy(w, bytes + k, sizeof w);
        ones += static_cast<unsigned>(std::popcount(w[0])) + static_cast<unsigned>(std::popcount(w[1])) +
                static_cast<unsigned>(std::popcount(w[2])) + static_cast<unsigned>(std::popcount(w[3]));
    }
    for (; k < length; ++k)
        ones += static_cast<unsigned>(std::popcount(bytes[k]));
    return ones;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Built for the popcnt instruction, so it runs only after count_ones has checked that the
// processor has it.
[[gnu::target("popcnt")]] std::uint64_t count_ones_popcnt(const std::uint8_t* bytes, std::size_t length)
{
    return count_ones_words<std::uint64_t>(bytes, length);
}
#endif

// Bounds scratch_ when counting: 100 000 stored bytes are read as 65 536 and then 34 464.
constexpr std::size_t count_piece = std::size_t{64} << 10;

} // namespace

std::uint64_t count_ones(const std::uint8_t* bytes, std::size_t length)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Static, so the processor is queried only on the first call.
    static const bool has_popcnt = __builtin_cpu_supports("popcnt");
    if (has_popcnt)
        return count_ones_popcnt(bytes, length);
#endif
    return count_ones_words<std::uint64_t>(bytes, length);
}

// An empty or reversed range counts 0 and succeeds without reading anything or growing scratch_.
bool BlockInput::count_ones_stored(std::uint64_t from, std::uint64_t to, std::uint64_t& ones)
{
    ones = 0;
    if (from >= to)
        return true;
    if (!scratch_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(to - from, count_piece))))
        return false;
    for (std::uint64_t at = from; at < to;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(to - at, count_piece));
        if (!read_stored(at, scratch_.data(), piece))
            return false;
        ones += mio0::count_ones(scratch_.data(), piece);
        at += piece;
    }
    return true;
}

bool BlockInput::read(std::uint64_t at, std::uint8_t* bytes, std::size_t length, bool swapped)
{
    if (!swapped)
        return read_stored(at, bytes, length);
    if (length == 0)
        return true;
    return read_swapped(at, bytes, length);
}

// Which stored range covers the wanted bytes depends on available_. That is why the input must
// already be extended past the block.
bool BlockInput::read_swapped(std::uint64_t at, std::uint8_t* bytes, std::size_t length)
{
    const StoredRange range = stored_range(at, length, available_, true);
    const auto stored = static_cast<std::size_t>(range.last - range.first);
    if (scratch_.size() < stored && !scratch_.resize(stored))
        return false;
    if (!read_stored(range.first, scratch_.data(), stored))
        return false;
    swap_byte_pairs(scratch_.data(), stored);
    std::memcpy(bytes, scratch_.data() + (at - range.first), length);
    return true;
}

bool BlockInput::count_ones(std::uint64_t from, std::uint64_t to, bool swapped, std::uint64_t& ones)
{
    // Swapping only exchanges the two bytes of a pair, so with an even `from` and an even end the
    // same stored bytes are counted. An odd end would cut a pair, so its last byte is fetched on
    // its own.
    if (!swapped || to % 2 == 0 || to <= from)
        return count_ones_stored(from, to, ones); // the same stored bytes, in another order
    // An odd end: block byte to - 1 is stored at `to`, or at to - 1 itself
    // where the input ends there.
    std::uint8_t last = 0;
    if (!count_ones_stored(from, to - 1, ones) || !read_stored(stored_position(to - 1, available_, true), &last, 1))
        return false;
    ones += static_cast<unsigned>(std::popcount(last));
    return true;
}

bool MemoryInput::read_stored(std::uint64_t at, std::uint8_t* bytes, std::size_t length)
{
    // Written as a subtraction so that at + length cannot overflow.
    if (at > bytes_.size() || length > bytes_.size() - at)
        return false;
    if (length > 0)
        std::memcpy(bytes, bytes_.data() + at, length);
    return true;
}

bool MemoryInput::read_swapped(std::uint64_t at, std::uint8_t* bytes, std::size_t length)
{
    const StoredRange range = stored_range(at, length, available_, true);
    if (range.last > bytes_.size())
        return false;
    const std::uint8_t* const stored = bytes_.data();
    std::uint64_t b = at;
    std::size_t k = 0;
    // Handles an odd start by taking its partner byte first; the rest then begins on an even pair.
    if (b % 2 == 1) // its partner, b - 1, lies before it
        bytes[k++] = stored[b++ - 1];
    // Whole pairs b, b + 1 (b even) with both bytes inside the input.
    const std::size_t pairs = static_cast<std::size_t>(std::min<std::uint64_t>(length - k, available_ - b) / 2);
    copy_swapping_pairs(bytes + k, stored + b, 2 * pairs);
    b += 2 * std::uint64_t{pairs};
    k += 2 * pairs;
    for (; k < length; ++k, ++b)
        bytes[k] = stored[stored_position(b, available_, true)];
    return true;
}

bool ReaderInput::read_stored(std::uint64_t at, std::uint8_t* bytes, std::size_t length)
{
    if (length == 0)
        return true;
    const std::uint64_t position = offset_ + at;
    // The reader is the caller's: its size is checked here, not trusted to
    // have been kept by the reader itself.
    if (at > available_ || length > available_ - at)
        return false;
    // The reader is addressed from the start of its input, so the block's offset is added; it
    // signals success with 0.
    return reader_.read(reader_.context, position, bytes, length) == 0;
}

bool ReaderInput::extend(std::uint64_t want)
{
    if (reader_.extend == nullptr || available_ >= want)
        return true;
    // Saturates instead of wrapping when offset_ + want would overflow.
    const std::uint64_t target = want > UINT64_MAX - offset_ ? UINT64_MAX : offset_ + want;
    std::uint64_t size = reader_.size;
    if (reader_.extend(reader_.context, target, &size) != 0)
        return false;
    // A reader never takes back what it once had.
    if (size > reader_.size)
        reader_.size = size;
    available_ = offset_ < reader_.size ? reader_.size - offset_ : 0;
    return true;
}

bool PieceStream::reset(BlockInput& input, bool swapped, std::uint64_t start, std::uint64_t length,
                        std::size_t piece)
{
    input_ = &input;
    swapped_ = swapped;
    failed_ = false;
    next_ = start;
    remaining_ = length;
    // Clamped between slack and the range or piece size: a 10-byte range with 128 KiB pieces gets
    // a piece of 64.
    piece_ = std::max(slack, static_cast<std::size_t>(std::min<std::uint64_t>(piece, length)));
    // The buffer is reused across resets and only grown.
    if (buffer_.size() < piece_ + slack) {
        // Zeros, so that the slack a wide copy reads past the range is
        // never uninitialised memory.
        if (!buffer_.assign_zeros(piece_ + slack))
            return false;
    }
    cur = end = buffer_.data();
    wide_end = end + slack;
    return true;
}

void PieceStream::view(const std::uint8_t* bytes, std::size_t length, const std::uint8_t* readable_end)
{
    input_ = nullptr;
    swapped_ = false;
    failed_ = false;
    remaining_ = 0;
    cur = bytes;
    end = bytes + length;
    // Whole moves may read as far as the memory reaches past end, but never more than slack bytes.
    wide_end = readable_end - end > static_cast<std::ptrdiff_t>(slack) ? end + slack : readable_end;
}

void PieceStream::skip(std::uint64_t n)
{
    const auto have = static_cast<std::uint64_t>(end - cur);
    if (n <= have) {
        cur += n;
        return;
    }
    cur = end;
    // Bytes skipped past the buffer are never read; only the position moves. This needs n <=
    // left().
    next_ += n - have;
    remaining_ -= n - have;
}

std::size_t PieceStream::refill(std::size_t want)
{
    (void)want;
    const auto have = static_cast<std::size_t>(end - cur);
    if (remaining_ == 0 || failed_)
        return have;
    std::uint8_t* const base = buffer_.data();
    // Keeps the unserved bytes at the front so the new piece continues them.
    if (have > 0)
        std::memmove(base, cur, have);
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(piece_ - have, remaining_));
    cur = base;
    end = base + have;
    wide_end = end + slack;
    if (!input_->read(next_, base + have, take, swapped_)) {
        // Once a read fails, later refills return only the bytes still at hand.
        failed_ = true;
        return have;
    }
    next_ += take;
    remaining_ -= take;
    end += take;
    wide_end = end + slack;
    return have + take;
}

} // namespace mio0
