#include "put_back.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "bytes.hpp"
#include "file_io.hpp"
#include "file_reader.hpp"

namespace {

PutBackResult cause(PutBackCause why) { return {why}; }

PutBackResult input_failure(InputStatus status)
{
    switch (status) {
    case InputStatus::Ok:
        break;
    case InputStatus::OpenFailed:
        return cause(PutBackCause::InputOpenFailed);
    case InputStatus::OutOfMemory:
        return cause(PutBackCause::OutOfMemory);
    case InputStatus::TooLarge:
        return cause(PutBackCause::InputTooLarge);
    case InputStatus::ReadFailed:
        return cause(PutBackCause::InputReadFailed);
    }
    return {};
}

} // namespace

bool copy_range(InputFile& image, OutputFile& output, std::uint64_t from, std::uint64_t to, PutBackCause& failure)
{
    switch (output.copy_from(image, from, to)) {
    case CopyResult::Done:
        return true;
    case CopyResult::ReadFailed:
        failure = PutBackCause::ImageUnreadable;
        return false;
    case CopyResult::WriteFailed:
        break;
    }
    failure = PutBackCause::WriteFailed;
    return false;
}

bool open_locked(InputFile& image, const char* path, FileIdentity& read)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!image.open(path))
            return false;
        // A file system without locks still has the check before the
        // rename below.
        (void)image.lock_for_update();
        FileIdentity named;
        if (image.identity(read) && identity_of(path, named) && named.device == read.device &&
            named.inode == read.inode)
            return true;
    }
    return false;
}

namespace {

// The new content of the image from the offset, as the decoder reads it.
class StoredReader final : public mio0::Reader {
public:
    explicit StoredReader(std::span<const std::uint8_t> stored) : Reader(stored.size()), stored_(stored) {}
    bool read(std::uint64_t position, std::span<std::uint8_t> bytes) override
    {
        if (!bytes.empty())
            std::memcpy(bytes.data(), stored_.data() + position, bytes.size());
        return true;
    }

private:
    std::span<const std::uint8_t> stored_;
};

} // namespace

// Decodes the new content of the image from the offset, as far as the
// block's bytes reach, and compares it with the input piece by piece: the
// decoded bytes are never held whole, so a check costs no memory of the
// input's size.
bool decodes_to(std::span<const std::uint8_t> stored, std::span<const std::uint8_t> input)
{
    StoredReader reader(stored);
    std::size_t compared = 0;
    mio0::Block block;
    const mio0::Status status = mio0::decode(
        reader, 0,
        [&](std::span<const std::uint8_t> piece) {
            if (piece.size() > input.size() - compared ||
                (!piece.empty() && std::memcmp(piece.data(), input.data() + compared, piece.size()) != 0))
                return false;
            compared += piece.size();
            return true;
        },
        &block);
    return status == mio0::Status::Ok && compared == input.size() && block.decompressed_size == input.size();
}

std::filesystem::path file_system_path(const char* path)
{
    return std::filesystem::path(reinterpret_cast<const char8_t*>(path));
}

bool is_image_file(const char* path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(file_system_path(path), error);
}

PutBackResult put_back(const char* input_path, const char* image_path, std::uint32_t offset, std::uint64_t room)
{
    if (!is_image_file(image_path))
        return cause(PutBackCause::ImageUnreadable);
    InputFile image;
    FileIdentity read;
    if (!open_locked(image, image_path, read))
        return cause(PutBackCause::ImageUnreadable);
    const std::int64_t signed_size = image.regular_size();
    if (signed_size < 0)
        return cause(PutBackCause::ImageUnreadable);
    const auto size = static_cast<std::uint64_t>(signed_size);
    FileReader reader(image, size);
    mio0::Block old_block;
    if (const mio0::Status status = mio0::block_at(reader, offset, old_block); status != mio0::Status::Ok)
        return status == mio0::Status::ReadFailed ? cause(PutBackCause::ImageUnreadable) : PutBackResult{.status = status};

    Bytes input;
    if (const InputStatus status = read_file(input_path, input, mio0::max_encode_input);
        status != InputStatus::Ok)
        return input_failure(status);
    const std::size_t bound = mio0::encode_bound(input.size());
    if (bound == 0)
        return cause(PutBackCause::InputTooLarge);
    Bytes block;
    std::size_t block_size = 0;
    if (!resize_bytes(block, bound))
        return cause(PutBackCause::OutOfMemory);
    if (const mio0::Status status = mio0::encode(input, {block.data(), block.size()}, block_size, 2);
        status != mio0::Status::Ok)
        return {.status = status};
    block.resize(block_size);
    // The block must decode to the input before anything of the image is
    // touched. The placement below is checked by put_back itself: the new
    // content reads back, by the decoder's own extent and storage rule, as
    // exactly these bytes, so it decodes to the same. The input is let go
    // once checked, so that it, the block and its placement are never held
    // at once.
    if (!decodes_to(block, input))
        return cause(PutBackCause::CheckFailed);
    Bytes().swap(input);

    Bytes head;
    if (!resize_bytes(head, mio0::put_back_bound(block.size())))
        return cause(PutBackCause::OutOfMemory);
    mio0::Patch patch;
    switch (const mio0::Status status =
                mio0::put_back(reader, offset, block, room, {head.data(), head.size()}, patch)) {
    case mio0::Status::Ok:
        break;
    case mio0::Status::DoesNotFit:
        return {.status = status, .new_length = patch.new_length, .room = patch.room};
    case mio0::Status::ReadFailed:
        return cause(PutBackCause::ImageUnreadable);
    default:
        return {.status = status};
    }
    Bytes().swap(block);

    // The image must still be the file that was read: another writer (an
    // append, a program that does not take the lock) may have changed it
    // meanwhile, and its change is kept rather than lost.
    const auto unchanged = [&] {
        FileIdentity now;
        return identity_of(image_path, now) && now == read;
    };
    const std::uint64_t patch_end = offset + patch.write_length + patch.zero_length;
    if (names_open_descriptor(image_path)) {
        // A file reached through a descriptor cannot be replaced by a
        // rename: only the extent's bytes are written, in place.
        if (!unchanged() || !write_in_place(image_path, offset, head.data(),
                                            static_cast<std::size_t>(patch.write_length), patch.zero_length))
            return cause(PutBackCause::WriteFailed);
        return cause(PutBackCause::None);
    }

    OutputFile output;
    if (!output.open(image_path))
        return cause(PutBackCause::WriteFailed);
    output.set_commit_check(unchanged);
    PutBackCause failure = PutBackCause::None;
    if (copy_range(image, output, 0, offset, failure) &&
        (!output.write(head.data(), static_cast<std::size_t>(patch.write_length)) ||
         !output.write_zeros(patch.zero_length)))
        failure = PutBackCause::WriteFailed;
    if (failure == PutBackCause::None)
        (void)copy_range(image, output, patch_end, size, failure);
    // Windows replaces no file that a handle still holds open, this one's
    // own included: the image is closed before the rename (its lock stays).
    image.close();
    if (failure == PutBackCause::None && !output.finish())
        failure = PutBackCause::WriteFailed;
    if (failure != PutBackCause::None)
        output.discard();
    return cause(failure);
}
