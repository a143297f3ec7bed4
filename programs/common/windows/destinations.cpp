// Which kind of destination a path names, and the two kinds that are
// written as they are: a device or pipe, and standard output.

#include <algorithm>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>

#include "internal.hpp"

namespace windows {

bool write_all(HANDLE handle, const std::uint8_t* bytes, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        DWORD put = 0;
        const auto piece = static_cast<DWORD>(std::min(length - done, max_io_chunk));
        if (!::WriteFile(handle, bytes + done, piece, &put, nullptr) || put == 0)
            return false;
        done += put;
    }
    return true;
}

namespace {

// A device (NUL, CON) or a pipe, written as it is and never removed.
class DirectStream final : public Destination {
public:
    explicit DirectStream(HANDLE handle) : handle_(handle) {}
    ~DirectStream() override
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            discard();
    }

    bool finish() override
    {
        if (handle_ == INVALID_HANDLE_VALUE)
            return !failed();
        if (!::CloseHandle(handle_))
            set_failed();
        handle_ = INVALID_HANDLE_VALUE;
        return !failed();
    }

private:
    bool put(const std::uint8_t* bytes, std::size_t length) override { return write_all(handle_, bytes, length); }

    HANDLE handle_;
};

// Standard output, never closed; nothing is removed on a failure.
class StandardOutput final : public Destination {
public:
    StandardOutput()
    {
        // The C runtime's standard output is in text mode, which would write
        // every byte 0x0A as 0x0D 0x0A. Anything it holds goes out first.
        std::fflush(stdout);
        (void)::_setmode(::_fileno(stdout), _O_BINARY);
        const std::intptr_t handle = ::_get_osfhandle(::_fileno(stdout));
        if (handle == -1 || handle == -2) // -2: no stream is attached
            set_failed();
        else
            handle_ = as_handle(handle);
    }
    bool finish() override { return !failed(); }

private:
    bool put(const std::uint8_t* bytes, std::size_t length) override { return write_all(handle_, bytes, length); }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

} // namespace

std::unique_ptr<Destination> direct_stream(HANDLE handle) { return std::make_unique<DirectStream>(handle); }

} // namespace windows

// A destination that is, or will be, a file on disk is written to a new
// temporary file beside it and renamed over it by finish(), so that the
// old file stays whole until the new one is. Devices (NUL, CON) and pipes
// are written directly and never removed.
std::unique_ptr<Destination> open_destination(const char* path)
{
    std::wstring wide;
    if (path == nullptr || *path == '\0' || !windows::widen(path, wide))
        return nullptr;
    if (path[0] == '-' && path[1] == '\0')
        return open_standard_output();
    // Opened for writing without being changed: this refuses what could not
    // be written in place either (a directory, a file another program holds
    // without sharing, one the user may not write, a path through a folder
    // that does not exist), and tells a device from a file.
    const HANDLE existing = ::CreateFileW(wide.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_NOT_FOUND)
        return nullptr;
    if (existing != INVALID_HANDLE_VALUE && !windows::is_disk_file(existing))
        return windows::direct_stream(existing);
    return windows::open_replaced_file(std::move(wide), existing);
}

std::unique_ptr<Destination> open_standard_output() { return std::make_unique<windows::StandardOutput>(); }
