#pragma once

// What the POSIX files of the platform layer share among themselves; no
// other file includes this one.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <csignal>

#include <fcntl.h>

#include "destination.hpp"

namespace posix {

// Every signal whose default action ends the process and that a process
// can catch: each removes a pending hidden file before the process ends as
// the signal would have ended it. SIGXFSZ is not among them: it is ignored,
// so a write past the file size limit fails (EFBIG) and is reported.
// Faults (SIGSEGV, SIGBUS, SIGABRT...) are left to their default action and
// to the sanitizers, which report them.
inline constexpr int caught_signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGPIPE, SIGQUIT, SIGUSR1,
                                         SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#if defined(SIGPOLL)
                                         SIGPOLL,
#endif
#if defined(SIGSTKFLT)
                                         SIGSTKFLT,
#endif
#if defined(SIGPWR)
                                         SIGPWR,
#endif
};

// The set of caught_signals.
sigset_t caught_signal_set();

// Holds the caught signals from the start of a commit (the hidden file
// taking the destination's name) to the end of the run: once the result is
// in place, a signal no longer turns the run into a failure. The next
// hidden file created releases them, and a signal that arrived meanwhile
// then ends the process before that file can be left behind.
void hold_signals_for_commit();
void release_held_signals();

// read(2) and write(2) move at most this much per call on Linux.
inline constexpr std::size_t max_io_chunk = 0x7ffff000;

// Calls put(done, count), a write of `count` bytes from `done` on that
// returns what it wrote, until all `length` bytes are written, going on
// after an interrupted call. False on a failure or a write of nothing.
template <typename Put>
bool put_all(std::size_t length, Put&& put)
{
    for (std::size_t done = 0; done < length;) {
        const auto wrote = put(done, std::min(length - done, max_io_chunk));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// The destination's directory is only ever named relative to, never
// listed: where the system has O_PATH, its read permission does not matter.
#if defined(O_PATH)
inline constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
inline constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Writes all of `bytes` to `fd`, through the system-call table, going on
// after an interrupted call. False on any failure.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t length);

// Writes every byte of the file `from`, read from its start with positional
// reads, to `to` at its current position. False on any failure.
bool copy_all(int from, int to);

// A new file that no name reaches, in $TMPDIR or /tmp: it goes when it is
// closed, or with the process. -1 when none can be made.
int open_nameless_file();

// As many links as the kernel follows in one path (Linux's MAXSYMLINKS).
inline constexpr int max_link_hops = 40;

// The text of the symbolic link `path`; false when it is none, or empty.
bool read_link(const std::string& path, std::string& target);

// ----- descriptors.cpp ------------------------------------------------------

std::string directory_of(const std::string& path);

enum class LinkWalk : std::uint8_t {
    Final,      // final_path names the file, which need not exist yet
    Descriptor, // the path leads through a name of an open descriptor
    Failed,
};

// Follows symbolic links from `path` to the file they lead to. A relative
// link is read from the link's own directory, as the kernel reads it.
LinkWalk follow_links(const char* path, std::string& final_path);

// Writes all of `bytes` at `offset` of `fd`, leaving its position alone.
bool write_at(int fd, const std::uint8_t* bytes, std::size_t length, std::uint64_t offset);

// A regular file named through an open descriptor: a DescriptorFile.
std::unique_ptr<Destination> open_descriptor_file(const char* path);

// A standard descriptor that the process was started without is held by
// an unusable one (see prepare_process).
void hold_closed_standard_descriptors();

// ----- destinations.cpp -----------------------------------------------------

// The path opened as it is, for writing: a DirectStream.
std::unique_ptr<Destination> open_direct_stream(const char* path);

// ----- replace.cpp ----------------------------------------------------------

// `final_path` (links followed) replaced through a hidden file beside it:
// a ReplacedFile, or a DirectStream where the name turns out to hold
// something other than a regular file. Null as open_destination says.
std::unique_ptr<Destination> open_replaced_file(const char* path, const std::string& final_path);

// Removes the hidden file of a replacement under way, if any. Only
// async-signal-safe calls: for the signal handler.
void remove_pending_temporary();

// ----- inherited.cpp --------------------------------------------------------

// The descriptor that `path` names when it is "-" (standard output) or a
// name of one of this process's open descriptors, through any links.
std::optional<int> inherited_descriptor(const char* path);

// Writes through the inherited descriptor `fd` at its position; null where
// it is closed, read-only or a directory.
std::unique_ptr<Destination> open_inherited(int fd);

// ----- staging_folder.cpp ---------------------------------------------------

// Removes the staged folder and its files, if any. Only async-signal-safe
// calls: for the signal handler.
void remove_pending_folder();

} // namespace posix
