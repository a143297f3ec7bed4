// Which kind of destination a path names, and the two kinds that are
// written as they are: a stream opened by its name, and standard output.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.hpp"
#include "system_calls.hpp"

namespace posix {

bool write_all(int fd, const std::uint8_t* bytes, std::size_t length)
{
    return put_all(length, [&](std::size_t done, std::size_t count) {
        return system_calls().write(fd, bytes + done, count);
    });
}

bool copy_all(int from, int to)
{
    std::uint8_t bytes[std::size_t{1} << 16];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(from, bytes, sizeof bytes, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        if (!write_all(to, bytes, static_cast<std::size_t>(got)))
            return false;
        at += got;
    }
}

int open_nameless_file()
{
    const char* directory = std::getenv("TMPDIR");
    const std::string folder = directory != nullptr && *directory != 0 ? directory : "/tmp";
#ifdef O_TMPFILE
    // A file that never has a name: nothing can be left behind, whatever
    // ends the process (SIGKILL included).
    const int nameless = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (nameless >= 0)
        return nameless;
#endif
    // Where the file system has no such files, a named one removed at once.
    // The signals whose handler would end the process are held from its
    // creation to its removal, so that no signal can leave the name behind;
    // one that arrives meanwhile is delivered once the name is gone.
    std::string name = folder + "/.mio0-spool.XXXXXX";
    sigset_t all;
    sigset_t before;
    (void)::sigfillset(&all);
    (void)::pthread_sigmask(SIG_BLOCK, &all, &before);
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0 && ::unlink(name.c_str()) != 0) {
        (void)::close(fd);
        (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return -1;
    }
    (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return fd;
}

namespace {

// A device, a FIFO, a terminal or a pipe, written as it is and never
// removed. Where the name held a regular file after all (it changed between
// the look and the open), the open truncated it: every byte in it is this
// run's, and a failed result leaves it empty.
class DirectStream final : public Destination {
public:
    DirectStream(int fd, bool regular) : fd_(fd), regular_(regular) {}
    ~DirectStream() override
    {
        if (fd_ >= 0)
            discard();
    }

    bool finish() override
    {
        if (fd_ < 0)
            return !failed();
        if (failed() && regular_)
            (void)::ftruncate(fd_, 0);
        if (system_calls().close(fd_) != 0)
            set_failed();
        fd_ = -1;
        return !failed();
    }

private:
    bool put(const std::uint8_t* bytes, std::size_t length) override { return write_all(fd_, bytes, length); }

    int fd_;
    bool regular_;
};

// Standard output, at its current position (so ">>" keeps what was there),
// never closed, and nothing removed or emptied on a failure.
class StandardOutput final : public Destination {
public:
    bool finish() override { return !failed(); }

private:
    bool put(const std::uint8_t* bytes, std::size_t length) override
    {
        return write_all(STDOUT_FILENO, bytes, length);
    }
};

} // namespace

std::unique_ptr<Destination> open_direct_stream(const char* path)
{
    // O_TRUNC is ignored by devices, FIFOs and terminals.
    const int fd = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    return std::make_unique<DirectStream>(fd, regular);
}

} // namespace posix

std::unique_ptr<Destination> open_destination(const char* path)
{
    if (path == nullptr || *path == '\0')
        return nullptr;
    if (const auto inherited = posix::inherited_descriptor(path))
        return posix::open_inherited(*inherited);
    // A device, a FIFO, a terminal or a pipe named through /dev/stdout is
    // written as it is. (A directory fails here, as it should.)
    struct stat info {};
    if (::stat(path, &info) == 0 && !S_ISREG(info.st_mode))
        return posix::open_direct_stream(path);

    std::string final_path;
    switch (posix::follow_links(path, final_path)) {
    case posix::LinkWalk::Failed:
        return nullptr;
    case posix::LinkWalk::Descriptor:
        return posix::open_descriptor_file(path);
    case posix::LinkWalk::Final:
        break;
    }
    return posix::open_replaced_file(path, final_path);
}

std::unique_ptr<Destination> open_standard_output() { return std::make_unique<posix::StandardOutput>(); }
