#pragma once

// Every block of a file into a new folder, all or nothing.

#include "decode_file.hpp"

// Decodes every block that the listing of the file at `path` lists into a
// new folder `folder`: one file per block named by its hex_offset column
// ("0x00000064.bin") holding exactly its D bytes, and blocks.tsv holding
// the listing. The folder is built under a hidden name beside `folder` and
// renamed into place only once every file is written; a failure or a
// signal leaves nothing. `folder` must not exist, or be an empty folder
// (FolderTaken otherwise, before anything is read); NoBlocks, and no
// folder, for a file without blocks. The input is read in pieces (a pipe
// is first held in a nameless temporary file), never whole in memory.
RunStatus extract_all(const char* path, const char* folder);

// The name of a block's file in such a folder.
std::string block_file_name(std::uint64_t offset);
