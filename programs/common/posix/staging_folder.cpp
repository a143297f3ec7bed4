// A folder built under a hidden name beside its final path and renamed
// into place whole (StagingFolder), and what a folder path holds before.

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.hpp"
#include "staging.hpp"
#include "system_calls.hpp"

namespace {

// The names of the files created in the staged folder, for the signal
// handler: a list that only grows, each node complete before it is
// published, so the handler may walk it at any moment.
struct StagedName {
    char name[NAME_MAX + 1];
    StagedName* next;
};

std::atomic<bool> folder_pending{false};
std::atomic<int> pending_parent{-1};
std::atomic<int> pending_folder{-1};
std::atomic<StagedName*> staged_names{nullptr};
char pending_folder_name[NAME_MAX + 1];

std::string without_trailing_slashes(const char* path)
{
    std::string text = path;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string base_name(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_empty_folder(const char* path)
{
    DIR* folder = ::opendir(path);
    if (folder == nullptr)
        return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(folder);
    return empty;
}

// Signals held off while the folder takes its final name, so that the
// handler never removes files from a folder already in place.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t all;
        ::sigfillset(&all);
        (void)::sigprocmask(SIG_BLOCK, &all, &old_);
    }
    ~SignalsHeld() { (void)::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_{};
};

// A file of the staged folder, written directly.
class StagedFile final : public Destination {
public:
    explicit StagedFile(int fd) : fd_(fd) {}
    ~StagedFile() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool finish() override
    {
        if (fd_ >= 0 && system_calls().close(fd_) != 0)
            set_failed();
        fd_ = -1;
        return !failed();
    }

private:
    bool put(const std::uint8_t* bytes, std::size_t length) override { return posix::write_all(fd_, bytes, length); }

    int fd_;
};

} // namespace

namespace posix {

void remove_pending_folder()
{
    if (!folder_pending.load())
        return;
    const int folder = pending_folder.load();
    for (const StagedName* node = staged_names.load(); node != nullptr; node = node->next)
        (void)::unlinkat(folder, node->name, 0);
    (void)::unlinkat(pending_parent.load(), pending_folder_name, AT_REMOVEDIR);
}

} // namespace posix

FolderState folder_state(const char* path)
{
    const std::string name = without_trailing_slashes(path);
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0)
        return errno == ENOENT ? FolderState::Absent : FolderState::Unknown;
    return S_ISDIR(info.st_mode) && is_empty_folder(name.c_str()) ? FolderState::Empty : FolderState::Occupied;
}

struct StagingFolder::State {
    std::string final_name; // relative to parent
    int parent = -1;
    int folder = -1;
    bool committed = false;
};

StagingFolder::StagingFolder() : state_(std::make_unique<State>()) {}

StagingFolder::~StagingFolder()
{
    if (state_->folder >= 0 && !state_->committed) {
        posix::remove_pending_folder();
        folder_pending.store(false);
    }
    for (StagedName* node = staged_names.exchange(nullptr); node != nullptr;) {
        StagedName* next = node->next;
        delete node;
        node = next;
    }
    if (state_->folder >= 0)
        ::close(state_->folder);
    if (state_->parent >= 0)
        ::close(state_->parent);
}

bool StagingFolder::create(const char* final_path)
{
    const std::string path = without_trailing_slashes(final_path);
    state_->final_name = base_name(path);
    if (state_->final_name.empty() || state_->final_name == "." || state_->final_name == "..")
        return false;
    state_->parent = ::open(posix::directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (state_->parent < 0)
        return false;
    // ".NAME.PID.RANDOM", as the hidden files of replaced destinations.
    std::string hidden(1, '.');
    hidden.append(state_->final_name, 0, 200);
    hidden.append(1, '.').append(std::to_string(::getpid())).append(1, '.');
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = hidden;
        for (int i = 0; i < 8; ++i)
            candidate += letters[static_cast<unsigned>(::random()) % (sizeof letters - 1)];
        std::memcpy(pending_folder_name, candidate.c_str(), candidate.size() + 1);
        pending_parent.store(state_->parent);
        // Registered before it exists: a signal during mkdirat then removes
        // either nothing or the empty folder.
        folder_pending.store(true);
        if (::mkdirat(state_->parent, candidate.c_str(), 0777) == 0) {
            state_->folder = ::openat(state_->parent, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (state_->folder < 0) {
                (void)::unlinkat(state_->parent, candidate.c_str(), AT_REMOVEDIR);
                break;
            }
            pending_folder.store(state_->folder);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    folder_pending.store(false);
    return false;
}

std::unique_ptr<Destination> StagingFolder::create_file(const std::string& name)
{
    if (state_->folder < 0 || state_->committed || name.empty() || name.size() > NAME_MAX ||
        name.find('/') != std::string::npos)
        return nullptr;
    auto* node = new StagedName{};
    std::memcpy(node->name, name.c_str(), name.size() + 1);
    node->next = staged_names.load();
    staged_names.store(node);
    const int fd = ::openat(state_->folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return nullptr;
    return std::make_unique<StagedFile>(fd);
}

bool StagingFolder::commit()
{
    if (state_->folder < 0 || state_->committed)
        return false;
    const SignalsHeld held;
    // An empty folder of that name is replaced by the rename itself; one
    // that has gained an entry since the start makes the rename fail.
    struct stat old {};
    if (::fstatat(state_->parent, state_->final_name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(old.st_mode))
        (void)::fchmod(state_->folder, old.st_mode & 07777);
    else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        (void)::fchmod(state_->folder, 0777 & ~mask);
    }
    if (::renameat(state_->parent, pending_folder_name, state_->parent, state_->final_name.c_str()) != 0)
        return false; // the destructor removes the hidden folder
    state_->committed = true;
    folder_pending.store(false);
    return true;
}
