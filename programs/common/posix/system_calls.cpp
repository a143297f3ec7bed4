/*
 * Holds the table of system calls in use. in_use starts as a copy of system_own, system_calls()
 * hands it out, and ScopedSystemCalls saves it, swaps in a test's table, and puts the saved one
 * back when it is destroyed, so nested scopes unwind in reverse order.
 */
#include "system_calls.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

int exchange_names(int from_directory, const char* from, int to_directory, const char* to)
{
#if defined(RENAME_EXCHANGE)
    return ::renameat2(from_directory, from, to_directory, to, RENAME_EXCHANGE);
#else
    (void)from_directory;
    (void)from;
    (void)to_directory;
    (void)to;
    // Built without RENAME_EXCHANGE, the entry fails as a system without such a call would: -1 and
    // ENOSYS.
    errno = ENOSYS;
    return -1;
#endif
}

constexpr SystemCalls system_own{::write, ::close, ::renameat, exchange_names, ::fsetxattr};

SystemCalls in_use = system_own;

} // namespace

const SystemCalls& system_calls() { return in_use; }
const SystemCalls& real_system_calls() { return system_own; }

ScopedSystemCalls::ScopedSystemCalls(const SystemCalls& calls) : saved_(in_use) { in_use = calls; }
ScopedSystemCalls::~ScopedSystemCalls() { in_use = saved_; }
