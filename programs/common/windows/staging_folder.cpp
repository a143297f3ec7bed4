// A folder built under a hidden name beside its final path and moved into
// place whole (StagingFolder), and what a folder path holds before.

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

#include "internal.hpp"
#include "staging.hpp"

namespace {

// The staged folder and its files, for the console event handler, which
// runs on a thread of its own: the lock keeps it from racing a new file or
// the move, and it never releases the lock, so a move not yet begun never
// begins.
SRWLOCK staged_lock = SRWLOCK_INIT;
bool staged_pending = false;
std::wstring staged_folder;
std::vector<std::wstring> staged_files;
// The staged files open for writing: a folder cannot be removed while a
// file in it is open, even one already deleted.
std::vector<HANDLE> staged_open;

// Closes a staged file's handle, unless the console event handler, which
// holds the lock for good, has closed it already.
bool close_staged(HANDLE handle)
{
    ::AcquireSRWLockExclusive(&staged_lock);
    const auto open = std::find(staged_open.begin(), staged_open.end(), handle);
    // Closed by the handler already where it is no longer listed.
    const bool closed = open == staged_open.end() || ::CloseHandle(handle) != 0;
    if (open != staged_open.end())
        staged_open.erase(open);
    ::ReleaseSRWLockExclusive(&staged_lock);
    return closed;
}

void remove_staged_locked()
{
    if (!staged_pending)
        return;
    for (const HANDLE handle : staged_open)
        (void)::CloseHandle(handle);
    staged_open.clear();
    for (const std::wstring& file : staged_files)
        (void)::DeleteFileW(file.c_str());
    (void)::RemoveDirectoryW(staged_folder.c_str());
    staged_pending = false;
    staged_files.clear();
}

std::wstring without_trailing_separators(std::wstring path)
{
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/') && path[path.size() - 2] != L':')
        path.pop_back();
    return path;
}

// A file of the staged folder, written directly.
class StagedFile final : public Destination {
public:
    explicit StagedFile(HANDLE handle) : handle_(handle) {}
    ~StagedFile() override
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            (void)close_staged(handle_);
    }
    bool finish() override
    {
        if (handle_ != INVALID_HANDLE_VALUE && !close_staged(handle_))
            set_failed();
        handle_ = INVALID_HANDLE_VALUE;
        return !failed();
    }

private:
    bool put(const std::uint8_t* bytes, std::size_t length) override
    {
        return windows::write_all(handle_, bytes, length);
    }

    HANDLE handle_;
};

} // namespace

namespace windows {

void remove_pending_folder_for_good()
{
    ::AcquireSRWLockExclusive(&staged_lock);
    remove_staged_locked();
}

} // namespace windows

FolderState folder_state(const char* path)
{
    std::wstring wide;
    if (!windows::widen(path, wide))
        return FolderState::Unknown;
    wide = without_trailing_separators(wide);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FolderState::Absent
                                                                                : FolderState::Unknown;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return FolderState::Occupied;
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileW((wide + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return FolderState::Unknown;
    bool empty = true;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            empty = false;
    } while (empty && ::FindNextFileW(search, &entry));
    ::FindClose(search);
    return empty ? FolderState::Empty : FolderState::Occupied;
}

struct StagingFolder::State {
    std::wstring final_path;
    std::wstring folder;
    bool created = false;
    bool committed = false;
};

StagingFolder::StagingFolder() : state_(std::make_unique<State>()) {}

StagingFolder::~StagingFolder()
{
    if (state_->created && !state_->committed) {
        ::AcquireSRWLockExclusive(&staged_lock);
        remove_staged_locked();
        ::ReleaseSRWLockExclusive(&staged_lock);
    }
}

bool StagingFolder::create(const char* final_path)
{
    std::wstring wide;
    if (!windows::widen(final_path, wide))
        return false;
    state_->final_path = without_trailing_separators(wide);
    const std::size_t separator = state_->final_path.find_last_of(L"\\/:");
    const std::wstring parent = separator == std::wstring::npos ? L"" : state_->final_path.substr(0, separator + 1);
    const std::wstring name = separator == std::wstring::npos ? state_->final_path : state_->final_path.substr(separator + 1);
    if (name.empty() || name == L"." || name == L"..")
        return false;
    const std::wstring hidden = parent + L"." + name.substr(0, 200) + L"." + std::to_wstring(::GetCurrentProcessId()) + L".";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring candidate = hidden + std::to_wstring(::GetTickCount64() % 1000000 + attempt);
        ::AcquireSRWLockExclusive(&staged_lock);
        const bool made = ::CreateDirectoryW(candidate.c_str(), nullptr) != 0;
        const DWORD error = ::GetLastError();
        if (made) {
            (void)::SetFileAttributesW(candidate.c_str(), FILE_ATTRIBUTE_HIDDEN);
            staged_folder = candidate;
            staged_files.clear();
            staged_pending = true;
        }
        ::ReleaseSRWLockExclusive(&staged_lock);
        if (made) {
            state_->folder = candidate;
            state_->created = true;
            return true;
        }
        if (error != ERROR_ALREADY_EXISTS)
            break;
    }
    return false;
}

std::unique_ptr<Destination> StagingFolder::create_file(const std::string& name)
{
    std::wstring wide;
    if (!state_->created || state_->committed || !windows::widen(name.c_str(), wide) || wide.empty() ||
        wide.find_first_of(L"\\/:") != std::wstring::npos)
        return nullptr;
    const std::wstring path = state_->folder + L"\\" + wide;
    ::AcquireSRWLockExclusive(&staged_lock);
    staged_files.push_back(path);
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        staged_open.push_back(handle);
    ::ReleaseSRWLockExclusive(&staged_lock);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<StagedFile>(handle);
}

bool StagingFolder::commit()
{
    if (!state_->created || state_->committed)
        return false;
    ::AcquireSRWLockExclusive(&staged_lock);
    // A folder is never moved over another one: an empty folder of the
    // final name goes first (RemoveDirectoryW fails on one that has gained
    // an entry, and the move then fails).
    (void)::RemoveDirectoryW(state_->final_path.c_str());
    (void)::SetFileAttributesW(state_->folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    const bool moved = ::MoveFileExW(state_->folder.c_str(), state_->final_path.c_str(), 0) != 0;
    if (moved) {
        staged_pending = false;
        staged_files.clear();
        state_->committed = true;
    } else {
        (void)::SetFileAttributesW(state_->folder.c_str(), FILE_ATTRIBUTE_HIDDEN);
    }
    ::ReleaseSRWLockExclusive(&staged_lock);
    return moved;
}
