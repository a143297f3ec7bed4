#pragma once

// The system calls of a destination that a test must be able to make fail,
// called through this table. The programs never change it; a test swaps in
// its own (ScopedSystemCalls below) to show what a failed close or rename
// leaves behind. Each entry has the signature of the call it stands for.

#include <sys/types.h>

struct SystemCalls {
    ssize_t (*write)(int fd, const void* bytes, size_t length);
    int (*close)(int fd);
    int (*renameat)(int from_directory, const char* from, int to_directory, const char* to);
    // Exchanges the two names (renameat2 with RENAME_EXCHANGE); -1 with
    // errno ENOSYS where the system has no such call.
    int (*exchangeat)(int from_directory, const char* from, int to_directory, const char* to);
    // Sets an extended attribute (the old file's, ACL included) on the new
    // file; a file system may refuse one.
    int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
};

// The table in use; the system's own calls unless a test replaced it.
const SystemCalls& system_calls();

// The system's own calls, for a test that replaces only some of them.
const SystemCalls& real_system_calls();

// Puts `calls` in use until the end of the scope. Tests only: one thread.
class ScopedSystemCalls {
public:
    explicit ScopedSystemCalls(const SystemCalls& calls);
    ~ScopedSystemCalls();
    ScopedSystemCalls(const ScopedSystemCalls&) = delete;
    ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

private:
    SystemCalls saved_;
};
