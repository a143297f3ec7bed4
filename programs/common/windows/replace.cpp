// Replacing a file on disk whole: the result is written to a new hidden
// file beside it, which takes the old file's attributes and, only once it
// is complete and closed, its name. Until then the old file is untouched,
// and on any failure (or a console event) the hidden file is removed.

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "internal.hpp"

namespace windows {

namespace {

// Everything before the last component of `path`, separator included; empty
// for a bare name, which then lives in the current directory.
std::wstring directory_part(const std::wstring& path)
{
    const std::size_t cut = path.find_last_of(L"\\/:");
    return cut == std::wstring::npos ? std::wstring{} : path.substr(0, cut + 1);
}

// The temporary file that a destination is being written to, if any, so
// that the console control handler can remove it. One program writes one
// destination at a time; the lock keeps the handler from deleting a file
// that the rename is moving into place, or from reading a half-set name.
SRWLOCK pending_lock = SRWLOCK_INIT;
wchar_t pending_temporary[32768]; // the longest path the wide API takes
bool pending = false;
// The result has taken the destination's name: a console event no longer
// turns the run into a failure.
bool committed = false;

void set_pending(const std::wstring& temporary)
{
    ::AcquireSRWLockExclusive(&pending_lock);
    const std::size_t length = std::min(temporary.size(), std::size(pending_temporary) - 1);
    std::copy_n(temporary.data(), length, pending_temporary);
    pending_temporary[length] = L'\0';
    pending = true;
    committed = false;
    ::ReleaseSRWLockExclusive(&pending_lock);
}

// ".NAME.PID.RANDOM" beside the destination: never the name of another
// run's file, and still within the 255 UTF-16 units of a name when NAME is
// long, which is then cut to leave room (never inside a surrogate pair).
std::wstring temporary_name(const std::wstring& name, std::uint64_t seed)
{
    constexpr std::size_t longest_name = 255;
    wchar_t suffix[48];
    const int length = std::swprintf(suffix, std::size(suffix), L".%lu.%08x", ::GetCurrentProcessId(),
                                     static_cast<unsigned>(seed ^ (seed >> 32)));
    const std::size_t suffix_length = static_cast<std::size_t>(std::max(length, 0));
    std::size_t kept = std::min(name.size(), longest_name - 1 - suffix_length);
    if (kept > 0 && kept < name.size() && IS_LOW_SURROGATE(name[kept]))
        --kept;
    return L"." + name.substr(0, kept) + std::wstring(suffix, suffix_length);
}

// Creates the temporary file for `destination` with CREATE_NEW, so that an
// existing file is never taken over; a name in use is tried again with the
// next seed.
HANDLE create_temporary(const std::wstring& destination, DWORD attributes, std::wstring& temporary)
{
    static std::uint64_t counter = 0;
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    const auto seed = static_cast<std::uint64_t>(now.QuadPart) * 0x9e3779b97f4a7c15u;
    const std::wstring directory = directory_part(destination);
    const std::wstring name = destination.substr(directory.size());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = directory + temporary_name(name, seed + ++counter * 0x2545f4914f6cdd1du);
        // Shared for deletion only: the console control handler deletes it
        // by name while this handle may still be writing.
        const HANDLE handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                            CREATE_NEW, attributes, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            return handle;
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    temporary.clear();
    return INVALID_HANDLE_VALUE;
}

// For an existing file on disk that a destination names: whether it may be
// replaced, the attributes its replacement takes, and the name of the file
// to replace, which for a symbolic link is its target (so the link stays a
// link).
bool prepare_replacement(HANDLE existing, std::wstring& path, DWORD& attributes)
{
    // A read-only file is refused as Windows refuses to write it, even to
    // an administrator; the rename would otherwise replace it.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(existing, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
        return false;
    // What marks the old file apart in a listing carries over.
    attributes = info.dwFileAttributes &
                 (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (attributes == 0)
        attributes = FILE_ATTRIBUTE_NORMAL;
    // The name of the file that the open handle reached, through any
    // symbolic link. Where a file system cannot tell it, a name that is no
    // link (GetFileAttributesW does not follow one) is that file's own.
    std::wstring target(32768, L'\0');
    const DWORD length = ::GetFinalPathNameByHandleW(existing, target.data(), static_cast<DWORD>(target.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= target.size()) {
        const DWORD own = ::GetFileAttributesW(path.c_str());
        return own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    }
    target.resize(length);
    path = target;
    return true;
}

// A file on disk replaced whole: every write goes to the hidden file
// `temporary_`, which finish() renames over `destination_` once it is
// complete and closed, and removes on any failure.
class ReplacedFile final : public Destination {
public:
    ReplacedFile(HANDLE handle, std::wstring destination, std::wstring temporary)
        : handle_(handle), destination_(std::move(destination)), temporary_(std::move(temporary))
    {
    }
    ~ReplacedFile() override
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
        // The run's last word before the name is taken: a false answer
        // keeps what holds the name now.
        if (!failed() && !may_commit())
            set_failed();
        // Only a complete, closed file takes the destination's name. Windows
        // refuses to replace a file while any handle to it is open, and for
        // a moment another run's rename, a virus scanner or an indexer holds
        // one: such a refusal is tried again for about a second before it
        // counts.
        for (int attempt = 0; !failed(); ++attempt) {
            ::AcquireSRWLockExclusive(&pending_lock);
            const bool moved = ::MoveFileExW(temporary_.c_str(), destination_.c_str(), MOVEFILE_REPLACE_EXISTING);
            const DWORD error = moved ? ERROR_SUCCESS : ::GetLastError();
            if (moved) {
                pending = false;
                committed = true;
            }
            ::ReleaseSRWLockExclusive(&pending_lock);
            if (moved)
                break;
            if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 50)
                set_failed();
            else
                ::Sleep(20);
        }
        if (failed()) {
            ::AcquireSRWLockExclusive(&pending_lock);
            (void)::DeleteFileW(temporary_.c_str());
            pending = false;
            ::ReleaseSRWLockExclusive(&pending_lock);
        }
        return !failed();
    }

private:
    bool put(const std::uint8_t* bytes, std::size_t length) override { return write_all(handle_, bytes, length); }

    HANDLE handle_;
    std::wstring destination_; // the final name, through any link
    std::wstring temporary_;
};

} // namespace

std::unique_ptr<Destination> open_replaced_file(std::wstring path, HANDLE existing)
{
    const bool replacing = existing != INVALID_HANDLE_VALUE;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (replacing) {
        const bool may_replace = prepare_replacement(existing, path, attributes);
        ::CloseHandle(existing);
        if (!may_replace)
            return nullptr;
    }
    std::wstring temporary;
    const HANDLE handle = create_temporary(path, attributes, temporary);
    if (handle == INVALID_HANDLE_VALUE) {
        // A file that could be written in place but not replaced (its
        // folder takes no new file) is a write failure, not an open one;
        // a destination that does not exist could not be made at all.
        if (replacing)
            return std::make_unique<Unreplaceable>();
        return nullptr;
    }
    set_pending(temporary);
    return std::make_unique<ReplacedFile>(handle, std::move(path), std::move(temporary));
}

bool remove_pending_temporary_for_good()
{
    // The lock is never released when the process is to end: it ends
    // holding it, so a rename that has not begun never begins.
    ::AcquireSRWLockExclusive(&pending_lock);
    if (committed) {
        ::ReleaseSRWLockExclusive(&pending_lock);
        return false;
    }
    if (pending)
        (void)::DeleteFileW(pending_temporary);
    return true;
}

} // namespace windows
