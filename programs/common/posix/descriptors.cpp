// Names of open descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N): how
// a path is followed to the file it names, the destination that writes a
// regular file reached through such a name, and the standard descriptors
// a process was started without.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#else
#include <cstdlib>
#endif

#include "internal.hpp"
#include "platform.hpp"
#include "system_calls.hpp"

namespace posix {

namespace {

// True when `path` lies in a directory of names for open descriptors
// (/proc/self/fd, /dev/fd): such a name reopens whatever the descriptor
// holds, and its link text is no path to rename over.
bool names_a_descriptor(const std::string& path)
{
    const std::string directory = directory_of(path);
#if defined(__linux__)
    struct statfs fs {};
    return ::statfs(directory.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
    char resolved[PATH_MAX];
    if (::realpath(directory.c_str(), resolved) == nullptr)
        return false;
    return std::strcmp(resolved, "/dev/fd") == 0 || std::strncmp(resolved, "/proc/", 6) == 0;
#endif
}


// A regular file named through a descriptor, which may be the program's own
// input, still to be read: it is not truncated at the open. The result goes
// to a nameless file first, and finish() empties the file and copies the
// result in; a failure there leaves it empty. Its name is never unlinked.
class DescriptorFile final : public Destination {
public:
    DescriptorFile(int target, int spool) : target_(target), spool_(spool) {}
    ~DescriptorFile() override
    {
        if (spool_ >= 0)
            discard();
    }

    bool finish() override
    {
        if (spool_ < 0)
            return !failed();
        if (!fill_target())
            set_failed();
        if (system_calls().close(spool_) != 0)
            set_failed();
        spool_ = -1;
        return !failed();
    }

private:
    bool put(const std::uint8_t* bytes, std::size_t length) override { return write_all(spool_, bytes, length); }

    // Copies the nameless result into the target, which then holds exactly
    // the result; after a failed result the target is left untouched.
    bool fill_target()
    {
        bool ok = !failed() && ::ftruncate(target_, 0) == 0 && ::lseek(target_, 0, SEEK_SET) == 0 &&
                  copy_all(spool_, target_);
        if (!ok && !failed())
            (void)::ftruncate(target_, 0);
        if (system_calls().close(target_) != 0)
            ok = false;
        target_ = -1;
        return ok;
    }

    int target_;
    int spool_;
};

} // namespace

bool read_link(const std::string& path, std::string& target)
{
    target.resize(256);
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return false;
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return !target.empty();
        }
        target.resize(target.size() * 2);
    }
}

std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

LinkWalk follow_links(const char* path, std::string& final_path)
{
    std::string current = path;
    for (int hop = 0; hop <= max_link_hops; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno != ENOENT)
                return LinkWalk::Failed;
            final_path = current; // a new file, or a link's missing target
            return LinkWalk::Final;
        }
        if (names_a_descriptor(current))
            return LinkWalk::Descriptor;
        if (!S_ISLNK(info.st_mode)) {
            final_path = current;
            return LinkWalk::Final;
        }
        std::string target;
        if (!read_link(current, target))
            return LinkWalk::Failed;
        const std::size_t slash = current.find_last_of('/');
        if (target.front() == '/' || slash == std::string::npos)
            current = target;
        else
            current = current.substr(0, slash + 1) + target;
    }
    return LinkWalk::Failed; // a loop of links
}

std::unique_ptr<Destination> open_descriptor_file(const char* path)
{
    const int target = ::open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (target < 0)
        return nullptr;
    const int spool = open_nameless_file();
    if (spool < 0) {
        ::close(target);
        return nullptr;
    }
    return std::make_unique<DescriptorFile>(target, spool);
}

bool write_at(int fd, const std::uint8_t* bytes, std::size_t length, std::uint64_t offset)
{
    return put_all(length, [&](std::size_t done, std::size_t count) {
        return ::pwrite(fd, bytes + done, count, static_cast<off_t>(offset + done));
    });
}

void hold_closed_standard_descriptors()
{
    // A standard descriptor that the caller closed (">&-") would be taken by
    // the next open, the input's: /dev/stdout would then reopen the input
    // itself for writing, and a message would go into it. Each closed one is
    // held instead by a descriptor of "/", which takes no read or write, so
    // that its /dev name opens a directory, which no input or destination
    // accepts. Run before any file is opened; the lowest free number is the
    // one being filled.
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
        if (::fcntl(standard, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int held = ::open("/", directory_flags);
        if (held >= 0 && held != standard)
            ::close(held);
    }
}

} // namespace posix

bool names_open_descriptor(const char* path)
{
    std::string final_path;
    return path != nullptr && posix::follow_links(path, final_path) == posix::LinkWalk::Descriptor;
}

InPlaceFile::~InPlaceFile()
{
    if (handle_ >= 0)
        (void)::close(static_cast<int>(handle_));
}

bool InPlaceFile::open(const char* path)
{
    // No O_TRUNC, no O_CREAT: the file keeps every byte outside the ranges.
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    handle_ = fd;
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

bool InPlaceFile::write_at(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length)
{
    return handle_ >= 0 && posix::write_at(static_cast<int>(handle_), bytes, length, offset);
}

bool InPlaceFile::write_zeros_at(std::uint64_t offset, std::uint64_t count)
{
    static const std::uint8_t zero_piece[std::size_t{1} << 16] = {};
    for (std::uint64_t at = offset, end = offset + count; at < end;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, sizeof zero_piece));
        if (!write_at(at, zero_piece, piece))
            return false;
        at += piece;
    }
    return true;
}

bool InPlaceFile::close()
{
    if (handle_ < 0)
        return false;
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    return system_calls().close(fd) == 0;
}
