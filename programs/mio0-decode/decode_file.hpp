#pragma once

// The decoding and listing runs: files driven through the library.

#include <cstdint>
#include <string>
#include <variant>

#include "mio0/mio0.hpp"

// What went wrong outside the library.
enum class FileCause : std::uint8_t {
    InputUnopenable, // missing, unreadable, or a directory
    InputReadFailed, // an I/O error, or the input changed during the run
    OutOfMemory,     // a pipe could not be held
    WriteFailed,     // the destination could not be created or written
    NoBlocks,        // a listing found no block
    FolderTaken,     // the folder of an extraction exists and is not empty
    FolderUnwritable, // no folder can be made where the extraction's goes
};

// The outcome of a run: the library's status, or a cause of the files'.
using RunStatus = std::variant<mio0::Status, FileCause>;

inline bool succeeded(const RunStatus& status) { return status == RunStatus{mio0::Status::Ok}; }

// The block at `offset` of the file at `path`, written to `destination` as
// exactly D bytes. The block is checked whole before the destination is
// opened, so a block that fails creates and touches none. A regular file
// is read in pieces; a pipe, which cannot be read twice, is held up to the
// block's extent.
RunStatus decode_file(const char* path, std::uint64_t offset, const char* destination);

// The listing's text: a header line, then one tab-separated line per block.
std::string listing_header();
std::string format_row(const mio0::Block& block);

// Lists every block of the file at `path` into `destination`, which is
// created when the first block is found and written as blocks are found;
// NoBlocks, and no destination, for a file without blocks.
RunStatus list_blocks(const char* path, const char* destination);
