// Process setup: the standard descriptors, the reaction to signals, the
// command line, and memory hints.

#include <csignal>
#include <cstdint>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "internal.hpp"
#include "platform.hpp"

namespace {


void remove_pending_and_reraise(int signal_number)
{
    // Only async-signal-safe calls: unlinkat and raise.
    posix::remove_pending_temporary();
    posix::remove_pending_folder();
    (void)::raise(signal_number);
}

} // namespace

namespace posix {

sigset_t caught_signal_set()
{
    sigset_t set;
    (void)::sigemptyset(&set);
    for (const int caught : caught_signals)
        (void)::sigaddset(&set, caught);
    return set;
}

void hold_signals_for_commit()
{
    const sigset_t set = caught_signal_set();
    (void)::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void release_held_signals()
{
    const sigset_t set = caught_signal_set();
    (void)::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace posix

void prepare_process()
{
    posix::hold_closed_standard_descriptors();
    // A write past the file size limit fails with EFBIG and is reported as
    // a failed write, which removes the hidden file like any other failure.
    (void)std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = remove_pending_and_reraise;
    // The handler runs with every caught signal held, so a second signal
    // cannot interrupt the removal.
    action.sa_mask = posix::caught_signal_set();
    // The default action is back as the handler starts, so the signal it
    // raises ends the process as soon as the handler returns.
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    for (const int caught : posix::caught_signals) {
        struct sigaction old {};
        // nohup and background jobs of a script start with some of these
        // ignored, and mean them to stay so.
        if (::sigaction(caught, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        (void)::sigaction(caught, &action, nullptr);
    }
}

int run_with_arguments(int argc, char** argv, int (*program)(int argc, char** argv))
{
    return program(argc, argv);
}

void advise_large_buffer(void* bytes, std::size_t size)
{
#if defined(MADV_HUGEPAGE)
    // Transparent huge pages where the kernel offers them on request: a
    // 64 MiB buffer then costs 32 page faults, not 16384.
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    if (size < 2 * huge_page)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(bytes);
    const std::uintptr_t first = (start + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (start + size) & ~(huge_page - 1);
    if (last > first)
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)bytes;
    (void)size;
#endif
}
