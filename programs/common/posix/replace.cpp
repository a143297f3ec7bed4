// Replacing a regular file whole: the result is written to a new hidden
// file beside it, which takes the old file's permission bits and, only once
// it is complete and closed, its name. Until then the old file is untouched,
// and on any failure (or a signal) the hidden file is removed.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "internal.hpp"
#include "system_calls.hpp"

namespace posix {

namespace {

// ----- The hidden file that a signal must remove ----------------------------

// A descriptor of the directory and the name there. The name is written
// before `pending` is set, and `pending` is cleared only once the file has
// been renamed or removed. Lock-free atomics are safe to read in a handler;
// the buffer fits any one file name.
std::atomic<int> pending_directory{-1};
std::atomic<bool> pending{false};
char pending_name[NAME_MAX + 1];
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void arm_cleanup(int directory, const std::string& name)
{
    std::memcpy(pending_name, name.c_str(), name.size() + 1);
    pending_directory.store(directory);
    pending.store(true);
}

void disarm_cleanup() { pending.store(false); }

// ----- Naming and creating the hidden file -----------------------------------

std::uint64_t mix(std::uint64_t value)
{
    value += 0x9e3779b97f4a7c15;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9;
    value = (value ^ (value >> 27)) * 0x94d049bb133111eb;
    return value ^ (value >> 31);
}

// ".NAME.PID.RANDOM": hidden, beside the final file, and never the name of
// another live process's file, since it holds this process's id. The final
// name is cut to leave room, at a UTF-8 character boundary.
std::string temporary_name(const std::string& name, std::uint64_t seed)
{
    constexpr std::size_t most_kept = NAME_MAX - 48;
    std::size_t kept = std::min(name.size(), most_kept);
    while (kept > 0 && kept < name.size() && (static_cast<unsigned char>(name[kept]) & 0xc0) == 0x80)
        --kept;
    char suffix[48];
    const int length = std::snprintf(suffix, sizeof suffix, ".%ld.%08x", static_cast<long>(::getpid()),
                                     static_cast<unsigned>(mix(seed) & 0xffffffff));
    std::string temporary(1, '.');
    temporary.append(name, 0, kept);
    temporary.append(suffix, static_cast<std::size_t>(std::max(length, 0)));
    return temporary;
}

// Creates a new temporary file for `name` in `directory` with O_EXCL, so
// that concurrent runs never share one, and arms the signal cleanup for it
// before it exists.
int create_temporary(int directory, const std::string& name, mode_t mode, std::string& temporary)
{
    static std::uint64_t counter = 0;
    struct timespec now {};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    const std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = temporary_name(name, seed + ++counter);
        if (candidate.size() >= sizeof pending_name)
            return -1;
        arm_cleanup(directory, candidate);
        const int fd = ::openat(directory, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            temporary = candidate;
            return fd;
        }
        const int error = errno;
        disarm_cleanup();
        if (error != EEXIST && error != EINTR)
            return -1;
    }
    return -1;
}

// The new file takes the old one's owner where this process may give it,
// and its permission bits. A set-user-ID or set-group-ID bit is kept only
// with the owner or group it was given for.
void take_attributes(int fd, const struct stat& old)
{
    mode_t mode = old.st_mode & 07777;
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        mode &= ~static_cast<mode_t>(S_ISUID);
        if (now.st_gid != old.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
            mode &= ~static_cast<mode_t>(S_ISGID);
    }
    (void)::fchmod(fd, mode);
}

// ----- Putting the complete file in place -------------------------------------

// A file that replaces another has all its bytes on their way to the disk
// before it takes the name, so that a crash soon after cannot leave the
// name on a file whose data never reached the disk (what ext4 does by
// itself for a file renamed over another, but not for an exchange). They
// are started in pieces of this size as they are written, so that at the
// end only the last piece is still on its way; nothing waits for them. A
// new name has no old file to lose: at worst a crash leaves it on an empty
// file while the input is still there, so its data is left to the system's
// own writeback.
constexpr std::uint64_t writeback_piece = std::uint64_t{8} << 20;

// Starts bytes [from, from + length) of `fd` (to its end for length 0) on
// their way to the disk, without waiting.
void start_writeback(int fd, std::uint64_t from, std::uint64_t length)
{
#if defined(SYNC_FILE_RANGE_WRITE)
    (void)::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)from;
    (void)length;
#endif
}

// Gives the complete temporary file the final name, atomically. Where an
// old file holds the name, the two are exchanged and the old one, now under
// the temporary name, is removed; elsewhere, or where the system cannot
// exchange, a rename.
bool put_in_place(int directory_fd, const std::string& temporary, const std::string& final_name)
{
    const SystemCalls& calls = system_calls();
    if (calls.exchangeat(directory_fd, temporary.c_str(), directory_fd, final_name.c_str()) == 0) {
        if (::unlinkat(directory_fd, temporary.c_str(), 0) == 0)
            return true;
        // The name had become something that is not a file (a directory):
        // put it back, and let the rename below refuse as it would.
        if (calls.exchangeat(directory_fd, temporary.c_str(), directory_fd, final_name.c_str()) != 0)
            return false;
    }
    return calls.renameat(directory_fd, temporary.c_str(), directory_fd, final_name.c_str()) == 0;
}

// A regular file replaced whole: every write goes to the hidden file
// `temporary_` in `directory_`, which finish() renames over `name_` once it
// is complete and closed, and removes on any failure.
class ReplacedFile final : public Destination {
public:
    ReplacedFile(int directory, std::string name, std::string temporary, int fd, bool replacing)
        : directory_(directory), fd_(fd), protect_(replacing), name_(std::move(name)), temporary_(std::move(temporary))
    {
    }
    ~ReplacedFile() override
    {
        if (directory_ >= 0)
            discard();
    }

    bool finish() override
    {
        if (directory_ < 0)
            return !failed();
        if (protect_ && !failed())
            start_writeback(fd_, started_, 0);
        if (system_calls().close(fd_) != 0)
            set_failed();
        fd_ = -1;
        // Only a complete, closed file takes the final name.
        if (!failed() && !put_in_place(directory_, temporary_, name_))
            set_failed();
        if (failed())
            (void)::unlinkat(directory_, temporary_.c_str(), 0);
        // After the rename or the removal, so that a signal never finds a
        // temporary file it does not know of; finding a name that is gone
        // does no harm.
        disarm_cleanup();
        ::close(directory_);
        directory_ = -1;
        return !failed();
    }

private:
    bool put(const std::uint8_t* bytes, std::size_t length) override
    {
        if (!write_all(fd_, bytes, length))
            return false;
        written_ += length;
        if (protect_ && written_ - started_ >= writeback_piece) {
            start_writeback(fd_, started_, written_ - started_);
            started_ = written_;
        }
        return true;
    }

    int directory_;
    int fd_;
    bool protect_;              // an old file is replaced: see writeback_piece
    std::uint64_t written_ = 0;
    std::uint64_t started_ = 0; // bytes already started on their way to the disk
    std::string name_;      // the final name in directory_ (links followed)
    std::string temporary_; // the hidden file's name in directory_
};

} // namespace

std::unique_ptr<Destination> open_replaced_file(const char* path, const std::string& final_path)
{
    std::string name = final_path.substr(final_path.find_last_of('/') + 1); // npos + 1 is 0
    if (name.empty() || name == "." || name == "..")
        return nullptr;
    const int directory = ::open(directory_of(final_path).c_str(), directory_flags);
    if (directory < 0)
        return nullptr;

    struct stat old {};
    const bool replacing = ::fstatat(directory, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing) {
        // Between the first look and this one the name became something
        // else: write it as it now is.
        if (!S_ISREG(old.st_mode)) {
            ::close(directory);
            return open_direct_stream(path);
        }
        // A file that could not be written in place is not replaced either.
        if (::faccessat(directory, name.c_str(), W_OK, AT_EACCESS) != 0) {
            ::close(directory);
            return nullptr;
        }
    }

    std::string temporary;
    const int fd = create_temporary(directory, name, replacing ? 0600 : 0666, temporary);
    if (fd < 0) {
        ::close(directory);
        // The old file may be written but not replaced (its directory is
        // not writable): a write failure, and the old file stays whole.
        if (replacing)
            return std::make_unique<Unreplaceable>();
        return nullptr;
    }
    if (replacing)
        take_attributes(fd, old);
    return std::make_unique<ReplacedFile>(directory, std::move(name), std::move(temporary), fd, replacing);
}

void remove_pending_temporary()
{
    if (pending.load())
        (void)::unlinkat(pending_directory.load(), pending_name, 0);
}

} // namespace posix
