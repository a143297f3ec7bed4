#pragma once

// What the Windows files of the platform layer share among themselves; no
// other file includes this one. Windows is used through its wide API: every
// path arrives as UTF-8 and is opened as UTF-16, so that any file name can
// be named; every handle moves raw bytes (there is no text mode below the C
// runtime); sizes and offsets are 64-bit throughout.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <windows.h>

#include "destination.hpp"

namespace windows {

// ReadFile and WriteFile count in 32 bits; 1 GiB pieces stay well inside.
inline constexpr std::size_t max_io_chunk = std::size_t{1} << 30;

inline HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
inline std::intptr_t as_value(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
inline bool is_disk_file(HANDLE handle) { return ::GetFileType(handle) == FILE_TYPE_DISK; }

// UTF-8 to UTF-16. Text that is not UTF-8 names no file: false.
bool widen(const char* text, std::wstring& wide);
// UTF-16 to UTF-8.
std::string narrow(const wchar_t* wide);

// Writes all of `bytes` to `handle`, or returns false.
bool write_all(HANDLE handle, const std::uint8_t* bytes, std::size_t length);

// ----- destinations.cpp -----------------------------------------------------

// An open device or pipe, written as it is: a DirectStream that owns it.
std::unique_ptr<Destination> direct_stream(HANDLE handle);

// ----- replace.cpp ----------------------------------------------------------

// The file on disk that `path` names (or will name), replaced through a
// hidden file beside it; `existing` is that file opened for writing, or
// INVALID_HANDLE_VALUE for a new file, and is closed here. Null as
// open_destination says.
std::unique_ptr<Destination> open_replaced_file(std::wstring path, HANDLE existing);

// Removes the hidden file of a replacement under way, if any, and keeps
// any rename from starting: for the console event handler, which ends the
// process next. False, having done nothing, once a result has taken its
// destination's name (the commit): the run then ends as it would have.
bool remove_pending_temporary_for_good();

// ----- staging_folder.cpp ---------------------------------------------------

// Removes the staged folder and its files, if any, and keeps the move into
// place from starting: for the console event handler.
void remove_pending_folder_for_good();

} // namespace windows
