/*
 * Extracts every block of an input into a staged folder. extract_all checks the folder's state
 * before opening anything, then hands a regular file straight to extract_from, or first copies a
 * pipe into a spooled temporary file up to a fixed limit. extract_from wraps the input in one
 * FileReader that both find_blocks and each block's decode read through. Extraction receives each
 * found block as a callback, creates the staging folder and blocks.tsv only at the first block,
 * and decodes each block into its own file before returning to the scan. It records the first
 * failure so that finish reports that cause, and only finish commits the folder, after the listing
 * is flushed.
 */
#include "extract_all.hpp"

#include <cstdio>
#include <memory>
#include <optional>

#include "file_reader.hpp"
#include "platform.hpp"
#include "staging.hpp"

// Upper-case hex padded to at least eight digits, so offset 100 gives "0x00000064.bin"; a wider
// 64-bit offset adds digits and still fits the 32-byte buffer.
std::string block_file_name(std::uint64_t offset)
{
    char name[32];
    const int length = std::snprintf(name, sizeof name, "0x%08llX.bin", static_cast<unsigned long long>(offset));
    return {name, static_cast<std::size_t>(length)};
}

namespace {

// The folder and its listing, made at the first block so that a file
// without blocks leaves no trace; each block's file is written whole
// before the next block is looked for.
class Extraction {
public:
    Extraction(const char* folder, mio0::Reader& reader) : folder_path_(folder), reader_(reader) {}

    // Called by find_blocks once per block; returning false stops the scan, and every false path
    // goes through fail so that finish can tell why. The row is added before the block is decoded,
    // so a failed decode leaves a row, but finish then reports the failure and never commits.
    bool found(const mio0::Block& block)
    {
        if (!started_ && !start())
            return false;
        listing_ += format_row(block);
        if (listing_.size() >= flush_at && !flush_listing())
            return fail(FileCause::WriteFailed);
        std::unique_ptr<Destination> file = folder_.create_file(block_file_name(block.offset));
        if (file == nullptr)
            return fail(FileCause::WriteFailed);
        // The decode reads through the same reader the scan uses, at the block's own offset;
        // ReadFailed and WriteFailed become file causes, and any other failure is kept as the
        // library's status.
        const mio0::Status status = mio0::decode(
            reader_, block.offset, [&](std::span<const std::uint8_t> bytes) { return file->write(bytes.data(), bytes.size()); });
        if (status == mio0::Status::ReadFailed)
            return fail(FileCause::InputReadFailed);
        if (status == mio0::Status::WriteFailed)
            return fail(FileCause::WriteFailed);
        if (status != mio0::Status::Ok)
            return fail(status);
        return file->finish() || fail(FileCause::WriteFailed);
    }

    // The run's outcome once the scan is over with `scan`.
    RunStatus finish(mio0::Status scan)
    {
        // A failure recorded by found comes first, because the scan's own status does not say why
        // found returned false.
        if (failure_)
            return *failure_;
        if (scan == mio0::Status::ReadFailed)
            return FileCause::InputReadFailed;
        if (scan != mio0::Status::Ok)
            return scan;
        // No block was found, so start never ran and no folder exists to remove.
        if (!started_)
            return FileCause::NoBlocks;
        if (!flush_listing() || !listing_file_->finish())
            return FileCause::WriteFailed;
        // A commit that fails because something now occupies the folder's name is told apart from
        // any other write failure.
        if (!folder_.commit())
            return folder_state(folder_path_) == FolderState::Occupied ? FileCause::FolderTaken : FileCause::WriteFailed;
        return mio0::Status::Ok;
    }

private:
    static constexpr std::size_t flush_at = std::size_t{64} << 10;

    bool start()
    {
        // Set before any step that can fail, so a failed start is not tried again; found returns
        // false and the scan stops.
        started_ = true;
        if (!folder_.create(folder_path_))
            return fail(FileCause::FolderUnwritable);
        listing_file_ = folder_.create_file("blocks.tsv");
        if (listing_file_ == nullptr)
            return fail(FileCause::WriteFailed);
        listing_ = listing_header();
        return true;
    }

    bool flush_listing()
    {
        const bool written =
            listing_file_->write(reinterpret_cast<const std::uint8_t*>(listing_.data()), listing_.size());
        listing_.clear();
        return written;
    }

    bool fail(RunStatus why)
    {
        failure_ = why;
        return false;
    }

    const char* folder_path_;
    mio0::Reader& reader_;
    StagingFolder folder_;
    std::unique_ptr<Destination> listing_file_;
    std::string listing_;
    bool started_ = false;
    std::optional<RunStatus> failure_;
};

RunStatus extract_from(InputFile& input, const char* folder)
{
    // Both the scan and every decode read through this one reader.
    FileReader reader(input, static_cast<std::uint64_t>(input.regular_size()));
    Extraction extraction(folder, reader);
    const mio0::Status scan = mio0::find_blocks(reader, [&](const mio0::Block& block) { return extraction.found(block); });
    return extraction.finish(scan);
}

} // namespace

RunStatus extract_all(const char* path, const char* folder)
{
    // Checked before the input is opened, so a taken or unusable folder name ends the run with
    // nothing read.
    switch (folder_state(folder)) {
    case FolderState::Absent:
    case FolderState::Empty:
        break;
    case FolderState::Occupied:
        return FileCause::FolderTaken;
    case FolderState::Unknown:
        return FileCause::FolderUnwritable;
    }
    InputFile input;
    if (!input.open(path))
        return FileCause::InputUnopenable;
    if (input.regular_size() >= 0)
        return extract_from(input, folder);

    // A pipe is read at many offsets: it is held on disk first, never in
    // memory. No listed block reaches past 2^32 - 1 + 2^33 bytes.
    constexpr std::uint64_t farthest_needed = 0xFFFFFFFFu + (std::uint64_t{1} << 33);
    InputFile spooled;
    switch (spooled.open_spooled(input, farthest_needed)) {
    case InputStatus::Ok:
        // The pipe's bytes now sit in the spool, so the pipe is closed before the long extraction.
        input.close();
        return extract_from(spooled, folder);
    case InputStatus::OpenFailed:
    case InputStatus::OutOfMemory:
    case InputStatus::TooLarge:
        return FileCause::OutOfMemory;
    case InputStatus::ReadFailed:
        return FileCause::InputReadFailed;
    }
    // Every InputStatus returns inside the switch; this line is reached only for a value outside
    // the enum.
    return FileCause::InputReadFailed;
}
