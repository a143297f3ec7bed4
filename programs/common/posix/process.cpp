// Process setup: the standard descriptors, the reaction to signals, the
// command line, and memory hints.

#include <csignal>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#include "internal.hpp"
#include "platform.hpp"

namespace {

constexpr int caught_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void remove_pending_and_reraise(int signal_number)
{
    // Only async-signal-safe calls: unlinkat and raise.
    posix::remove_pending_temporary();
    posix::remove_pending_folder();
    (void)::raise(signal_number);
}

} // namespace

void prepare_process()
{
    posix::hold_closed_standard_descriptors();
    (void)std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = remove_pending_and_reraise;
    (void)::sigemptyset(&action.sa_mask);
    for (const int caught : caught_signals)
        (void)::sigaddset(&action.sa_mask, caught);
    // The default action is back as the handler starts, so the signal it
    // raises ends the process as soon as the handler returns.
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    for (const int caught : caught_signals) {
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
