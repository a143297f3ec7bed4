#pragma once

// The kinds of destination a program writes its result to, behind one
// interface. open_destination() picks the kind from what the path names;
// OutputFile (platform.hpp) owns one for the programs.
//
//   ReplacedFile     a regular file, or a name that will be one: written
//                    to a hidden file beside it, renamed over it at the end
//   DirectStream     a device, a FIFO, a terminal, a pipe: written as it is
//   DescriptorFile   (POSIX) a regular file named through an open
//                    descriptor (/dev/stdout, /dev/fd/N): the result is
//                    held in a nameless file and copied in at the end
//   StandardOutput   the process's standard output, never closed
//   Unreplaceable    a file that may be written but not replaced: every
//                    write fails, and the file stays as it was

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class InputFile;

enum class CopyResult : std::uint8_t { Done, ReadFailed, WriteFailed };

class Destination {
public:
    Destination() = default;
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;
    // Each kind discards a result that was not finished.
    virtual ~Destination() = default;

    // Every write is checked; a failure is sticky, and finish() reports it.
    [[nodiscard]] bool write(const std::uint8_t* bytes, std::size_t length);
    // Zeros in pieces, so a vast zero tail never needs a buffer of its size.
    [[nodiscard]] bool write_zeros(std::uint64_t count);

    // Appends bytes [from, to) of the regular file `source`, read at their
    // positions. A replaced file keeps the holes of a sparse source as
    // holes, and lets the system copy the data where it can.
    [[nodiscard]] virtual CopyResult copy_from(InputFile& source, std::uint64_t from, std::uint64_t to);

    // Completes the destination. False if any write, the close or the
    // rename failed; what the kind leaves then is described with it.
    [[nodiscard]] virtual bool finish() = 0;

    // A question asked once the result is complete, just before it takes
    // the destination's name, with the signals held: a false answer fails
    // the run and keeps the old file. Only a replaced file asks it.
    void set_commit_check(std::function<bool()> check) { commit_check_ = std::move(check); }

    // Gives up on the result.
    void discard()
    {
        failed_ = true;
        (void)finish();
    }

protected:
    // Writes all of `bytes`, or returns false.
    virtual bool put(const std::uint8_t* bytes, std::size_t length) = 0;
    bool failed() const { return failed_; }
    void set_failed() { failed_ = true; }
    bool may_commit() const { return !commit_check_ || commit_check_(); }

private:
    bool failed_ = false;
    std::function<bool()> commit_check_;
};

// A destination that exists and may be written but cannot be replaced (its
// directory takes no new file): it opens, every write fails, and the file
// is left as it was.
class Unreplaceable final : public Destination {
public:
    Unreplaceable() { set_failed(); }
    bool finish() override { return false; }

private:
    bool put(const std::uint8_t*, std::size_t) override { return false; }
};

// The destination that `path` names, of the kind that fits it, or null
// where it could not be written even in place (see OutputFile::open).
std::unique_ptr<Destination> open_destination(const char* path);

// Standard output, in binary mode where the platform has a text mode.
std::unique_ptr<Destination> open_standard_output();
