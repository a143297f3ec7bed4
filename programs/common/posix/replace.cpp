// Replacing a regular file whole: the result is written to a new hidden
// file beside it, which takes the old file's owner, permission bits, ACL
// and extended attributes and, only once it is complete and closed, its
// name. Until then the old file is untouched, and on any failure (or a
// signal) the hidden file is removed.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "internal.hpp"
#include "platform.hpp"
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
    // A signal held over an earlier commit ends the process here, before
    // this file exists.
    release_held_signals();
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

// ----- What the new file keeps of the old one ----------------------------

// The access ACL as Linux stores it in an extended attribute: a 4-byte
// version, then 8-byte entries (tag, permissions, id), little-endian.
constexpr const char* acl_attribute = "system.posix_acl_access";
constexpr std::uint16_t acl_group_owner_tag = 0x04;

// The permissions of the owning group's entry of an ACL in that form, or
// -1 where it has none. With an ACL, a file's group permission bits show
// the ACL's mask, which may grant more than the group entry does.
int acl_group_permissions(const std::string& acl)
{
    for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(acl[at + i])); };
        if ((byte(0) | byte(1) << 8) == acl_group_owner_tag)
            return static_cast<int>((byte(2) | byte(3) << 8) & 7);
    }
    return -1;
}

// The value of extended attribute `name` of the file at `path`; false
// where it has none or it cannot be read.
bool read_attribute(const std::string& path, const char* name, std::string& value)
{
    for (;;) {
        const ssize_t length = ::getxattr(path.c_str(), name, nullptr, 0);
        if (length < 0)
            return false;
        value.resize(static_cast<std::size_t>(length));
        const ssize_t got = ::getxattr(path.c_str(), name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) // grown between the two calls: again
            return false;
    }
}

// The names of the extended attributes of the file at `path`, each ended
// by a NUL. Empty where the file system has none.
bool list_attributes(const std::string& path, std::string& names)
{
    for (;;) {
        const ssize_t length = ::listxattr(path.c_str(), nullptr, 0);
        if (length < 0) {
            names.clear();
            return errno == ENOTSUP;
        }
        names.resize(static_cast<std::size_t>(length));
        const ssize_t got = ::listxattr(path.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

// What the new file is given once its last byte is written: a write by a
// process without CAP_FSETID clears the set-user-ID and set-group-ID bits,
// and any write removes security.capability, so these come after the data.
struct FinalAttributes {
    mode_t mode = 0;
    bool has_acl = false;
    std::string acl;
    bool has_capability = false;
    std::string capability;
};

constexpr const char* capability_attribute = "security.capability";
constexpr unsigned acl_group_owner_permissions_mask = 7;

// Sets the owning group's entry of an ACL in Linux's stored form to no
// permissions.
void clear_acl_group_permissions(std::string& acl)
{
    for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(acl[at + i])); };
        if ((byte(0) | byte(1) << 8) == acl_group_owner_tag)
            acl[at + 2] = static_cast<char>(byte(2) & ~acl_group_owner_permissions_mask);
    }
}

// The new file (`fd`) takes what the old one (reached through `old_path`,
// a name of its descriptor) had: its owner and group where this process may
// give them, its extended attributes now, and in `final` its permission
// bits (a set-user-ID or set-group-ID bit only with the owner or group it
// was given for), its ACL and its security.capability, for
// give_final_attributes. The group class is never widened: with an ACL,
// the bits are first set from the ACL's group entry, then the ACL itself
// restores the mask; where the old group cannot be given, the group the
// new file has instead is given no permission at all. False where an
// attribute cannot be read or set: the run then fails and the old file
// stays.
bool take_attributes(int fd, const std::string& old_path, const struct stat& old, FinalAttributes& final)
{
    mode_t mode = old.st_mode & 07777;
    bool group_given = true;
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        mode &= ~static_cast<mode_t>(S_ISUID);
        if (now.st_gid != old.st_gid && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG);
            group_given = false;
        }
    }
    std::string& acl = final.acl;
    final.has_acl = read_attribute(old_path, acl_attribute, acl);
    if (final.has_acl) {
        const int group = acl_group_permissions(acl);
        if (group < 0)
            return false;
        if (!group_given)
            clear_acl_group_permissions(acl);
        else
            mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | static_cast<mode_t>(group << 3);
    } else if (::fremovexattr(fd, acl_attribute) != 0 && errno != ENODATA && errno != ENOTSUP) {
        // An ACL that the directory's default gave the new file, which the
        // old one did not have.
        return false;
    }
    final.mode = mode;

    // The other attributes while the new file is still writable (a user
    // attribute needs write permission).
    std::string names;
    if (!list_attributes(old_path, names))
        return false;
    std::string value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char* name = names.c_str() + at;
        if (*name == '\0' || std::strcmp(name, acl_attribute) == 0)
            continue;
        // The system labels each new file itself.
        const bool label = std::strcmp(name, "security.selinux") == 0;
        if (!read_attribute(old_path, name, value)) {
            if (errno == ENODATA || label) // removed meanwhile
                continue;
            return false;
        }
        if (system_calls().fsetxattr(fd, name, value.data(), value.size(), 0) != 0 && !label)
            return false;
        if (std::strcmp(name, capability_attribute) == 0) {
            final.has_capability = true;
            final.capability = value;
        }
    }
    return true;
}

// After the last write: the permission bits, then the capability (which a
// change of owner or a write removes) and the ACL (a change of the bits
// would change its mask).
bool give_final_attributes(int fd, const FinalAttributes& final)
{
    if (::fchmod(fd, final.mode) != 0)
        return false;
    if (final.has_capability &&
        system_calls().fsetxattr(fd, capability_attribute, final.capability.data(), final.capability.size(), 0) != 0)
        return false;
    return !final.has_acl || system_calls().fsetxattr(fd, acl_attribute, final.acl.data(), final.acl.size(), 0) == 0;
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

#if defined(MIO0_TEST_HOOKS)
// Test builds only: MIO0_TEST_COMMIT_DELAY_MS holds the commit open that
// long, so that a test's signal arrives during it every time.
void delay_commit_for_tests()
{
    const char* value = std::getenv("MIO0_TEST_COMMIT_DELAY_MS");
    if (value == nullptr)
        return;
    const long milliseconds = std::strtol(value, nullptr, 10);
    struct timespec pause {
        milliseconds / 1000, (milliseconds % 1000) * 1000000
    };
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}
#else
void delay_commit_for_tests() {}
#endif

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

    // The result can never be put in place (the old file's attributes could
    // not be kept): every write fails, and finish() removes the hidden file.
    void discard_later() { set_failed(); }

    // What finish() gives the file after its last write.
    void give_later(FinalAttributes final) { final_ = std::move(final); gives_final_ = true; }

    bool finish() override
    {
        if (directory_ < 0)
            return !failed();
        if (gives_final_ && !failed() && !give_final_attributes(fd_, final_))
            set_failed();
        if (protect_ && !failed())
            start_writeback(fd_, started_, 0);
        if (system_calls().close(fd_) != 0)
            set_failed();
        fd_ = -1;
        // Only a complete, closed file takes the final name. From here on a
        // signal is held: a run whose result took the name reports success,
        // and one whose commit failed reports failure (a held signal then
        // ends it, after the hidden file is gone).
        if (!failed()) {
            hold_signals_for_commit();
            delay_commit_for_tests();
            if (!may_commit() || !put_in_place(directory_, temporary_, name_))
                set_failed();
        }
        if (failed())
            (void)::unlinkat(directory_, temporary_.c_str(), 0);
        // After the rename or the removal, so that a signal never finds a
        // temporary file it does not know of; finding a name that is gone
        // does no harm.
        disarm_cleanup();
        if (failed())
            release_held_signals();
        ::close(directory_);
        directory_ = -1;
        return !failed();
    }

    // Holes of the source stay holes (the file's offset moves past them and
    // its size is set at the end), and data goes through copy_file_range,
    // which a file system may do by sharing extents; where the system cannot
    // (another file system, an old kernel), through reads and writes.
    CopyResult copy_from(InputFile& source, std::uint64_t from, std::uint64_t to) override
    {
        const int in = static_cast<int>(source.native_handle());
        while (!failed() && from < to) {
            off_t data = ::lseek(in, static_cast<off_t>(from), SEEK_DATA);
            if (data < 0 && errno == ENXIO)
                data = static_cast<off_t>(to); // a hole to the end
            else if (data < 0)
                return Destination::copy_from(source, from, to);
            const std::uint64_t data_start = std::min<std::uint64_t>(static_cast<std::uint64_t>(data), to);
            if (data_start > from) {
                if (::lseek(fd_, static_cast<off_t>(data_start - from), SEEK_CUR) < 0 ||
                    (data_start == to && ::ftruncate(fd_, ::lseek(fd_, 0, SEEK_CUR)) != 0)) {
                    set_failed();
                    break;
                }
                from = data_start;
                continue;
            }
            off_t hole = ::lseek(in, static_cast<off_t>(from), SEEK_HOLE);
            const std::uint64_t data_end =
                hole < 0 ? to : std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), to);
            if (const CopyResult result = copy_data(source, in, from, data_end); result != CopyResult::Done)
                return result;
            from = data_end;
        }
        // The file's offset, which the writeback pieces follow, moved by
        // the whole range, holes included.
        written_ = static_cast<std::uint64_t>(std::max<off_t>(::lseek(fd_, 0, SEEK_CUR), 0));
        return failed() ? CopyResult::WriteFailed : CopyResult::Done;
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

    CopyResult copy_data(InputFile& source, int in, std::uint64_t from, std::uint64_t to)
    {
#if defined(__linux__)
        while (use_copy_range_ && from < to) {
            auto at = static_cast<off_t>(from);
            const ssize_t copied =
                ::copy_file_range(in, &at, fd_, nullptr, static_cast<std::size_t>(std::min<std::uint64_t>(to - from, max_io_chunk)), 0);
            if (copied < 0 && errno == EINTR)
                continue;
            if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                use_copy_range_ = false;
                break;
            }
            if (copied < 0) {
                // Which side failed: a read of the same bytes tells.
                std::uint8_t probe = 0;
                if (source.read_at(&probe, 1, from) != 1)
                    return CopyResult::ReadFailed;
                set_failed();
                return CopyResult::WriteFailed;
            }
            if (copied == 0)
                return CopyResult::ReadFailed; // the source is shorter than it was
            from += static_cast<std::uint64_t>(copied);
        }
#else
        (void)in;
#endif
        return Destination::copy_from(source, from, to);
    }

    bool use_copy_range_ = true;
    bool gives_final_ = false;
    FinalAttributes final_;
    int directory_;
    int fd_;
    bool protect_;              // an old file is replaced: see writeback_piece
    std::uint64_t written_ = 0;
    std::uint64_t started_ = 0; // bytes already started on their way to the disk
    std::string name_;      // the final name in directory_ (links followed)
    std::string temporary_; // the hidden file's name in directory_
};

} // namespace

namespace {

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The system's protected_symlinks rule, for the one case the kernel is not
// asked: a link whose target does not exist yet. Such a link in a sticky
// world-writable directory is followed only by its owner, or where the
// directory's owner owns the link too.
bool kernel_would_follow(const std::string& link)
{
    char setting = '0';
    const int fd = ::open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::read(fd, &setting, 1) != 1)
            setting = '0';
        ::close(fd);
    }
    if (setting == '0')
        return true;
    struct stat link_info {};
    struct stat directory {};
    if (::lstat(link.c_str(), &link_info) != 0 || !S_ISLNK(link_info.st_mode))
        return true;
    if (::stat(directory_of(link).c_str(), &directory) != 0)
        return false;
    const bool sticky_and_open = (directory.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    return !sticky_and_open || link_info.st_uid == ::geteuid() || link_info.st_uid == directory.st_uid;
}

// Every link from `path` to a `final_path` that does not exist, each as the
// kernel would allow it.
bool dangling_links_followable(const char* path, const std::string& final_path)
{
    std::string current = path;
    for (int hop = 0; hop < 40 && current != final_path; ++hop) {
        if (!kernel_would_follow(current))
            return false;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target - 1);
        if (length <= 0)
            return true;
        target[length] = '\0';
        const std::size_t slash = current.find_last_of('/');
        if (target[0] == '/' || slash == std::string::npos)
            current = target;
        else
            current = current.substr(0, slash + 1) + target;
    }
    return true;
}

} // namespace

std::unique_ptr<Destination> open_replaced_file(const char* path, const std::string& walked_path)
{
    // The kernel follows the destination's links, applying every rule of
    // the system (protected_symlinks among them); the final name is then
    // the one its descriptor has. A link it refuses to follow is a write
    // failure that changes nothing.
    std::string final_path = walked_path;
    struct stat old {};
    bool replacing = false;
    bool descriptor_names_work = true;
    int target = ::open(path, O_PATH | O_CLOEXEC);
    if (target >= 0) {
        replacing = ::fstat(target, &old) == 0;
        char resolved[PATH_MAX];
        const ssize_t length = ::readlink(descriptor_path(target).c_str(), resolved, sizeof resolved - 1);
        if (!replacing) {
            ::close(target);
            return std::make_unique<Unreplaceable>();
        }
        // Without /proc, the walked path; the check below still makes sure
        // that it names the file the kernel reached.
        if (length > 0 && resolved[0] == '/')
            final_path.assign(resolved, static_cast<std::size_t>(length));
        else
            descriptor_names_work = false;
        if (!S_ISREG(old.st_mode)) {
            ::close(target);
            return open_direct_stream(path);
        }
    } else {
        const int error = errno;
        struct stat link {};
        const bool is_link = ::lstat(path, &link) == 0 && S_ISLNK(link.st_mode);
        if (error != ENOENT || (is_link && !dangling_links_followable(path, final_path)))
            return is_link ? std::make_unique<Unreplaceable>() : nullptr;
    }

    std::string name = final_path.substr(final_path.find_last_of('/') + 1); // npos + 1 is 0
    const int directory = name.empty() || name == "." || name == ".."
                              ? -1
                              : ::open(directory_of(final_path).c_str(), directory_flags);
    if (directory < 0) {
        if (target >= 0)
            ::close(target);
        return nullptr;
    }
    if (replacing) {
        // The name must still hold the file the kernel reached.
        struct stat named {};
        const bool same = ::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                          named.st_dev == old.st_dev && named.st_ino == old.st_ino;
        // A file that could not be written in place is not replaced either.
        const bool writable = ::faccessat(directory, name.c_str(), W_OK, AT_EACCESS) == 0;
        if (!same || !writable) {
            ::close(directory);
            ::close(target);
            return same ? nullptr : std::make_unique<Unreplaceable>();
        }
    }

    std::string temporary;
    const int fd = create_temporary(directory, name, replacing ? 0600 : 0666, temporary);
    if (fd < 0) {
        ::close(directory);
        if (target >= 0)
            ::close(target);
        // The old file may be written but not replaced (its directory is
        // not writable): a write failure, and the old file stays whole.
        if (replacing)
            return std::make_unique<Unreplaceable>();
        return nullptr;
    }
    FinalAttributes final;
    const bool kept =
        !replacing || take_attributes(fd, descriptor_names_work ? descriptor_path(target) : final_path, old, final);
    if (target >= 0)
        ::close(target);
    auto replaced =
        std::make_unique<ReplacedFile>(directory, std::move(name), std::move(temporary), fd, replacing);
    if (!kept)
        replaced->discard_later();
    else if (replacing)
        replaced->give_later(std::move(final));
    return replaced;
}

void remove_pending_temporary()
{
    if (pending.load())
        (void)::unlinkat(pending_directory.load(), pending_name, 0);
}

} // namespace posix
