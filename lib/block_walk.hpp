#pragma once

// The one walk over a block's layout bits and pairs. Decoding is the walk
// with a sink that copies bytes (CopySink, through a window passed on in
// pieces, or SpanSink, straight into a caller's buffer); checking is the
// same walk with a sink that copies nothing (CountSink). A block is
// therefore accepted by the check exactly when decoding it succeeds.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "block_input.hpp"
#include "byte_buffer.hpp"
#include "mio0_format.hpp"
#include "output_target.hpp"

namespace mio0 {

enum class WalkEnd : std::uint8_t {
    Done,         // `end` bytes produced, flags used up, or a 0 flag with no pair left
    BadReference, // a pair reaching before the first output byte
    ReadFailed,   // a stream could not be read
    SinkFailed,   // the sink gave up (its own reason)
};

// Beyond max_distance bytes of output no pair can reach before the first
// byte, so a check needs to walk only that far. Every flag produces at least
// one byte and every pair at least min_match, unless it ends the walk, so
// the check reads at most these many layout bytes and pairs.
inline constexpr std::uint32_t check_horizon = max_distance;
inline constexpr std::uint32_t check_layout_bytes = check_horizon / 8;
inline constexpr std::uint32_t check_pairs = (check_horizon + min_match - 1) / min_match;

// Flags in the order they are used, flag k at bit k, from 8 layout bytes
// loaded little-endian: each byte holds its flags most significant bit
// first, so the bits of each byte are reversed.
inline std::uint64_t flags_in_order(std::uint64_t v)
{
    v = (v >> 1 & 0x5555'5555'5555'5555) | (v & 0x5555'5555'5555'5555) << 1;
    v = (v >> 2 & 0x3333'3333'3333'3333) | (v & 0x3333'3333'3333'3333) << 2;
    return (v >> 4 & 0x0F0F'0F0F'0F0F'0F0F) | (v & 0x0F0F'0F0F'0F0F'0F0F) << 4;
}

inline std::uint64_t load_le64(const std::uint8_t* at)
{
    std::uint64_t v;
    std::memcpy(&v, at, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

inline void store_le64(std::uint8_t* at, std::uint64_t v)
{
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    std::memcpy(at, &v, 8);
}

// Reads of the layout and pairs in the block's own order. A sink whose
// streams are the stored bytes of a pair-swapped block, read in place, has
// `swapped_streams`: from an even block position each stored pair holds two
// block bytes the other way round.
template <bool Swapped>
inline std::uint64_t layout_word(const std::uint8_t* at)
{
    std::uint64_t v = load_le64(at);
    if constexpr (Swapped)
        v = (v >> 8 & 0x00FF'00FF'00FF'00FF) | (v & 0x00FF'00FF'00FF'00FF) << 8;
    return flags_in_order(v);
}

template <bool Swapped>
inline std::uint16_t pair_word_at(const std::uint8_t* at)
{
    if constexpr (Swapped)
        return static_cast<std::uint16_t>(at[1] << 8 | at[0]);
    else
        return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

// Walks the flags in `layout` (the layout region) and the words in `pairs`
// (the pair_count pairs, 2 bytes each) until `end` bytes are produced,
// counting the bytes in `produced` and telling `sink` each token:
// literals(n) for n literal flags in a row, and pair(distance, n) for a
// back-reference of n bytes (its length cut at `end`). Bounds are checked
// once per token: sinks get at most 64 literals at a time and only pairs
// whose distance lies within the bytes produced.
//
// The cursors of the hot loop (the streams' and the sink's) are local
// values, handed to the slow paths and taken back by value, so that the
// compiler keeps them in registers: a byte store through the output could
// otherwise alias any cursor held in memory.
template <typename Sink>
WalkEnd walk_block(PieceStream& layout, PieceStream& pairs, std::uint32_t pair_count, std::uint32_t end,
                   Sink& sink, std::uint32_t& produced)
{
    // A word of the fast path takes at most 64 pairs (2 bytes each) and 64
    // literals, and produces at most this much.
    constexpr std::uint32_t word_output = 64 * max_match;
    // Stored pairs of a swapped stream are whole: its ranges start and end
    // at even block positions.
    constexpr bool swapped = Sink::swapped_streams;
    std::uint32_t done = 0;
    std::uint32_t pairs_left = pair_count;
    typename Sink::Cursor out = sink.begin();
    const std::uint8_t* pair_at = pairs.cur;
    const std::uint8_t* pair_end = pairs.end;
    auto stop = [&](WalkEnd why) {
        sink.end(out);
        pairs.cur = pair_at;
        produced = done;
        return why;
    };
    // True when `want` pair bytes are at hand, after a refill if need be.
    auto pair_bytes = [&](std::size_t want) {
        if (static_cast<std::size_t>(pair_end - pair_at) < want) {
            pairs.cur = pair_at;
            pairs.fill(want);
            pair_at = pairs.cur;
            pair_end = pairs.end;
        }
        return static_cast<std::size_t>(pair_end - pair_at) >= want;
    };
    while (done < end) {
        // The next 64 flags, or the last few, with zero bits past them.
        const std::size_t have = layout.fill(8);
        std::uint64_t bits = 0;
        unsigned count = 0;
        if (have >= 8) {
            bits = layout_word<swapped>(layout.cur);
            count = 64;
            layout.cur += 8;
        } else if (have == 0) {
            return stop(layout.failed() ? WalkEnd::ReadFailed : WalkEnd::Done);
        } else {
            for (std::size_t k = 0; k < have; ++k)
                bits |= std::uint64_t{layout.cur[swapped ? k ^ 1 : k]} << (8 * k);
            bits = flags_in_order(bits);
            count = static_cast<unsigned>(8 * have);
            layout.cur += have;
        }
        // A whole word far from every end: its zeros are pairs and its ones
        // literals, all at hand; its output stays inside D; and with
        // max_distance bytes produced no pair can reach before the first.
        // The tokens then run with no check. Far from the streams' ends any
        // word qualifies; nearer, the word's own counts decide.
        if (count == 64 && done >= max_distance && end - done >= word_output) {
            bool ready = pairs_left >= 64 && pair_bytes(2 * 64) && sink.ready_for_word(out, 64);
            if (!ready) {
                const auto ones = static_cast<unsigned>(std::popcount(bits));
                ready = pairs_left >= 64 - ones && pair_bytes(2 * (64 - ones)) && sink.ready_for_word(out, ones);
            }
            if (ready && bits == ~std::uint64_t{0}) {
                // Words of literals only (incompressible data): the run of
                // them copied at once, as far as the sink takes it whole.
                std::size_t words = 1;
                const std::size_t most = std::min<std::size_t>(sink.literal_room(out), end - done) / 64;
                while (words < most && layout.end - layout.cur >= 8 && load_le64(layout.cur) == ~std::uint64_t{0}) {
                    layout.cur += 8;
                    ++words;
                }
                if (!sink.literal_run(out, 64 * words))
                    return stop(WalkEnd::SinkFailed);
                done += static_cast<std::uint32_t>(64 * words);
                continue;
            }
            if (ready) {
                const std::uint8_t* const first_pair = pair_at;
                done += sink.fast_word(out, bits, pair_at);
                pairs_left -= static_cast<std::uint32_t>(pair_at - first_pair) / 2;
                continue;
            }
        }
        for (;;) {
            // The bits past `count` are zero, so a run of ones never passes it.
            const auto run = static_cast<unsigned>(std::countr_one(bits));
            if (run != 0) {
                const std::uint32_t n = std::min<std::uint32_t>(run, end - done);
                if (!sink.literals(out, n))
                    return stop(WalkEnd::SinkFailed);
                done += n;
                if (done == end)
                    return stop(WalkEnd::Done);
                if (run == count)
                    break;
                bits >>= run; // run < count <= 64
                count -= run;
            }
            // A 0 flag: the next pair.
            bits >>= 1;
            --count;
            if (pairs_left == 0)
                return stop(WalkEnd::Done);
            if (!pair_bytes(2))
                return stop(WalkEnd::ReadFailed);
            const auto word = pair_word_at<swapped>(pair_at);
            pair_at += 2;
            --pairs_left;
            const std::uint32_t distance = pair_distance(word);
            if (distance > done)
                return stop(WalkEnd::BadReference);
            const std::uint32_t n = std::min<std::uint32_t>(pair_length(word), end - done);
            if (!sink.pair(out, distance, n))
                return stop(WalkEnd::SinkFailed);
            done += n;
            if (done == end)
                return stop(WalkEnd::Done);
            if (count == 0)
                break;
        }
    }
    return stop(WalkEnd::Done);
}

// The checking sink: output positions are all a check needs, and the walk
// counts them itself.
struct CountSink {
    static constexpr bool swapped_streams = false;
    struct Cursor {};
    Cursor begin() { return {}; }
    void end(Cursor) {}
    bool literals(Cursor&, std::uint32_t) { return true; }
    bool pair(Cursor&, std::uint32_t, std::uint32_t) { return true; }
    bool ready_for_word(Cursor&, unsigned) { return true; }
    std::size_t literal_room(Cursor&) { return std::numeric_limits<std::size_t>::max(); }
    bool literal_run(Cursor&, std::size_t) { return true; }
    std::uint32_t fast_word(Cursor&, std::uint64_t bits, const std::uint8_t*& pair_at)
    {
        std::uint32_t produced = 0;
        for (std::uint64_t pair_flags = ~bits; pair_flags != 0; pair_flags &= pair_flags - 1) {
            produced += pair_length(pair_word_at<false>(pair_at));
            pair_at += 2;
        }
        return produced + static_cast<std::uint32_t>(std::popcount(bits));
    }
};

// For a pair whose distance d is at most 8: the repetition of its d bytes
// over 8 bytes (a product whose terms never overlap), and the step between
// stores, the largest multiple of d up to 8. Four stores at that step cover
// 3 x 5 + 8 = 23 >= max_match bytes, and at most 3 x 8 + 8 = 32.
struct ShortPattern {
    std::uint64_t spread;
    std::uint32_t step;
};

constexpr ShortPattern short_pattern(unsigned d)
{
    ShortPattern p{0, 0};
    if (d == 0 || d > 8)
        return p;
    for (unsigned at = 0; at < 8; at += d)
        p.spread |= std::uint64_t{1} << (8 * at);
    p.step = 8 / d * d;
    return p;
}

inline constexpr ShortPattern short_patterns[9] = {short_pattern(0), short_pattern(1), short_pattern(2),
                                                   short_pattern(3), short_pattern(4), short_pattern(5),
                                                   short_pattern(6), short_pattern(7), short_pattern(8)};
static_assert(3 * 5 + 8 >= max_match && 3 * 8 + 8 <= 32, "a pair writes at most 32 bytes");
static_assert(short_patterns[3].spread == 0x0001'0000'0100'0001 && short_patterns[3].step == 6, "abcabcab");

// The pattern of the last pair of distance 1, 2, 4 or 8, for a pair of the
// same distance that follows it at once: a run of one byte or of a few
// comes as a chain of such pairs, each of which would otherwise load its
// pattern from bytes the one before has only just stored, and wait for
// those stores. A period dividing 8 fixes each byte of the run to its
// address modulo 8: `pattern` holds the byte of addresses 8k + j as its
// byte j, and the 8 bytes from any address of the run are a rotation of
// it. The chain is keyed by where it goes on and its distance,
// 8 x address + distance; a sink keeps it only while its output does not
// move.
struct PatternChain {
    std::uint64_t key = 0;
    std::uint64_t pattern = 0;
};

inline std::uint64_t chain_key(const std::uint8_t* at, std::uint32_t distance)
{
    return std::uint64_t{reinterpret_cast<std::uintptr_t>(at)} * 8 + distance;
}

// The rotation, in bits, between the chain's pattern and the 8 bytes from `at`.
inline unsigned chain_phase(const std::uint8_t* at)
{
    return 8 * static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(at) & 7);
}

// 16 bytes of an 8-byte pattern repeated, twice.
[[gnu::always_inline]] inline void store_pattern32(std::uint8_t* out, std::uint64_t pattern)
{
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi64x(static_cast<long long>(pattern));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), v);
#else
    store_le64(out, pattern);
    store_le64(out + 8, pattern);
    store_le64(out + 16, pattern);
    store_le64(out + 24, pattern);
#endif
}

// The whole moves of the fast paths. Both may write past the n bytes they
// produce and read past the bytes they need: up to most_per_token bytes
// each, which the caller has made sure are there to read and to write.
inline constexpr std::size_t most_per_token = 64;

// n <= 64 literal bytes: one 16-byte move for the short runs that most
// are, the whole 64 for the others.
[[gnu::always_inline]] inline void move_literals(std::uint8_t* out, const std::uint8_t* literal, std::uint32_t n)
{
    std::memcpy(out, literal, 16);
    if (n > 16)
        std::memcpy(out + 16, literal + 16, 48);
}

// The `distance` bytes before `out`, distance <= 8, as the low bytes of a
// little-endian value. Only as few bytes as the distance allows are
// loaded, all before `out`: a load that takes bytes from more than one
// recent store waits for them to complete, and one byte always comes from
// one. Requires 8 bytes produced before `out`.
[[gnu::always_inline]] inline std::uint64_t load_pattern(const std::uint8_t* out, std::uint32_t distance)
{
    if (distance == 1)
        return out[-1];
    if (distance == 2) {
        std::uint16_t two;
        std::memcpy(&two, out - 2, 2);
        if constexpr (std::endian::native == std::endian::big)
            two = __builtin_bswap16(two);
        return two;
    }
    if (distance <= 4) {
        std::uint32_t four;
        std::memcpy(&four, out - 4, 4);
        if constexpr (std::endian::native == std::endian::big)
            four = __builtin_bswap32(four);
        return four >> (8 * (4 - distance));
    }
    return load_le64(out - 8) >> (8 * (8 - distance));
}

// A pair of n bytes whose distance lies within the bytes produced before
// `out`, at least 8 of them: up to 34 bytes written from out, none read at
// or past out.
[[gnu::always_inline]] inline void move_pair(std::uint8_t* out, std::uint32_t distance, std::uint32_t n,
                                             PatternChain& chain)
{
    // A chain goes on only at its own key, which only a distance of 1, 2, 4
    // or 8 sets (positions only grow while it is kept, so no other pair
    // has that key).
    if (chain_key(out, distance) == chain.key) {
        store_pattern32(out, std::rotr(chain.pattern, static_cast<int>(chain_phase(out))));
        chain.key = chain_key(out + n, distance);
        return;
    }
    const std::uint8_t* src = out - distance;
    if (distance >= max_match) {
        // The pair's 18 bytes at most, in two 16-byte moves 2 bytes apart
        // whose loads both come before `out`: neither waits for the other's
        // store, as a second move 16 bytes on from a distance below 32
        // would.
        std::uint8_t head[16];
        std::uint8_t tail[16];
        std::memcpy(head, src, 16);
        std::memcpy(tail, src + max_match - 16, 16);
        std::memcpy(out, head, 16);
        std::memcpy(out + max_match - 16, tail, 16);
    } else if (distance > 8) {
        // Two periods of the pattern, 2 x distance >= 18 bytes, each as its
        // first 8 bytes and its last 8, which meet or overlap up to a
        // distance of 16; at 17 the one byte between them is a middle 8.
        std::uint8_t first[8];
        std::uint8_t last[8];
        std::memcpy(first, src, 8);
        std::memcpy(last, out - 8, 8);
        if (distance == 17)
            std::memcpy(out + 8, src + 8, 8);
        std::memcpy(out, first, 8);
        std::memcpy(out + distance - 8, last, 8);
        std::memcpy(out + distance, first, 8);
        std::memcpy(out + 2 * distance - 8, last, 8);
    } else {
        // A distance up to 8 repeats its first `distance` bytes: held in a
        // register as 8 bytes of the pattern, stored at steps of the
        // largest multiple of the distance up to 8. Distances 1, 2, 4 and 8
        // (bits of 0x116) start a chain.
        const ShortPattern& p = short_patterns[distance];
        const std::uint64_t pattern = load_pattern(out, distance) * p.spread;
        if ((0x116u >> distance & 1) != 0) {
            store_pattern32(out, pattern);
            chain = {chain_key(out + n, distance), std::rotl(pattern, static_cast<int>(chain_phase(out)))};
        } else {
            store_le64(out, pattern);
            store_le64(out + p.step, pattern);
            store_le64(out + 2 * p.step, pattern);
            store_le64(out + 3 * p.step, pattern);
        }
    }
}

// The tokens of a word of 64 flags (flag k at bit k) on the fast path: its
// zeros are pairs, found one after the other as the lowest zero left, each
// with the run of literals before it (often none); then the literals after
// the last. Returns the bytes produced. The caller has checked that every
// pair and literal is at hand, that the whole moves stay readable and
// writable, and that no pair reaches before the output's first byte.
template <bool Swapped>
[[gnu::noinline]] std::uint32_t run_word(std::uint64_t bits, std::uint8_t*& out, const std::uint8_t*& literal,
                                         const std::uint8_t*& pair_at, PatternChain& chain)
{
    // Local copies, kept in registers: a store through `o` may alias
    // anything held in memory.
    std::uint8_t* o = out;
    const std::uint8_t* lit = literal;
    const std::uint8_t* pairs = pair_at;
    PatternChain ch = chain;
    std::uint64_t pair_flags = ~bits;
    unsigned next = 0; // the flag after the last pair
    if (bits == 0) {
        // 64 pairs, no literal. Sixty-four equal pairs of distance 1, 2, 4
        // or 8, a long run of one byte or of a few, fill their bytes with
        // the pattern at once: up to 64 x 18 bytes, and 31 more at most.
        std::uint16_t first;
        std::memcpy(&first, pairs, 2);
        const std::uint64_t four = first * std::uint64_t{0x0001'0001'0001'0001};
        std::uint64_t differ = 0;
        for (unsigned k = 0; k < 128; k += 8) {
            std::uint64_t v;
            std::memcpy(&v, pairs + k, 8);
            differ |= v ^ four;
        }
        const auto word = pair_word_at<Swapped>(pairs);
        const std::uint32_t distance = pair_distance(word);
        if (differ == 0 && (distance > 8 ? 0 : 0x116u >> distance & 1) != 0) {
            const std::uint32_t run = 64 * pair_length(word);
            const std::uint64_t pattern = chain_key(o, distance) == ch.key
                                              ? std::rotr(ch.pattern, static_cast<int>(chain_phase(o)))
                                              : load_pattern(o, distance) * short_patterns[distance].spread;
            for (std::uint32_t k = 0; k < run; k += 32)
                store_pattern32(o + k, pattern);
            ch = {chain_key(o + run, distance), std::rotl(pattern, static_cast<int>(chain_phase(o)))};
            o += run;
            pairs += 128;
        } else {
            for (unsigned k = 0; k < 64; ++k) {
                const auto pair = pair_word_at<Swapped>(pairs);
                pairs += 2;
                const std::uint32_t n = pair_length(pair);
                move_pair(o, pair_distance(pair), n, ch);
                o += n;
            }
        }
        pair_flags = 0;
        next = 64;
    }
    while (pair_flags != 0) {
        const auto at = static_cast<unsigned>(std::countr_zero(pair_flags));
        pair_flags &= pair_flags - 1;
        const unsigned run = at - next;
        next = at + 1;
        move_literals(o, lit, run);
        o += run;
        lit += run;
        const auto word = pair_word_at<Swapped>(pairs);
        pairs += 2;
        const std::uint32_t n = pair_length(word);
        move_pair(o, pair_distance(word), n, ch);
        o += n;
    }
    move_literals(o, lit, 64 - next);
    o += 64 - next;
    lit += 64 - next;
    const auto produced = static_cast<std::uint32_t>(o - out);
    out = o;
    literal = lit;
    pair_at = pairs;
    chain = ch;
    return produced;
}

// The copying sink: output goes into a window that keeps the last
// max_distance bytes for back-references and passes the bytes before them
// on to `target` in pieces of about `piece` bytes. Literal bytes come from
// `literals`, whose range holds every literal the flags can take.
class CopySink {
public:
    static constexpr bool swapped_streams = false;

    // A token writes whole moves: up to 64 bytes for a literal run, 34 for
    // a pair. A token of the careful path starts at most at flush_at; a
    // word of the fast path too, and produces at most 64 x max_match bytes.
    static constexpr std::size_t most_past_flush = 64 * max_match + most_per_token;


    struct Cursor {
        std::uint8_t* out;            // the next output byte
        std::uint8_t* flush_at;       // past this, the window is passed on
        const std::uint8_t* literal;  // the next literal byte
        const std::uint8_t* literals_end;
        PatternChain chain;
    };

    CopySink(PieceStream& literals, OutputTarget& target) : literals_(literals), target_(target) {}
    CopySink(const CopySink&) = delete;
    CopySink& operator=(const CopySink&) = delete;

    [[nodiscard]] bool reset(std::size_t piece)
    {
        flush_at_ = max_distance + std::max<std::size_t>(piece, 1);
        const std::size_t size = flush_at_ + most_past_flush;
        if (window_.size() != size && !window_.assign_zeros(size))
            return false;
        pos_ = taken_ = 0;
        failed_read_ = false;
        return true;
    }

    Cursor begin()
    {
        return {window_.data() + pos_, window_.data() + flush_at_, literals_.cur, literals_.end, {}};
    }
    void end(Cursor c)
    {
        pos_ = static_cast<std::size_t>(c.out - window_.data());
        literals_.cur = c.literal;
    }

    // True when a word's tokens can run without checks: `ones` literals at
    // hand and the output at most flush_at. (A flush is left to the
    // careful path, which reports its failure.)
    [[gnu::always_inline]] bool ready_for_word(Cursor& c, unsigned ones)
    {
        if (c.out > c.flush_at)
            return false;
        if (static_cast<std::size_t>(c.literals_end - c.literal) < ones) {
            literals_.cur = c.literal;
            literals_.fill(ones);
            c.literal = literals_.cur;
            c.literals_end = literals_.end;
        }
        return static_cast<std::size_t>(c.literals_end - c.literal) >= ones;
    }

    // n <= 64 literals (none too), all at hand: the literal stream's slack
    // and the window's room take the whole moves past n.
    [[gnu::always_inline]] void fast_literals(Cursor& c, std::uint32_t n)
    {
        move_literals(c.out, c.literal, n);
        c.literal += n;
        c.out += n;
    }

    // A pair whose distance lies within the last max_distance bytes,
    // which the window holds; the window's room, never uninitialised,
    // takes the moves past its end.
    [[gnu::always_inline]] void fast_pair(Cursor& c, std::uint32_t distance, std::uint32_t n)
    {
        move_pair(c.out, distance, n, c.chain);
        c.out += n;
    }

    [[gnu::always_inline]] std::uint32_t fast_word(Cursor& c, std::uint64_t bits, const std::uint8_t*& pair_at)
    {
        return run_word<false>(bits, c.out, c.literal, pair_at, c.chain);
    }

    // Literals that fit whole: those at hand, up to the window's end.
    std::size_t literal_room(Cursor& c)
    {
        return std::min(static_cast<std::size_t>(window_.data() + window_.size() - c.out),
                        static_cast<std::size_t>(c.literals_end - c.literal));
    }
    bool literal_run(Cursor& c, std::size_t n)
    {
        std::memcpy(c.out, c.literal, n);
        c.out += n;
        c.literal += n;
        return true;
    }

    [[gnu::always_inline]] bool literals(Cursor& c, std::uint32_t n)
    {
        if (static_cast<std::size_t>(c.literals_end - c.literal) < n) {
            c = refill_literals(c, n);
            if (c.literal == nullptr)
                return false;
        }
        if (c.out > c.flush_at) {
            c = flush(c);
            if (c.out == nullptr)
                return false;
        }
        fast_literals(c, n);
        return true;
    }

    [[gnu::always_inline]] bool pair(Cursor& c, std::uint32_t distance, std::uint32_t n)
    {
        if (c.out > c.flush_at) {
            c = flush(c);
            if (c.out == nullptr)
                return false;
        }
        // The walk checked distance <= bytes produced, and the window holds
        // the last max_distance of them, so src stays inside the window.
        if (c.out - window_.data() >= 8) {
            fast_pair(c, distance, n);
        } else {
            const std::uint8_t* src = c.out - distance;
            for (std::uint32_t k = 0; k < n; ++k)
                c.out[k] = src[k];
            c.out += n;
        }
        return true;
    }

    // Passes on every byte still held. False when the target refused.
    [[nodiscard]] bool finish() { return pos_ == taken_ || target_.take(window_.data() + taken_, pos_ - taken_); }

    bool failed_read() const { return failed_read_; }

private:
    // The slow paths take the cursor and give it back, null on failure.
    [[gnu::noinline]] Cursor refill_literals(Cursor c, std::uint32_t n)
    {
        literals_.cur = c.literal;
        if (literals_.fill(n) < n) {
            failed_read_ = true;
            c.literal = nullptr;
            return c;
        }
        c.literal = literals_.cur;
        c.literals_end = literals_.end;
        return c;
    }

    [[gnu::noinline]] Cursor flush(Cursor c)
    {
        std::uint8_t* const window = window_.data();
        const auto pos = static_cast<std::size_t>(c.out - window);
        if (!target_.take(window + taken_, pos - taken_)) {
            c.out = nullptr;
            return c;
        }
        std::memmove(window, window + pos - max_distance, max_distance);
        taken_ = max_distance;
        c.out = window + max_distance;
        c.chain = {}; // its position moved
        return c;
    }

    PieceStream& literals_;
    OutputTarget& target_;
    ByteBuffer window_;
    std::size_t flush_at_ = 0;
    std::size_t pos_ = 0;   // the next byte's place in the window
    std::size_t taken_ = 0; // bytes of the window passed on already
    bool failed_read_ = false;
};

// The sink of a block held in memory decoded straight into a caller's span
// of exactly D bytes: output written in place, nothing passed on. Literals
// are read in the block's order: where they are stored, or from pieces of
// a pair-swapped block put in order. Swapped: the walk reads the layout and
// pairs of a pair-swapped block in place. Whole moves run only while they
// stay inside the span and the literals' readable memory; nearer the ends
// the careful path writes and reads exactly the bytes of each token.
template <bool Swapped>
class SpanSink {
public:
    static constexpr bool swapped_streams = Swapped;
    // What a word of the fast path writes past `out` at most: its output,
    // and the whole moves of its last token.
    static constexpr std::size_t most_per_word = 64 * max_match + most_per_token;

    struct Cursor {
        std::uint8_t* out;
        const std::uint8_t* literal;
        const std::uint8_t* literals_end;
        const std::uint8_t* literals_wide_end;
        PatternChain chain;
    };

    // Swapped: `literals` reads its pieces from `input`, the block held in
    // memory, which long runs of literals are copied from in one pass.
    SpanSink(PieceStream& literals, std::span<std::uint8_t> output, BlockInput* input = nullptr)
        : literals_(literals), input_(input), out_begin_(output.data()), out_(output.data()),
          out_end_(output.data() + output.size())
    {
    }
    SpanSink(const SpanSink&) = delete;
    SpanSink& operator=(const SpanSink&) = delete;

    Cursor begin() { return {out_, literals_.cur, literals_.end, literals_.wide_end, {}}; }
    void end(Cursor c)
    {
        out_ = c.out;
        literals_.cur = c.literal;
    }

    [[gnu::always_inline]] bool ready_for_word(Cursor& c, unsigned ones)
    {
        if (static_cast<std::size_t>(out_end_ - c.out) < most_per_word)
            return false;
        if (static_cast<std::size_t>(c.literals_end - c.literal) < ones) {
            literals_.cur = c.literal;
            literals_.fill(ones); // a failure is left to the careful path, which reports it
            follow_stream(c);
        }
        return static_cast<std::size_t>(c.literals_end - c.literal) >= ones &&
               static_cast<std::size_t>(c.literals_wide_end - c.literal) >= ones + most_per_token;
    }

    [[gnu::always_inline]] std::uint32_t fast_word(Cursor& c, std::uint64_t bits, const std::uint8_t*& pair_at)
    {
        return run_word<Swapped>(bits, c.out, c.literal, pair_at, c.chain);
    }

    // Literals that fit whole: those at hand, or pair-swapped all that are
    // left, up to the span's end.
    std::size_t literal_room(Cursor& c)
    {
        if constexpr (Swapped) {
            literals_.cur = c.literal;
            return static_cast<std::size_t>(
                std::min<std::uint64_t>(static_cast<std::uint64_t>(out_end_ - c.out), literals_.left()));
        }
        return std::min(static_cast<std::size_t>(out_end_ - c.out),
                        static_cast<std::size_t>(c.literals_end - c.literal));
    }
    bool literal_run(Cursor& c, std::size_t n)
    {
        if constexpr (Swapped) {
            // What the piece holds, put in order already; the rest straight
            // from the block, put in order on the way, past the pieces: one
            // pass instead of a piece's and a copy out of it. Every literal
            // is put in order once.
            const auto held = std::min(n, static_cast<std::size_t>(c.literals_end - c.literal));
            std::memcpy(c.out, c.literal, held);
            c.literal += held;
            c.out += held;
            n -= held;
            if (n == 0)
                return true;
            literals_.cur = c.literal;
            if (!input_->read(literals_.position(c.literal), c.out, n, true))
                return false;
            literals_.skip(n);
            follow_stream(c);
        } else {
            std::memcpy(c.out, c.literal, n);
            c.literal += n;
        }
        c.out += n;
        return true;
    }

    [[gnu::always_inline]] bool literals(Cursor& c, std::uint32_t n)
    {
        if (static_cast<std::size_t>(c.literals_end - c.literal) < n) {
            c = refill_literals(c, n);
            if (c.literal == nullptr)
                return false;
        }
        if (static_cast<std::size_t>(out_end_ - c.out) >= most_per_token &&
            static_cast<std::size_t>(c.literals_wide_end - c.literal) >= most_per_token)
            move_literals(c.out, c.literal, n);
        else
            std::memcpy(c.out, c.literal, n);
        c.literal += n;
        c.out += n;
        return true;
    }

    // The walk checked distance <= bytes produced.
    [[gnu::always_inline]] bool pair(Cursor& c, std::uint32_t distance, std::uint32_t n)
    {
        if (static_cast<std::size_t>(out_end_ - c.out) >= most_per_token && c.out - out_begin_ >= 8) {
            move_pair(c.out, distance, n, c.chain);
        } else {
            const std::uint8_t* src = c.out - distance;
            for (std::uint32_t k = 0; k < n; ++k)
                c.out[k] = src[k];
        }
        c.out += n;
        return true;
    }

private:
    // Null when the literals cannot be read (a piece failed).
    [[gnu::noinline]] Cursor refill_literals(Cursor c, std::uint32_t n)
    {
        literals_.cur = c.literal;
        if (literals_.fill(n) < n) {
            c.literal = nullptr;
            return c;
        }
        follow_stream(c);
        return c;
    }

    // The cursor's literals where the stream now stands, after it moved.
    void follow_stream(Cursor& c) const
    {
        c.literal = literals_.cur;
        c.literals_end = literals_.end;
        c.literals_wide_end = literals_.wide_end;
    }

    PieceStream& literals_;
    BlockInput* input_;
    std::uint8_t* out_begin_;
    std::uint8_t* out_;
    std::uint8_t* out_end_;
};

static_assert(PieceStream::slack >= most_per_token, "a literal move reads up to 64 bytes");

} // namespace mio0
