#include "decode_file.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "file_io.hpp"
#include "file_reader.hpp"
#include "platform.hpp"

namespace {

// The destination, opened at the first decoded byte: the library checks
// the whole block before it writes any, so a block that fails never
// creates or touches the destination.
class LazyOutput {
public:
    explicit LazyOutput(const char* path) : path_(path) {}

    bool write(std::span<const std::uint8_t> bytes)
    {
        return open() && file_.write(bytes.data(), bytes.size());
    }
    bool open()
    {
        if (!opened_)
            opened_ = file_.open(path_);
        return opened_;
    }
    [[nodiscard]] bool finish() { return open() && file_.finish(); }
    void discard()
    {
        if (opened_)
            file_.discard();
    }

private:
    const char* path_;
    OutputFile file_;
    bool opened_ = false;
};

RunStatus decode_through(mio0::Reader& reader, std::uint64_t offset, const char* destination, InputFile& source)
{
    LazyOutput output(destination);
    const mio0::Status status =
        mio0::decode(reader, offset, [&](std::span<const std::uint8_t> bytes) { return output.write(bytes); });
    if (status != mio0::Status::Ok) {
        output.discard();
        return status;
    }
    // Some systems refuse to replace a file that is open, and the
    // destination may be the input itself.
    source.close();
    if (!output.finish())
        return FileCause::WriteFailed;
    return mio0::Status::Ok;
}

// A reader's failure, told apart from the block's.
RunStatus reader_failure(const RunStatus& status, const StreamReader* stream)
{
    if (status == RunStatus{mio0::Status::ReadFailed})
        return stream != nullptr && stream->out_of_memory() ? FileCause::OutOfMemory : FileCause::InputReadFailed;
    if (status == RunStatus{mio0::Status::WriteFailed})
        return FileCause::WriteFailed;
    return status;
}

} // namespace

RunStatus decode_file(const char* path, std::uint64_t offset, const char* destination)
{
    InputFile input;
    if (!input.open(path))
        return FileCause::InputUnopenable;
    if (const std::int64_t size = input.regular_size(); size >= 0) {
        // A destination that names the input is safe here too: the result
        // goes to a new file that replaces the input only once complete.
        FileReader reader(input, static_cast<std::uint64_t>(size));
        return reader_failure(decode_through(reader, offset, destination, input), nullptr);
    }
    bool cut_short = false;
    if (!skip_to(input, offset, cut_short))
        return FileCause::InputReadFailed;
    if (cut_short)
        return mio0::Status::HeaderCutShort;
    StreamReader reader(input);
    return reader_failure(decode_through(reader, 0, destination, input), &reader);
}

std::string listing_header() { return "offset\thex_offset\tstorage\tdecompressed_size\tstored_length\n"; }

std::string format_row(const mio0::Block& block)
{
    char line[128];
    const int length = std::snprintf(line, sizeof line, "%llu\t0x%08llX\t%s\t%lu\t%llu\n",
                                     static_cast<unsigned long long>(block.offset),
                                     static_cast<unsigned long long>(block.offset),
                                     block.storage == mio0::Storage::Swapped ? "IM0O" : "MIO0",
                                     static_cast<unsigned long>(block.decompressed_size),
                                     static_cast<unsigned long long>(block.stored_length));
    return {line, static_cast<std::size_t>(length)};
}

namespace {

// Writes the rows to a destination that it creates at the first one, in
// pieces of a few dozen kilobytes.
class ListingWriter {
public:
    explicit ListingWriter(const char* destination) : destination_(destination) {}

    bool found(const mio0::Block& block)
    {
        if (!opened_) {
            if (!file_.open(destination_))
                return false;
            opened_ = true;
            pending_ = listing_header();
        }
        pending_ += format_row(block);
        return pending_.size() < flush_at || flush();
    }

    bool any() const { return opened_; }
    [[nodiscard]] bool finish() { return flush() && file_.finish(); }
    void discard()
    {
        if (opened_)
            file_.discard();
    }

private:
    static constexpr std::size_t flush_at = std::size_t{64} << 10;

    bool flush()
    {
        const bool written = file_.write(reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size());
        pending_.clear();
        return written;
    }

    const char* destination_;
    OutputFile file_;
    bool opened_ = false;
    std::string pending_;
};

// ----- Listing a stream ------------------------------------------------------

// Header facts the listing of a stream relies on: a block begins with one of
// the two magics, then D, P and L as big-endian 32-bit words; in swapped
// storage every pair of the block's bytes is stored exchanged. The block
// takes L + N bytes, N the 1 bits of its P - 16 layout bytes, and the
// partner of a swapped odd last byte may be the byte after it.
constexpr std::size_t header_size = 16;
constexpr std::uint64_t last_offset = 0xFFFFFFFFu; // the largest offset listed

std::uint32_t header_word(const std::uint8_t* header, std::size_t at, bool swapped)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | header[swapped ? (at + i) ^ 1 : at + i];
    return value;
}

// How far past its first byte a block with this header can reach, or 0
// where the header is none: no magic, or sizes out of order.
std::uint64_t reach_of(const std::uint8_t* header)
{
    const bool normal = std::memcmp(header, "MIO0", 4) == 0;
    if (!normal && std::memcmp(header, "IM0O", 4) != 0)
        return 0;
    const std::uint64_t pairs = header_word(header, 8, !normal);
    const std::uint64_t literals = header_word(header, 12, !normal);
    if (pairs < header_size || literals < pairs)
        return 0;
    return literals + 8 * (pairs - header_size) + 2;
}

// The bytes of a stream from the first candidate of a run of overlapping
// ones to the farthest byte any of them can reach: in a nameless file, or
// in memory (up to a bound) where none can be made.
class Segment {
public:
    static constexpr std::uint64_t memory_bound = std::uint64_t{64} << 20;

    bool active() const { return active_; }
    std::uint64_t start() const { return start_; }
    std::uint64_t end() const { return end_; }

    void begin(std::uint64_t start)
    {
        active_ = true;
        start_ = start;
        end_ = start;
        held_ = 0;
    }
    void reach(std::uint64_t end) { end_ = std::max(end_, end); }

    // Appends the stream's bytes from start() + held on.
    RunStatus append(const std::uint8_t* bytes, std::size_t length)
    {
        if (!spool_.is_open() && !in_memory_ && !spool_.open_spool())
            in_memory_ = true;
        if (in_memory_) {
            if (memory_.size() + length > memory_bound || !resize_bytes(memory_, memory_.size() + length))
                return FileCause::OutOfMemory;
            std::memcpy(memory_.data() + memory_.size() - length, bytes, length);
        } else if (!spool_.append(bytes, length)) {
            return FileCause::OutOfMemory;
        }
        held_ += length;
        return mio0::Status::Ok;
    }
    std::uint64_t held_end() const { return start_ + held_; }

    // Every block of the segment's first `length` bytes, at its offset in
    // the stream; the segment is then emptied.
    template <typename Found>
    RunStatus list(std::uint64_t length, Found&& found)
    {
        const auto at_offset = [&](const mio0::Block& block) {
            mio0::Block shifted = block;
            shifted.offset += start_;
            return shifted.offset > last_offset || found(shifted);
        };
        mio0::Status status;
        if (in_memory_) {
            status = mio0::find_blocks(std::span<const std::uint8_t>(memory_.data(), static_cast<std::size_t>(length)),
                                       at_offset);
        } else {
            FileReader reader(spool_, length);
            status = mio0::find_blocks(reader, at_offset);
        }
        active_ = false;
        held_ = 0;
        memory_ = {};
        spool_.close();
        in_memory_ = false;
        if (status == mio0::Status::ReadFailed)
            return FileCause::InputReadFailed;
        if (status == mio0::Status::Stopped)
            return FileCause::WriteFailed;
        if (status == mio0::Status::OutOfMemory)
            return FileCause::OutOfMemory;
        return mio0::Status::Ok;
    }

private:
    bool active_ = false;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t held_ = 0;
    InputFile spool_;
    Bytes memory_;
    bool in_memory_ = false;
};

// Every block of a stream, read once: only the bytes that a candidate found
// so far can still need are kept, so a stream without block headers costs
// one piece of memory however long it runs, and reading stops where no
// more block can begin.
template <typename Found>
RunStatus scan_stream(InputFile& input, Found&& found)
{
    constexpr std::size_t piece = std::size_t{64} << 10;
    Bytes buffer; // up to header_size - 1 carried bytes, then a piece
    if (!resize_bytes(buffer, piece + header_size))
        return FileCause::OutOfMemory;
    Segment segment;
    std::size_t carried = 0;
    std::uint64_t buffer_start = 0; // the stream offset of buffer[0]
    for (;;) {
        const std::int64_t got = input.read(buffer.data() + carried, piece);
        if (got < 0)
            return FileCause::InputReadFailed;
        const bool ended = static_cast<std::size_t>(got) < piece;
        const std::size_t length = carried + static_cast<std::size_t>(got);
        // Positions whose whole header is here; at the end, every one (a
        // header cut short is no block).
        const std::size_t scanned = ended ? length : length - std::min(length, header_size - 1);
        for (std::size_t at = 0; at < scanned; ++at) {
            const std::uint64_t offset = buffer_start + at;
            if (offset > last_offset)
                break;
            if (buffer[at] != 'M' && buffer[at] != 'I')
                continue;
            const std::uint64_t reach = length - at >= header_size ? reach_of(buffer.data() + at) : 0;
            if (reach == 0)
                continue;
            if (!segment.active())
                segment.begin(offset);
            segment.reach(offset + reach);
        }
        if (segment.active()) {
            // The bytes from the segment's start (or what it holds) on.
            const std::uint64_t from = std::max(segment.held_end(), buffer_start);
            const auto skip = static_cast<std::size_t>(from - buffer_start);
            if (skip < length) {
                if (const RunStatus status = segment.append(buffer.data() + skip, length - skip); !succeeded(status))
                    return status;
            }
            // Every position before the segment's end is scanned: no other
            // candidate can join it.
            const std::uint64_t scanned_end = buffer_start + scanned;
            if (ended || scanned_end >= segment.end()) {
                const std::uint64_t size = std::min(segment.end(), buffer_start + length) - segment.start();
                if (const RunStatus status = segment.list(size, found); !succeeded(status))
                    return status;
            }
        }
        if (ended || (buffer_start + scanned > last_offset && !segment.active()))
            return mio0::Status::Ok;
        // The unscanned tail starts the next buffer.
        std::memmove(buffer.data(), buffer.data() + scanned, length - scanned);
        carried = length - scanned;
        buffer_start += scanned;
    }
}

// Every block of `input` into `writer`: a regular file in place, a stream
// (a pipe, a file whose size is wrong) read once.
RunStatus scan_input(InputFile& input, ListingWriter& writer)
{
    const auto found = [&](const mio0::Block& block) { return writer.found(block); };
    if (const std::int64_t size = input.regular_size(); size >= 0) {
        FileReader reader(input, static_cast<std::uint64_t>(size));
        const mio0::Status status = mio0::find_blocks(reader, found);
        if (status == mio0::Status::ReadFailed)
            return FileCause::InputReadFailed;
        if (status == mio0::Status::Stopped)
            return FileCause::WriteFailed;
        return status;
    }
    return scan_stream(input, found);
}

} // namespace

RunStatus list_blocks(const char* path, const char* destination)
{
    InputFile input;
    if (!input.open(path))
        return FileCause::InputUnopenable;
    ListingWriter writer(destination);
    const RunStatus status = scan_input(input, writer);
    if (!succeeded(status)) {
        writer.discard();
        return status;
    }
    if (!writer.any())
        return FileCause::NoBlocks;
    return writer.finish() ? RunStatus{mio0::Status::Ok} : RunStatus{FileCause::WriteFailed};
}
