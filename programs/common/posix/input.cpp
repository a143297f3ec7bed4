// Inputs: a file, a pipe or a device opened by its name, read forward or
// at positions, and a pipe spooled into a nameless file.

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <sys/stat.h>
#include <unistd.h>

#include "internal.hpp"
#include "platform.hpp"

using posix::max_io_chunk;

namespace {

int descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

} // namespace

InputFile::~InputFile() { close(); }

bool InputFile::open(const char* path)
{
    close();
    // "-" is standard input, through a copy of its descriptor that close()
    // may close; the input's position is shared with it, as for cat.
    const bool standard = path[0] == '-' && path[1] == '\0';
    const int fd = standard ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

void InputFile::close()
{
    if (handle_ != closed)
        ::close(descriptor(handle_));
    handle_ = closed;
}

std::int64_t InputFile::regular_size() const
{
    struct stat info {};
    if (handle_ == closed || ::fstat(descriptor(handle_), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<std::int64_t>(info.st_size);
}

namespace {

// Calls `step` (a read(2) or pread(2) of at most max_io_chunk bytes at a
// given count done) until `length` bytes are read or the input ends.
template <typename Step>
std::int64_t read_until(std::size_t length, Step step)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = step(done, std::min(length - done, max_io_chunk));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

} // namespace

std::int64_t InputFile::read(std::uint8_t* bytes, std::size_t length)
{
    const int fd = descriptor(handle_);
    return read_until(length, [&](std::size_t done, std::size_t piece) { return ::read(fd, bytes + done, piece); });
}

std::int64_t InputFile::read_at(std::uint8_t* bytes, std::size_t length, std::uint64_t offset)
{
    const int fd = descriptor(handle_);
    return read_until(length, [&](std::size_t done, std::size_t piece) {
        return ::pread(fd, bytes + done, piece, static_cast<off_t>(offset + done));
    });
}

SeekResult InputFile::seek(std::uint64_t offset)
{
    if (::lseek(descriptor(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0)
        return SeekResult::Done;
    return errno == ESPIPE ? SeekResult::Unseekable : SeekResult::Failed;
}

InputStatus InputFile::open_spooled(InputFile& source, std::uint64_t limit)
{
    const int fd = posix::open_nameless_file();
    if (fd < 0)
        return InputStatus::OpenFailed;
    close();
    handle_ = fd;

    constexpr std::size_t piece = std::size_t{1} << 16;
    std::uint8_t bytes[piece];
    for (;;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit));
        const std::int64_t got = source.read(bytes, want);
        if (got < 0)
            return InputStatus::ReadFailed;
        limit -= static_cast<std::uint64_t>(got);
        for (std::size_t done = 0; done < static_cast<std::size_t>(got);) {
            const ssize_t put = ::write(fd, bytes + done, static_cast<std::size_t>(got) - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return InputStatus::OutOfMemory;
            done += static_cast<std::size_t>(put);
        }
        if (static_cast<std::size_t>(got) < want || limit == 0)
            return InputStatus::Ok;
    }
}
