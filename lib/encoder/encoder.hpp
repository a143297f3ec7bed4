#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "byte_buffer.hpp"
#include "mio0_format.hpp"
#include "output_target.hpp"

// Ok, OutOfMemory, or InputTooLarge: the sizes of the block would not fit
// its 32-bit fields; OutputTooSmall for a caller's room, WriteFailed for a
// sink.
using EncodeStatus = mio0::Status;

// The largest input a block can hold. D is a 32-bit field, and the layout
// region, 8 x (P - 16) flags, must stay below 2^29 bytes. A parse has at
// most one token a byte, 32 flags to a 4-byte word, so 32 bytes below the
// top of D keep the layout region of every parse of every accepted size
// below that bound, whatever the parse.
inline constexpr std::uint64_t max_encode_input = 0xFFFFFFFFu - 32;
static_assert((max_encode_input + 31) / 32 * 4 <= mio0::max_layout_bytes);

// How the parse is computed, never what it is: tests turn these to reach
// the paths that large inputs take. Out-of-range values are taken as the
// nearest bound, so that no value, however large, makes the parse allocate
// more than a few MiB beyond what the input itself needs.
struct ParseTuning {
    // Inputs of two chunks or more are parsed by several threads, a chunk
    // at a time (never when 0; else 256 bytes to 2 MiB). Buffers of four
    // chunks are kept, 4 bytes a position of a chunk.
    std::size_t chunk_size = std::size_t{1} << 20;
    // How far before its chunk a thread starts the path it guesses (at most
    // 4096). Where the guess proves wrong, the chunk is parsed again.
    std::size_t guess_lead = 4096;
    // How many positions pass between tries to emit the part of the path
    // that has become certain (18 to 2^20).
    std::size_t settle_span = std::size_t{1} << 14;
};

// Compresses `input` into one MIO0 block in normal storage. The parse is
// optimal: of all ways to cut the input into literals (9 bits) and
// back-references (17 bits), it takes one with the fewest bits. The layout
// region is padded with zero bits to a multiple of 4 bytes, so P and L are
// even and the block survives pair-swapping exactly. Deterministic.
EncodeStatus encode_block(std::span<const std::uint8_t> input, ByteBuffer& block,
                          const ParseTuning& tuning = {});

// The bytes encode_block_into builds a block of `input_size` bytes in: the
// header, the most flags and the most pairs and literals that many bytes
// can give.
std::size_t encode_room(std::size_t input_size);

// The same block built in place in `block`, which holds at least
// encode_room(input.size()) bytes (else OutputTooSmall); `written` is its
// length. Nothing of the block's size is allocated.
EncodeStatus encode_block_into(std::span<const std::uint8_t> input, std::span<std::uint8_t> block,
                               std::size_t& written, const ParseTuning& tuning = {});

// The largest piece of a block that encode_block_to passes on.
inline constexpr std::size_t block_piece = std::size_t{256} << 10;

// The same block passed to `sink` in pieces of block_piece bytes (the last
// one shorter), once the parse is complete: a status other than
// WriteFailed has passed nothing on. Holds only the layout region and the
// pairs, never the literals. `written` is the block's length after Ok, 0
// after a failure.
EncodeStatus encode_block_to(std::span<const std::uint8_t> input, mio0::OutputTarget& sink, std::uint64_t& written,
                             const ParseTuning& tuning = {});
