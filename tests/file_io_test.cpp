#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "file_io.hpp"
#include "file_reader.hpp"
#include "test_files.hpp"

#if !defined(_WIN32)
#include <sys/inotify.h>
#include <unistd.h>

namespace {

std::vector<std::uint8_t> pattern(std::size_t length)
{
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

// A pipe that a thread fills with `bytes` and then closes. The read end is
// opened by its /dev/fd name, as a program would open a pipe it was given.
class FedPipe {
public:
    explicit FedPipe(const std::vector<std::uint8_t>& bytes)
    {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        read_end_ = ends[0];
        writer_ = std::thread([bytes, fd = ends[1]] {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (put <= 0)
                    break;
                done += static_cast<std::size_t>(put);
            }
            ::close(fd);
        });
    }
    ~FedPipe()
    {
        writer_.join();
        ::close(read_end_);
    }
    FedPipe(const FedPipe&) = delete;
    FedPipe& operator=(const FedPipe&) = delete;

    std::string name() const { return "/dev/fd/" + std::to_string(read_end_); }

private:
    int read_end_ = -1;
    std::thread writer_;
};

// What is left to read: the bytes read_to_end did not take.
std::uint64_t drain(InputFile& input)
{
    std::vector<std::uint8_t> piece(1 << 16);
    std::uint64_t left = 0;
    for (std::int64_t got; (got = input.read(piece.data(), piece.size())) > 0;)
        left += static_cast<std::uint64_t>(got);
    return left;
}

} // namespace

// An input that never ends must not be read until memory runs out: past
// the cap, reading stops after exactly one byte more than the cap.
TEST(ReadToEnd, APipeLongerThanTheCapIsTooLargeJustPastTheCap)
{
    struct Case {
        std::uint64_t cap;
        std::size_t fed;
        InputStatus status;
    };
    const Case cases[] = {
        {0, 0, InputStatus::Ok},
        {0, 1, InputStatus::TooLarge},
        {1000, 1000, InputStatus::Ok},
        {1000, 1001, InputStatus::TooLarge},
        {1000, 5000, InputStatus::TooLarge},
        // Past the first 64 KiB piece, so that the buffer grows on the way.
        {100000, 100000, InputStatus::Ok},
        {100000, std::size_t{1} << 20, InputStatus::TooLarge},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> bytes = pattern(c.fed);
        FedPipe pipe(bytes);
        InputFile input;
        ASSERT_TRUE(input.open(pipe.name().c_str()));
        ASSERT_LT(input.regular_size(), 0) << "not a pipe";
        ::Bytes data;
        EXPECT_EQ(read_to_end(input, data, c.cap), c.status) << "cap " << c.cap << ", fed " << c.fed;
        const std::uint64_t read = c.fed - drain(input);
        if (c.status == InputStatus::Ok) {
            EXPECT_EQ(read, c.fed);
            EXPECT_EQ(std::vector<std::uint8_t>(data.data(), data.data() + data.size()), bytes);
        } else {
            EXPECT_EQ(read, c.cap + 1) << "cap " << c.cap << ", fed " << c.fed;
        }
    }
}

TEST(ReadToEnd, ARegularFileIsHeldToTheSameCap)
{
    ScratchDir dir;
    const std::string path = dir.file("in");
    const std::vector<std::uint8_t> bytes = pattern(5000);
    write_file(path, bytes);
    ::Bytes data;
    EXPECT_EQ(read_file(path.c_str(), data, 4999), InputStatus::TooLarge);
    ASSERT_EQ(read_file(path.c_str(), data, 5000), InputStatus::Ok);
    EXPECT_EQ(std::vector<std::uint8_t>(data.data(), data.data() + data.size()), bytes);
    EXPECT_EQ(read_file(dir.file("missing").c_str(), data, 5000), InputStatus::OpenFailed);
}

// A pipe's bytes past the first few MiB are held in a nameless file: reads
// that start in memory and end on disk, or lie wholly on disk, give the
// pipe's bytes, and the stream's end is seen.
TEST(StreamReader, HoldsThePipePastItsMemoryPartOnDisk)
{
    const std::size_t length = StreamReader::memory_part + (std::size_t{3} << 20) + 5;
    const std::vector<std::uint8_t> bytes = pattern(length);
    FedPipe pipe(bytes);
    InputFile input;
    ASSERT_TRUE(input.open(pipe.name().c_str()));
    StreamReader reader(input);
    ASSERT_TRUE(reader.extend(StreamReader::memory_part - 10));
    ASSERT_TRUE(reader.extend(length + 100)); // more than there is: all of it
    ASSERT_EQ(reader.size, length);
    const std::uint64_t starts[] = {0, StreamReader::memory_part - 7, StreamReader::memory_part, length - 300};
    for (const std::uint64_t start : starts) {
        std::vector<std::uint8_t> got(300);
        ASSERT_TRUE(reader.read(start, got)) << start;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start))) << start;
    }
    std::vector<std::uint8_t> past(2);
    EXPECT_FALSE(reader.read(length - 1, past));
}

// Where no temporary file can be made, memory holds the pipe up to a
// stated bound and no further.
TEST(StreamReader, WithoutATemporaryFileMemoryStopsAtItsBound)
{
    const char* saved = std::getenv("TMPDIR");
    const std::string kept = saved != nullptr ? saved : "";
    ASSERT_EQ(::setenv("TMPDIR", "/nonexistent/folder", 1), 0);
    {
        const std::vector<std::uint8_t> bytes = pattern(StreamReader::memory_bound + (1 << 20));
        FedPipe pipe(bytes);
        InputFile input;
        ASSERT_TRUE(input.open(pipe.name().c_str()));
        StreamReader reader(input);
        EXPECT_TRUE(reader.extend(StreamReader::memory_bound - 1));
        EXPECT_FALSE(reader.extend(StreamReader::memory_bound + 1));
        EXPECT_TRUE(reader.out_of_memory());
        drain(input); // lets the feeding thread end
    }
    if (saved != nullptr)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// A spool is a file that no name reaches at any moment: a signal at any
// point of the run, even SIGKILL, can leave nothing in the temporary
// folder. Watched from outside, the folder sees no file made in it.
TEST(Spool, NeverHasANameInTheTemporaryFolder)
{
    char folder[] = "/tmp/mio0-spool-test.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const char* saved = std::getenv("TMPDIR");
    const std::string kept = saved != nullptr ? saved : "";
    ASSERT_EQ(::setenv("TMPDIR", folder, 1), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder, IN_CREATE), 0);
    {
        InputFile spool;
        ASSERT_TRUE(spool.open_spool());
        const std::uint8_t bytes[] = {1, 2, 3};
        EXPECT_TRUE(spool.append(bytes, sizeof bytes));
    }
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    EXPECT_EQ(got, -1) << "a name appeared: "
                       << (got > 0 ? reinterpret_cast<const inotify_event*>(events)->name : "");
    ::close(watch);
    EXPECT_EQ(::rmdir(folder), 0) << "something was left in the folder";
    if (saved != nullptr)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

#endif
