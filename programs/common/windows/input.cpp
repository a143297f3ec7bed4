// Inputs: a file, a pipe or a device opened by its name, read forward or
// at positions, and a pipe spooled into a file deleted on close; and the
// UTF-8 and UTF-16 forms of a path.

#include <algorithm>
#include <string>

#include <windows.h>

#include "internal.hpp"
#include "platform.hpp"

using windows::as_handle;
using windows::as_value;
using windows::is_disk_file;
using windows::max_io_chunk;

namespace windows {

bool widen(const char* text, std::wstring& wide)
{
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 0)
        return false;
    wide.assign(static_cast<std::size_t>(length), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), length) != length)
        return false;
    wide.pop_back(); // the terminator, counted by the -1 length
    return true;
}

std::string narrow(const wchar_t* wide)
{
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    text.pop_back();
    return text;
}

} // namespace windows

InputFile::~InputFile() { close(); }

namespace {

bool identity_of_handle(HANDLE handle, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        return false;
    identity = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
                static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                          info.ftLastWriteTime.dwLowDateTime)};
    return true;
}

} // namespace

bool InputFile::identity(FileIdentity& identity) const
{
    return handle_ != closed && identity_of_handle(as_handle(handle_), identity);
}

bool identity_of(const char* path, FileIdentity& identity)
{
    std::wstring wide;
    if (!windows::widen(path, wide))
        return false;
    // No access asked: only the file's information is read.
    const HANDLE handle = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = identity_of_handle(handle, identity);
    ::CloseHandle(handle);
    return known;
}

// Windows locks are mandatory and a locked file cannot be replaced: there
// is no lock for the run, only the check of the file's identity before the
// replacement.
bool InputFile::lock_for_update() { return handle_ != closed; }

bool names_open_descriptor(const char*) { return false; }

InPlaceFile::~InPlaceFile() = default;
bool InPlaceFile::open(const char*) { return false; }
bool InPlaceFile::write_at(std::uint64_t, const std::uint8_t*, std::size_t) { return false; }
bool InPlaceFile::write_zeros_at(std::uint64_t, std::uint64_t) { return false; }
bool InPlaceFile::close() { return false; }

bool InputFile::open(const char* path)
{
    close();
    if (path[0] == '-' && path[1] == '\0') {
        // Standard input, through a copy of its handle that close() may
        // close; pipes and files alike move raw bytes below the C runtime.
        HANDLE copy = INVALID_HANDLE_VALUE;
        const HANDLE standard = ::GetStdHandle(STD_INPUT_HANDLE);
        if (standard == nullptr || standard == INVALID_HANDLE_VALUE ||
            !::DuplicateHandle(::GetCurrentProcess(), standard, ::GetCurrentProcess(), &copy, 0, FALSE,
                               DUPLICATE_SAME_ACCESS))
            return false;
        handle_ = as_value(copy);
        return true;
    }
    std::wstring wide;
    if (!windows::widen(path, wide))
        return false;
    // Shared every way, so that other programs may keep the file open,
    // even for writing, while it is read.
    const HANDLE handle =
        ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false; // directories are refused here, without backup semantics
    BY_HANDLE_FILE_INFORMATION info{};
    if (is_disk_file(handle) && (!::GetFileInformationByHandle(handle, &info) ||
                                 (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        ::CloseHandle(handle);
        return false;
    }
    handle_ = as_value(handle);
    return true;
}

void InputFile::close()
{
    if (handle_ != closed)
        ::CloseHandle(as_handle(handle_));
    handle_ = closed;
}

std::int64_t InputFile::regular_size() const
{
    LARGE_INTEGER size{};
    if (handle_ == closed || !is_disk_file(as_handle(handle_)) || !::GetFileSizeEx(as_handle(handle_), &size))
        return -1;
    return size.QuadPart;
}

std::int64_t InputFile::read(std::uint8_t* bytes, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        DWORD got = 0;
        const auto piece = static_cast<DWORD>(std::min(length - done, max_io_chunk));
        if (!::ReadFile(as_handle(handle_), bytes + done, piece, &got, nullptr)) {
            // The writer of a pipe has closed its end: the end of input.
            if (::GetLastError() == ERROR_BROKEN_PIPE)
                break;
            return -1;
        }
        if (got == 0)
            break;
        done += got;
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t InputFile::read_at(std::uint8_t* bytes, std::size_t length, std::uint64_t offset)
{
    // A read at an offset moves the position of a synchronous handle, so
    // the position is put back afterwards.
    const HANDLE handle = as_handle(handle_);
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT))
        return -1;
    std::size_t done = 0;
    bool failed = false;
    while (done < length) {
        const std::uint64_t at = offset + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        const auto piece = static_cast<DWORD>(std::min(length - done, max_io_chunk));
        if (!::ReadFile(handle, bytes + done, piece, &got, &where)) {
            failed = ::GetLastError() != ERROR_HANDLE_EOF;
            break;
        }
        if (got == 0)
            break;
        done += got;
    }
    if (!::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) || failed)
        return -1;
    return static_cast<std::int64_t>(done);
}

SeekResult InputFile::seek(std::uint64_t offset)
{
    if (!is_disk_file(as_handle(handle_)))
        return SeekResult::Unseekable;
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(as_handle(handle_), to, nullptr, FILE_BEGIN) ? SeekResult::Done
                                                                           : SeekResult::Failed;
}

InputStatus InputFile::open_spooled(InputFile& source, std::uint64_t limit)
{
    if (!open_spool())
        return InputStatus::OpenFailed;
    std::uint64_t appended = 0;
    return spool_from(source, limit, appended);
}

bool InputFile::open_spool()
{
    wchar_t directory[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH || ::GetTempFileNameW(directory, L"mio", 0, name) == 0)
        return false;
    // Deleted by the system when the last handle closes, the process's end
    // included.
    const HANDLE file = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        (void)::DeleteFileW(name);
        return false;
    }
    close();
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool InputFile::append(const std::uint8_t* bytes, std::size_t length)
{
    const HANDLE file = as_handle(handle_);
    LARGE_INTEGER none{};
    if (!::SetFilePointerEx(file, none, nullptr, FILE_END))
        return false;
    while (length > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
        DWORD put = 0;
        if (!::WriteFile(file, bytes, piece, &put, nullptr) || put == 0)
            return false;
        bytes += put;
        length -= put;
    }
    return true;
}

InputStatus InputFile::spool_from(InputFile& source, std::uint64_t limit, std::uint64_t& appended)
{
    appended = 0;
    const HANDLE file = as_handle(handle_);
    // Positional reads move the file pointer: every piece goes at the end.
    LARGE_INTEGER none{};
    if (!::SetFilePointerEx(file, none, nullptr, FILE_END))
        return InputStatus::OutOfMemory;
    constexpr std::size_t piece = std::size_t{1} << 16;
    std::uint8_t bytes[piece];
    while (limit > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit));
        const std::int64_t got = source.read(bytes, want);
        if (got < 0)
            return InputStatus::ReadFailed;
        limit -= static_cast<std::uint64_t>(got);
        appended += static_cast<std::uint64_t>(got);
        DWORD put = 0;
        if (got > 0 && (!::WriteFile(file, bytes, static_cast<DWORD>(got), &put, nullptr) ||
                        put != static_cast<DWORD>(got)))
            return InputStatus::OutOfMemory;
        if (static_cast<std::size_t>(got) < want)
            break;
    }
    return InputStatus::Ok;
}
