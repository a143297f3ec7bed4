#pragma once

// Putting the block of a file back in place of a block of an image file.

#include <cstdint>
#include <filesystem>
#include <span>

#include "mio0/mio0.hpp"
#include "bytes.hpp"
#include "platform.hpp"

// What went wrong outside the library.
enum class PutBackCause : std::uint8_t {
    None,
    InputOpenFailed,
    InputReadFailed,
    InputTooLarge,
    OutOfMemory,
    ImageUnreadable, // the image cannot be opened, is not a regular file, or fails a read
    WriteFailed,
    CheckFailed, // the new content would not decode to the input: an internal fault
};

struct PutBackResult {
    PutBackCause cause = PutBackCause::None;
    mio0::Status status = mio0::Status::Ok; // the library's, when cause is None
    std::uint64_t new_length = 0;           // DoesNotFit: the new block's length
    std::uint64_t room = 0;                 // DoesNotFit: the bytes it may take

    bool ok() const { return cause == PutBackCause::None && status == mio0::Status::Ok; }
};

// Encodes the file at `input_path` and writes the block over the block that
// starts at `offset` of the image, in the old block's storage. The region
// that may change is `room` bytes from `offset`, or the old block's extent
// (its stored length) with mio0::room_of_block: the new block, then zeros
// to the region's end; a region past the image's end gives OutsideImage.
// The image keeps its size, and it is replaced as every destination is,
// whole or not at all, only after the new content has been decoded back to
// the input's bytes.
PutBackResult put_back(const char* input_path, const char* image_path, std::uint32_t offset,
                       std::uint64_t room = mio0::room_of_block);

// ----- shared with the whole-image put-back ---------------------------------

// Copies [from, to) of the image to the output, its holes kept as holes;
// on failure `failure` says which side failed.
bool copy_range(InputFile& image, OutputFile& output, std::uint64_t from, std::uint64_t to, PutBackCause& failure);

// Opens the image and takes its lock, so that another put-back waits for
// this one to end. One that waited may find the name on a new file, the
// other's result: that file is opened and locked in turn. `read` is the
// identity of the file opened. False where the image cannot be opened.
bool open_locked(InputFile& image, const char* path, FileIdentity& read);

// True when the block at the start of `stored` decodes to exactly `input`.
bool decodes_to(std::span<const std::uint8_t> stored, std::span<const std::uint8_t> input);

// A UTF-8 path, as the programs take every path, as the file system's own.
std::filesystem::path file_system_path(const char* path);

// Whether `path` may be read as an image: only a regular file can be read
// at an offset and replaced. Asked before the open, which would wait on a
// FIFO for a writer.
bool is_image_file(const char* path);
