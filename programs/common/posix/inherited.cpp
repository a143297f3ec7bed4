// Destinations that are descriptors the process inherited: "-", and the
// names of its own open descriptors (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N). They are written through the descriptor itself at its
// current position, as cat writes: never reopened, emptied or renamed, so
// ">>" appends and a shell group "{ ...; } > log" keeps every line.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "internal.hpp"
#include "staging.hpp"
#include "system_calls.hpp"

namespace posix {

namespace {

// The descriptor number that `name` spells, digits only.
std::optional<int> descriptor_number(const std::string& name)
{
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::atoi(name.c_str());
}

// True when `directory` is this process's own folder of descriptor names.
bool is_own_descriptor_folder(const std::string& directory)
{
    char resolved[PATH_MAX];
    if (::realpath(directory.c_str(), resolved) == nullptr)
        return false;
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd";
    return own == resolved || std::strcmp(resolved, "/dev/fd") == 0;
}

// The descriptor of this process that `path` names through its links, if
// it names one. Each hop is looked at before its link is read, since a
// descriptor's name is itself a link to whatever the descriptor holds.
std::optional<int> named_descriptor(const char* path)
{
    std::string current = path;
    for (int hop = 0; hop <= max_link_hops; ++hop) {
        const std::size_t slash = current.find_last_of('/');
        if (slash != std::string::npos) {
            const std::string directory = slash == 0 ? "/" : current.substr(0, slash);
            if (const auto number = descriptor_number(current.substr(slash + 1));
                number && is_own_descriptor_folder(directory))
                return number;
        }
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return std::nullopt;
        std::string target;
        if (!read_link(current, target))
            return std::nullopt;
        current = target.front() == '/' || slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
    }
    return std::nullopt;
}

// Writes to an inherited descriptor. A regular file behind it may be the
// run's own input, still to be read: the result is held in a nameless file
// and copied in at its current position by finish(), once the input has
// been read whole; a failed result then writes nothing there. Anything
// else (a pipe, a terminal, a device) is written as the result comes.
class InheritedDescriptor final : public Destination {
public:
    InheritedDescriptor(int target, int spool) : target_(target), spool_(spool) {}
    ~InheritedDescriptor() override
    {
        if (spool_ >= 0)
            ::close(spool_);
    }

    bool finish() override
    {
        if (spool_ >= 0) {
            if (!failed() && !copy_all(spool_, target_))
                set_failed();
            ::close(spool_);
            spool_ = -1;
        }
        return !failed();
    }

private:
    bool put(const std::uint8_t* bytes, std::size_t length) override
    {
        return write_all(spool_ >= 0 ? spool_ : target_, bytes, length);
    }

    int target_; // inherited: never closed here
    int spool_;  // -1 where the result goes straight to the target
};

} // namespace

std::optional<int> inherited_descriptor(const char* path)
{
    if (std::strcmp(path, "-") == 0)
        return STDOUT_FILENO;
    return named_descriptor(path);
}

std::unique_ptr<Destination> open_inherited(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))
        return nullptr;
    int spool = -1;
    if (S_ISREG(info.st_mode) && (spool = open_nameless_file()) < 0)
        return nullptr;
    return std::make_unique<InheritedDescriptor>(fd, spool);
}

} // namespace posix

bool names_inherited_descriptor(const char* path) { return posix::inherited_descriptor(path).has_value(); }
