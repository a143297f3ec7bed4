#pragma once

// Inputs handed to the library: a regular file read at positions, or a
// stream (a pipe, a device) held as far as the library has asked for it.

#include <cstdint>
#include <span>

#include "bytes.hpp"
#include "mio0/mio0.hpp"
#include "platform.hpp"

// A regular file of `size` bytes, read with positional reads; the file's
// position is left alone.
class FileReader final : public mio0::Reader {
public:
    FileReader(InputFile& file, std::uint64_t file_size) : Reader(file_size), file_(file) {}
    bool read(std::uint64_t position, std::span<std::uint8_t> bytes) override;

private:
    InputFile& file_;
};

// An input read forward from its current position, which cannot be read
// twice: what the library asks for is held, its first few MiB in memory and
// the rest in a nameless temporary file. It grows only as bytes arrive, so
// a header's claim is never allocated before its bytes are there. Where no
// temporary file can be made, memory holds at most `memory_bound`; past it,
// extend() fails and out_of_memory() says so.
class StreamReader final : public mio0::Reader {
public:
    static constexpr std::uint64_t memory_part = std::uint64_t{4} << 20;
    static constexpr std::uint64_t memory_bound = std::uint64_t{64} << 20;

    explicit StreamReader(InputFile& file) : Reader(0), file_(file) {}
    bool read(std::uint64_t position, std::span<std::uint8_t> bytes) override;
    bool extensible() const override { return true; }
    bool extend(std::uint64_t want) override;

    // Why extend() failed: memory or disk (true) or a read error of the input.
    bool out_of_memory() const { return out_of_memory_; }

private:
    bool extend_in_memory(std::uint64_t want, std::uint64_t most);
    bool extend_on_disk(std::uint64_t want);

    InputFile& file_;
    Bytes held_;           // bytes [0, min(size, memory part)) or all
    InputFile spool_;      // bytes from held_.size() on, when open
    bool no_spool_ = false; // none could be made: all in memory
    bool ended_ = false;
    bool out_of_memory_ = false;
};

// Reaches `offset` of an input that is not a regular file: by seeking
// where it can, else by reading. False on a read error; `cut_short` when
// the input ends first.
bool skip_to(InputFile& input, std::uint64_t offset, bool& cut_short);
