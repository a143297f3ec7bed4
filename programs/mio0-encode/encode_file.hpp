#pragma once

// Compressing a whole file into one block written to a destination.

#include <cstdint>

#include "mio0/mio0.hpp"

// What went wrong outside the library.
enum class EncodeCause : std::uint8_t {
    None,
    InputOpenFailed,
    InputReadFailed,
    OutputExists, // a file holds the destination's name, or took it during the run
};

struct EncodeResult {
    EncodeCause cause = EncodeCause::None;
    // The library's status when cause is None: also OutOfMemory and
    // InputTooLarge for the input, and WriteFailed for the destination.
    mio0::Status status = mio0::Status::Ok;

    bool ok() const { return cause == EncodeCause::None && status == mio0::Status::Ok; }
};

// Reads the file at `input_path` whole and writes its block to
// `destination` as the library passes it on, the literals taken from the
// input: the block is never held whole. The destination is opened at the
// first byte, once the parse is complete, so a run that fails before
// creates and touches none; after that it is replaced whole or not at all,
// as every destination is. Without `replace_existing`, a regular file that
// holds the destination's name when it is opened, or anything made at the
// name after that, up to the moment the result is about to take it (a file,
// a link, a folder, a FIFO), is kept, and the run ends with OutputExists.
// A name of an inherited descriptor (-, /dev/stdout) is never replaced, and
// is written either way.
EncodeResult encode_file(const char* input_path, const char* destination, unsigned threads,
                         bool replace_existing);
