/*
 * Puts back into an image file, in one run, every block that a folder's listing names and whose
 * block file now holds different bytes. The listing is parsed, then every listed block is looked
 * up in the locked image, and only when all are still there, with their listed storage, are the
 * folder's block files compared with what the image decodes to. Each changed block is encoded,
 * placed by the library into memory and decoded back before anything is written. The extents of
 * all listed blocks are checked for overlap, and any refusal stops the run before the image is
 * touched. The image is then rewritten through an output file that commits only while the name
 * still leads to the file that was read.
 */
#include "put_back_all.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "file_io.hpp"
#include "file_reader.hpp"

namespace {

// The listing's first line must equal this exactly; its five columns are the ones parse_row reads.
constexpr std::string_view listing_header = "offset\thex_offset\tstorage\tdecompressed_size\tstored_length";

// A listing of 2^32 offsets is far below this; a larger file is no listing.
constexpr std::uint64_t max_listing = std::uint64_t{1} << 30;

// Passed as the last argument of mio0::encode for each changed block.
constexpr unsigned encoder_threads = 2;

template <typename Number>
bool parse_decimal(std::string_view text, Number& value)
{
    // A uint64 has at most 20 decimal digits, so longer text cannot fit and is refused before
    // parsing.
    if (text.empty() || text.size() > 20)
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first byte that is not part of the number, so `end` must reach the
    // text's end; a value out of range sets an error and fails.
    return error == std::errc{} && end == text.data() + text.size();
}

bool parse_row(std::string_view line, ListedBlock& row)
{
    std::string_view fields[5];
    for (std::size_t i = 0; i < 5; ++i) {
        const std::size_t tab = line.find('\t');
        // A tab must follow each of the first four fields, and none may follow the fifth, so a row
        // with four or six fields fails.
        if ((tab == std::string_view::npos) != (i == 4))
            return false;
        fields[i] = line.substr(0, tab);
        line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
    }
    char hex[16];
    if (!parse_decimal(fields[0], row.offset) || !parse_decimal(fields[3], row.decompressed_size) ||
        !parse_decimal(fields[4], row.stored_length))
        return false;
    // The hex column must be the offset written as 0x and eight uppercase digits: offset 16 needs
    // "0x00000010", and "0x10" or lowercase digits are refused.
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(row.offset));
    if (fields[1] != hex)
        return false;
    if (fields[2] == "MIO0")
        row.storage = mio0::Storage::Normal;
    else if (fields[2] == "IM0O")
        row.storage = mio0::Storage::Swapped;
    else
        return false;
    return true;
}

std::string join(const char* folder, const std::string& name)
{
    std::string path = folder;
    // A separator is added only where the folder does not already end with one; an empty folder
    // gives the bare name.
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    return path + name;
}

std::string block_file_name(std::uint32_t offset)
{
    char name[32];
    // Offset 0x1A2B gives "0x00001A2B.bin", the same form as the listing's hex column.
    std::snprintf(name, sizeof name, "0x%08X.bin", static_cast<unsigned>(offset));
    return name;
}

bool is_missing(const std::string& path)
{
    std::error_code error;
    // symlink_status does not follow a link, so a dangling link counts as present; it then fails
    // is_image_file and is refused as unreadable instead of being skipped.
    return std::filesystem::symlink_status(file_system_path(path.c_str()), error).type() ==
           std::filesystem::file_type::not_found;
}

// The folder's files are read whole, and only where they are regular files
// (or links to them): a FIFO would hold the run until some writer came, and
// a device such as /dev/zero would be read up to the size cap.
InputStatus read_folder_file(const std::string& path, Bytes& data, std::uint64_t cap)
{
    if (!is_image_file(path.c_str()))
        return InputStatus::OpenFailed;
    return read_file(path.c_str(), data, cap);
}

// True when the block at `offset` of the image decodes to exactly `bytes`.
bool block_equals(mio0::Reader& image, std::uint32_t offset, const mio0::Block& block, const Bytes& bytes,
                  bool& read_failed)
{
    // A size that differs settles the answer without decoding.
    if (block.decompressed_size != bytes.size())
        return false;
    std::size_t at = 0;
    bool same = true;
    const mio0::Status status = mio0::decode(image, offset, [&](std::span<const std::uint8_t> piece) {
        same = same && std::memcmp(bytes.data() + at, piece.data(), piece.size()) == 0;
        at += piece.size();
        // Returning true lets decoding run to its end after a mismatch, so read_failed reflects
        // only the decode's status.
        return true;
    });
    // Any status other than Ok counts as a failed read, which the caller reports as
    // ImageUnreadable.
    read_failed = status != mio0::Status::Ok;
    return same && !read_failed;
}

// A changed block ready to be written: its bytes and where they go.
struct Placement {
    std::uint32_t offset = 0;
    Bytes head; // the patch's write_length bytes
    std::uint64_t zero_length = 0;
    // The first byte past the zeros; it is both where the next copy starts and the placement's
    // extent end.
    std::uint64_t end() const { return offset + head.size() + zero_length; }
};

// The bytes a listed block takes: its current stored length when unchanged, its placement when
// changed.
struct Extent {
    std::uint32_t offset;
    std::uint64_t end;
    bool changed;
};

} // namespace

// Each line must end with a newline, the first must be the header, and offsets must rise strictly,
// so a duplicate fails. Empty text fails with bad_line 1; a header alone succeeds with no rows; on
// success bad_line is 0.
bool parse_listing(std::string_view text, std::vector<ListedBlock>& rows, std::size_t& bad_line)
{
    rows.clear();
    std::size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const std::size_t newline = text.find('\n');
        // Set before each check so that any early return names the line being read.
        bad_line = line_number;
        if (newline == std::string_view::npos)
            return false;
        const std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline + 1);
        if (line_number == 1) {
            if (line != listing_header)
                return false;
            continue;
        }
        ListedBlock row;
        if (!parse_row(line, row) || (!rows.empty() && row.offset <= rows.back().offset))
            return false;
        rows.push_back(row);
    }
    bad_line = line_number == 0 ? 1 : 0;
    return line_number > 0;
}

PutBackAllResult put_back_all(const char* folder, const char* image_path)
{
    PutBackAllResult result;
    Bytes text;
    // Any failure to read the listing, including its not being a regular file, is reported as a
    // missing listing.
    if (read_folder_file(join(folder, "blocks.tsv"), text, max_listing) != InputStatus::Ok) {
        result.listing_missing = true;
        return result;
    }
    std::vector<ListedBlock> rows;
    if (!parse_listing({reinterpret_cast<const char*>(text.data()), text.size()}, rows, result.bad_line))
        return result;
    // The listing's text is released before the image is read.
    text = Bytes();

    if (!is_image_file(image_path)) {
        result.cause = PutBackCause::ImageUnreadable;
        return result;
    }
    InputFile image;
    FileIdentity read;
    if (!open_locked(image, image_path, read) || image.regular_size() < 0) {
        result.cause = PutBackCause::ImageUnreadable;
        return result;
    }
    const auto size = static_cast<std::uint64_t>(image.regular_size());
    FileReader reader(image, size);

    // Every listed block must still be there, as listed, before any is
    // looked at further: an image that changed since the extraction is
    // refused whole.
    std::vector<mio0::Block> current(rows.size());
    // Every row is checked before returning, so one result names every block that is not there.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const mio0::Status status = mio0::block_at(reader, rows[i].offset, current[i]);
        if (status == mio0::Status::ReadFailed) {
            result.cause = PutBackCause::ImageUnreadable;
            return result;
        }
        // Any status other than Ok or ReadFailed, or a storage differing from the listing's, means
        // the listed block is not there.
        if (status != mio0::Status::Ok || current[i].storage != rows[i].storage)
            result.refusals.push_back({Refusal::Kind::NotThere, rows[i].offset});
    }
    if (!result.refusals.empty())
        return result;

    std::vector<Placement> placements;
    std::vector<Extent> extents;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ListedBlock& row = rows[i];
        const std::string path = join(folder, block_file_name(row.offset));
        Bytes input;
        bool changed = false;
        // A missing block file leaves its block unchanged, but its extent still takes part in the
        // overlap check.
        if (!is_missing(path)) {
            switch (read_folder_file(path, input, mio0::max_encode_input)) {
            case InputStatus::Ok: {
                bool read_failed = false;
                changed = !block_equals(reader, row.offset, current[i], input, read_failed);
                if (read_failed) {
                    result.cause = PutBackCause::ImageUnreadable;
                    return result;
                }
                break;
            }
            case InputStatus::TooLarge:
                result.refusals.push_back({Refusal::Kind::TooLarge, row.offset});
                break;
            case InputStatus::OutOfMemory:
                result.cause = PutBackCause::OutOfMemory;
                return result;
            case InputStatus::OpenFailed:
            case InputStatus::ReadFailed:
                result.refusals.push_back({Refusal::Kind::Unreadable, row.offset});
                break;
            }
        }
        // Rows refused as TooLarge or Unreadable also arrive here unchanged, keeping their current
        // extent.
        if (!changed) {
            extents.push_back({row.offset, row.offset + current[i].stored_length, false});
            continue;
        }

        Bytes block;
        std::size_t block_size = 0;
        const std::size_t bound = mio0::encode_bound(input.size());
        // A bound of zero means the input is too large to encode.
        if (bound == 0) {
            result.refusals.push_back({Refusal::Kind::TooLarge, row.offset});
            continue;
        }
        if (!resize_bytes(block, bound)) {
            result.cause = PutBackCause::OutOfMemory;
            return result;
        }
        // Any encode failure is reported as OutOfMemory.
        if (mio0::encode(input, {block.data(), block.size()}, block_size, encoder_threads) != mio0::Status::Ok) {
            result.cause = PutBackCause::OutOfMemory;
            return result;
        }
        block.resize(block_size);
        Placement placement;
        placement.offset = row.offset;
        // The library writes the placement into this buffer, sized from the block's length.
        if (!resize_bytes(placement.head, mio0::put_back_bound(block.size()))) {
            result.cause = PutBackCause::OutOfMemory;
            return result;
        }
        // The region is the larger of the listed and the current stored length: listed 40 and
        // current 48 give a room of 48.
        const std::uint64_t room = std::max(row.stored_length, current[i].stored_length);
        mio0::Patch patch;
        const mio0::Status status =
            mio0::put_back(reader, row.offset, block, room, {placement.head.data(), placement.head.size()}, patch);
        if (status == mio0::Status::DoesNotFit) {
            result.refusals.push_back({Refusal::Kind::DoesNotFit, row.offset, 0, patch.new_length, patch.room});
            continue;
        }
        if (status == mio0::Status::OutsideImage) {
            result.refusals.push_back({Refusal::Kind::OutsideImage, row.offset});
            continue;
        }
        if (status == mio0::Status::ReadFailed) {
            result.cause = PutBackCause::ImageUnreadable;
            return result;
        }
        if (status != mio0::Status::Ok) {
            result.cause = PutBackCause::CheckFailed;
            return result;
        }
        // What the decoder will read back from the offset: the bytes
        // written, and the byte after them where the image has it.
        const std::uint64_t check_length = std::min<std::uint64_t>(block.size() + 1, size - row.offset);
        if (!decodes_to({placement.head.data(), static_cast<std::size_t>(check_length)}, input)) {
            result.cause = PutBackCause::CheckFailed;
            return result;
        }
        // The head is trimmed to the patch's length only after the check read the bytes past it.
        placement.head.resize(static_cast<std::size_t>(patch.write_length));
        placement.zero_length = patch.zero_length;
        extents.push_back({row.offset, placement.end(), true});
        placements.push_back(std::move(placement));
    }

    // A changed block may take no byte of another listed block, changed or
    // not: that block would be lost, or two new blocks would cut each other.
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
    // The extents are sorted, so the inner loop ends at the first extent that starts at or past
    // extent i's end; two overlapping unchanged blocks are not refused.
    for (std::size_t i = 0; i < extents.size(); ++i)
        for (std::size_t j = i + 1; j < extents.size() && extents[j].offset < extents[i].end; ++j)
            if (extents[i].changed || extents[j].changed) {
                // Named by the changed block first.
                const bool first = extents[i].changed;
                result.refusals.push_back({Refusal::Kind::Overlap, first ? extents[i].offset : extents[j].offset,
                                           first ? extents[j].offset : extents[i].offset});
            }
    // Nothing is written when any block is refused or none changed; `changed` then stays zero.
    if (!result.refusals.empty() || placements.empty())
        return result;

    OutputFile output;
    if (!output.open(image_path)) {
        result.cause = PutBackCause::WriteFailed;
        return result;
    }
    // Another writer's change since the image was read is kept, not lost.
    output.set_commit_check([&] {
        FileIdentity now;
        return identity_of(image_path, now) && now == read;
    });
    PutBackCause failure = PutBackCause::None;
    std::uint64_t at = 0;
    // Placements follow the listing's rising offsets and were found not to overlap, so `at` never
    // passes the next placement's offset.
    for (const Placement& placement : placements) {
        if (!copy_range(image, output, at, placement.offset, failure))
            break;
        if (!output.write(placement.head.data(), placement.head.size()) || !output.write_zeros(placement.zero_length)) {
            failure = PutBackCause::WriteFailed;
            break;
        }
        at = placement.end();
    }
    // The rest of the image after the last placement, up to the size read at the start.
    if (failure == PutBackCause::None)
        (void)copy_range(image, output, at, size, failure);
    // Windows replaces no file that a handle still holds open.
    image.close();
    if (failure == PutBackCause::None && !output.finish())
        failure = PutBackCause::WriteFailed;
    // On any failure the output is discarded and the image is left as it was.
    if (failure != PutBackCause::None)
        output.discard();
    result.cause = failure;
    // `changed` counts this run's placements; `cause` tells whether they reached the image.
    result.changed = placements.size();
    return result;
}
