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

// A block held in memory, as the decoder reads it.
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

// A running digest of bytes passed in pieces of any size: the same bytes
// give the same value however they are cut. It shows that the block read
// back from the spool is the one written there and checked there; nothing
// in the process can tell a change by a writer outside it.
class Digest {
public:
    void add(const std::uint8_t* bytes, std::size_t length)
    {
        while (length > 0) {
            if (held_ == 0 && length >= sizeof word_) {
                std::uint64_t word;
                std::memcpy(&word, bytes, sizeof word);
                mix(word);
                bytes += sizeof word;
                length -= sizeof word;
                continue;
            }
            word_ |= std::uint64_t{*bytes++} << (8 * held_);
            --length;
            if (++held_ == sizeof word_) {
                mix(word_);
                word_ = 0;
                held_ = 0;
            }
        }
    }
    std::uint64_t value() const { return (state_ ^ word_ ^ held_) * 0x9E3779B97F4A7C15u; }

private:
    void mix(std::uint64_t word)
    {
        state_ = (state_ ^ word) * 0xFF51AFD7ED558CCDu;
        state_ ^= state_ >> 32;
    }

    std::uint64_t state_ = 0;
    std::uint64_t word_ = 0;
    unsigned held_ = 0;
};

} // namespace

// Decodes the block at the start of `stored` and compares it with the input
// piece by piece: the decoded bytes are never held whole, so a check costs
// no memory of the input's size.
bool decodes_to(mio0::Reader& stored, std::span<const std::uint8_t> input)
{
    std::size_t compared = 0;
    mio0::Block block;
    const mio0::Status status = mio0::decode(
        stored, 0,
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

bool decodes_to(std::span<const std::uint8_t> stored, std::span<const std::uint8_t> input)
{
    StoredReader reader(stored);
    return decodes_to(reader, input);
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

    // The block goes to a nameless temporary file as it is written, so that
    // the input and the block (longer than the input where it does not
    // compress) are never held at once; only where no such file can be made
    // or filled is it built in memory beside the input.
    InputFile spool;
    Digest spooled_digest;
    std::uint64_t block_length = 0;
    bool spooled = spool.open_spool();
    if (spooled) {
        const mio0::Status status = mio0::encode(
            input,
            [&](std::span<const std::uint8_t> piece) {
                spooled_digest.add(piece.data(), piece.size());
                return spool.append(piece.data(), piece.size());
            },
            block_length, 2);
        if (status == mio0::Status::WriteFailed)
            spooled = false;
        else if (status != mio0::Status::Ok)
            return {.status = status};
    }
    Bytes block;
    if (!spooled) {
        spool.close();
        const std::size_t bound = mio0::encode_bound(input.size());
        if (bound == 0)
            return cause(PutBackCause::InputTooLarge);
        std::size_t written = 0;
        if (!resize_bytes(block, bound))
            return cause(PutBackCause::OutOfMemory);
        if (const mio0::Status status = mio0::encode(input, {block.data(), block.size()}, written, 2);
            status != mio0::Status::Ok)
            return {.status = status};
        block.resize(written);
        block_length = written;
    }

    // The block must decode to the input before anything of the image is
    // touched; the placement is checked by the library as it is made: the
    // new content reads back, by the decoder's own extent and storage rule,
    // as exactly these bytes, so it decodes to the same. The input is let
    // go once checked, before a spooled block is read into memory.
    {
        FileReader spooled_block(spool, block_length);
        StoredReader held_block(block);
        if (!decodes_to(spooled ? static_cast<mio0::Reader&>(spooled_block) : held_block, input))
            return cause(PutBackCause::CheckFailed);
    }
    Bytes().swap(input);
    if (spooled) {
        if (block_length > SIZE_MAX || !resize_bytes(block, static_cast<std::size_t>(block_length)))
            return cause(PutBackCause::OutOfMemory);
        if (!read_exactly_at(spool, block.data(), block.size(), 0))
            return cause(PutBackCause::WriteFailed);
        spool.close();
        Digest read_back;
        read_back.add(block.data(), block.size());
        if (read_back.value() != spooled_digest.value())
            return cause(PutBackCause::CheckFailed);
    }

    // Whether the block fits is known before the image is written.
    mio0::Patch patch;
    switch (const mio0::Status status = mio0::plan_put_back(reader, offset, block, room, patch)) {
    case mio0::Status::Ok:
        break;
    case mio0::Status::DoesNotFit:
        return {.status = status, .new_length = patch.new_length, .room = patch.room};
    case mio0::Status::ReadFailed:
        return cause(PutBackCause::ImageUnreadable);
    default:
        return {.status = status};
    }

    // The image must still be the file that was read: another writer (an
    // append, a program that does not take the lock) may have changed it
    // meanwhile, and its change is kept rather than lost.
    const auto unchanged = [&] {
        FileIdentity now;
        return identity_of(image_path, now) && now == read;
    };
    // The placement, passed by the library in pieces once checked again,
    // then the zeros to the end of the region. A status other than the
    // plan's would mean the image changed under the lock.
    const auto place = [&](auto&& write_piece) -> PutBackCause {
        mio0::Patch placed;
        const mio0::Status status = mio0::put_back(reader, offset, block, room, write_piece, placed);
        if (status == mio0::Status::Ok && placed.write_length == patch.write_length &&
            placed.zero_length == patch.zero_length)
            return PutBackCause::None;
        return status == mio0::Status::WriteFailed ? PutBackCause::WriteFailed : PutBackCause::ImageUnreadable;
    };
    const std::uint64_t patch_end = offset + patch.write_length + patch.zero_length;
    if (names_open_descriptor(image_path)) {
        // A file reached through a descriptor cannot be replaced by a
        // rename: only the extent's bytes are written, in place.
        InPlaceFile file;
        if (!unchanged() || !file.open(image_path))
            return cause(PutBackCause::WriteFailed);
        std::uint64_t at = offset;
        PutBackCause failure = place([&](std::span<const std::uint8_t> piece) {
            if (!file.write_at(at, piece.data(), piece.size()))
                return false;
            at += piece.size();
            return true;
        });
        if (failure == PutBackCause::None && !file.write_zeros_at(at, patch.zero_length))
            failure = PutBackCause::WriteFailed;
        if (!file.close() && failure == PutBackCause::None)
            failure = PutBackCause::WriteFailed;
        return cause(failure);
    }

    OutputFile output;
    if (!output.open(image_path))
        return cause(PutBackCause::WriteFailed);
    output.set_commit_check(unchanged);
    PutBackCause failure = PutBackCause::None;
    if (copy_range(image, output, 0, offset, failure)) {
        failure = place([&](std::span<const std::uint8_t> piece) { return output.write(piece.data(), piece.size()); });
        if (failure == PutBackCause::None && !output.write_zeros(patch.zero_length))
            failure = PutBackCause::WriteFailed;
    }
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
