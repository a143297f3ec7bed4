#include "decode_file.hpp"

#include <algorithm>
#include <cstdio>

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

// Every block of `input` into `writer`: a regular file in place; a pipe is
// first copied to a temporary file where one can be made, so that memory
// stays small, and into memory where none can.
RunStatus scan_input(InputFile& input, ListingWriter& writer)
{
    const auto found = [&](const mio0::Block& block) { return writer.found(block); };
    const auto scan_file = [&](InputFile& file) -> RunStatus {
        FileReader reader(file, static_cast<std::uint64_t>(std::max<std::int64_t>(file.regular_size(), 0)));
        const mio0::Status status = mio0::find_blocks(reader, found);
        if (status == mio0::Status::ReadFailed)
            return FileCause::InputReadFailed;
        if (status == mio0::Status::Stopped)
            return FileCause::WriteFailed;
        return status;
    };
    if (input.regular_size() >= 0)
        return scan_file(input);

    // No block that the listing can report reaches past its last offset,
    // 2^32 - 1, plus the longest extent, L + N below 2^33: an endless pipe
    // is held only that far.
    constexpr std::uint64_t farthest_needed = 0xFFFFFFFFu + (std::uint64_t{1} << 33);
    InputFile spooled;
    switch (spooled.open_spooled(input, farthest_needed)) {
    case InputStatus::Ok:
        input.close();
        return scan_file(spooled);
    case InputStatus::OpenFailed:
        break;
    case InputStatus::OutOfMemory:
    case InputStatus::TooLarge:
        return FileCause::OutOfMemory;
    case InputStatus::ReadFailed:
        return FileCause::InputReadFailed;
    }
    Bytes all;
    switch (read_to_end(input, all, UINT64_MAX)) {
    case InputStatus::Ok:
        break;
    case InputStatus::OutOfMemory:
    case InputStatus::TooLarge:
        return FileCause::OutOfMemory;
    case InputStatus::OpenFailed:
    case InputStatus::ReadFailed:
        return FileCause::InputReadFailed;
    }
    const mio0::Status status = mio0::find_blocks(std::span<const std::uint8_t>(all.data(), all.size()), found);
    return status == mio0::Status::Stopped ? RunStatus{FileCause::WriteFailed} : RunStatus{status};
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
