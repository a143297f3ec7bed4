// Inputs: a file, a pipe or a device opened by its name, read forward or
// at positions, and a pipe spooled into a nameless file.

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include "internal.hpp"
#include "platform.hpp"

using posix::max_io_chunk;

namespace {

int descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

} // namespace

InputFile::~InputFile()
{
    close();
    if (lock_ != closed)
        ::close(descriptor(lock_)); // the lock goes with its last descriptor
}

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
    const int fd = descriptor(handle_);
    if (handle_ == closed || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
        return -1;
#if defined(__linux__)
    // /proc and /sys give sizes that say nothing of the content (0, or a
    // page for a line of text).
    struct statfs fs {};
    if (::fstatfs(fd, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC))
        return -1;
#endif
    // Elsewhere too, a byte past the reported end means the size is wrong.
    std::uint8_t past_end = 0;
    ssize_t got = 0;
    do
        got = ::pread(fd, &past_end, 1, static_cast<off_t>(info.st_size));
    while (got < 0 && errno == EINTR);
    if (got > 0)
        return -1;
    return static_cast<std::int64_t>(info.st_size);
}

namespace {

FileIdentity identity_from(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

} // namespace

bool InputFile::identity(FileIdentity& identity) const
{
    struct stat info {};
    if (handle_ == closed || ::fstat(descriptor(handle_), &info) != 0)
        return false;
    identity = identity_from(info);
    return true;
}

bool identity_of(const char* path, FileIdentity& identity)
{
    struct stat info {};
    if (::stat(path, &info) != 0)
        return false;
    identity = identity_from(info);
    return true;
}

bool InputFile::lock_for_update()
{
    if (handle_ == closed)
        return false;
    // A second descriptor of the same open file: the lock belongs to the
    // open file, so it outlives close() of the first.
    const int held = ::fcntl(descriptor(handle_), F_DUPFD_CLOEXEC, 3);
    if (held < 0)
        return false;
    while (::flock(held, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(held);
            return false;
        }
    }
    if (lock_ != closed)
        ::close(descriptor(lock_));
    lock_ = held;
    return true;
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
    if (!open_spool())
        return InputStatus::OpenFailed;
    std::uint64_t appended = 0;
    return spool_from(source, limit, appended);
}

bool InputFile::open_spool()
{
    const int fd = posix::open_nameless_file();
    if (fd < 0)
        return false;
    close();
    handle_ = fd;
    return true;
}

bool InputFile::append(const std::uint8_t* bytes, std::size_t length)
{
    return posix::write_all(descriptor(handle_), bytes, length);
}

InputStatus InputFile::spool_from(InputFile& source, std::uint64_t limit, std::uint64_t& appended)
{
    appended = 0;
    const int fd = descriptor(handle_);
    constexpr std::size_t piece = std::size_t{1} << 16;
    std::uint8_t bytes[piece];
    while (limit > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece, limit));
        const std::int64_t got = source.read(bytes, want);
        if (got < 0)
            return InputStatus::ReadFailed;
        limit -= static_cast<std::uint64_t>(got);
        appended += static_cast<std::uint64_t>(got);
        // The file's offset stays at its end: reads are positional.
        if (!posix::put_all(static_cast<std::size_t>(got), [&](std::size_t done, std::size_t count) {
                return ::write(fd, bytes + done, count);
            }))
            return InputStatus::OutOfMemory;
        if (static_cast<std::size_t>(got) < want)
            break;
    }
    return InputStatus::Ok;
}
