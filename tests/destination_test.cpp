#include <gtest/gtest.h>

// What a destination leaves behind when the system fails it at the end: a
// close or a rename that reports an error must leave the old file exactly
// as it was and no hidden file beside it, and the run must say it failed.

#if !defined(_WIN32)
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/xattr.h>
#include <unistd.h>

#include "block_writer.hpp"
#include "decode_file.hpp"
#include "encode_file.hpp"
#include "platform.hpp"
#include "posix/system_calls.hpp"
#include "test_files.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stand-ins for the failing calls. A failed close still releases the
// descriptor, as close(2) does after EIO.
int close_fails(int fd)
{
    (void)::close(fd);
    errno = EIO;
    return -1;
}
int rename_fails(int, const char*, int, const char*)
{
    errno = EIO;
    return -1;
}
int exchange_unsupported(int, const char*, int, const char*)
{
    errno = EINVAL;
    return -1;
}
ssize_t write_fails(int, const void*, size_t)
{
    errno = ENOSPC;
    return -1;
}

struct Fault {
    const char* name;
    SystemCalls calls;
    bool succeeds; // the destination still gets its result
};

std::vector<Fault> faults()
{
    const SystemCalls real = real_system_calls();
    SystemCalls close = real;
    close.close = close_fails;
    SystemCalls rename = real;
    rename.exchangeat = rename_fails;
    rename.renameat = rename_fails;
    SystemCalls write = real;
    write.write = write_fails;
    // A file system that cannot exchange names: the plain rename is used.
    SystemCalls no_exchange = real;
    no_exchange.exchangeat = exchange_unsupported;
    return {{"close", close, false}, {"rename", rename, false}, {"write", write, false},
            {"no exchange", no_exchange, true}};
}

std::vector<std::string> names_in(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    return names;
}

const Bytes old_content = bytes_of("the old destination, which must survive\n");

TEST(DestinationFaults, AFailedCloseRenameOrWriteKeepsTheOldFileAndLeavesNoHiddenFile)
{
    const Bytes result(100000, 0x5a);
    for (const Fault& fault : faults()) {
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::string(fault.name) + (existing ? ", existing" : ", new"));
            ScratchDir dir;
            const std::string path = dir.file("out");
            if (existing)
                write_file(path, old_content);
            bool finished = false;
            {
                const ScopedSystemCalls scope(fault.calls);
                OutputFile output;
                ASSERT_TRUE(output.open(path.c_str()));
                finished = output.write(result.data(), result.size()) && output.finish();
            }
            EXPECT_EQ(finished, fault.succeeds);
            if (fault.succeeds) {
                EXPECT_EQ(read_file(path), result);
            } else if (existing) {
                EXPECT_EQ(read_file(path), old_content);
            }
            const std::vector<std::string> left = names_in(dir.file(""));
            EXPECT_EQ(left, (existing || fault.succeeds ? std::vector<std::string>{"out"} : std::vector<std::string>{}));
        }
    }
}

int attribute_refused(int, const char*, const void*, size_t, int)
{
    errno = ENOTSUP;
    return -1;
}

// The old file's extended attributes go with its content: a file system
// that refuses to set one on the new file fails the run, and the old file
// stays, attribute and all.
TEST(DestinationFaults, AnAttributeTheFileSystemRefusesFailsTheRunAndKeepsTheOldFile)
{
    ScratchDir dir;
    const std::string path = dir.file("out");
    write_file(path, old_content);
    if (::setxattr(path.c_str(), "user.kept", "v", 1, 0) != 0)
        GTEST_SKIP() << "the scratch folder's file system takes no user attribute";
    SystemCalls refusing = real_system_calls();
    refusing.fsetxattr = attribute_refused;
    const Bytes result(1000, 0x5a);
    bool finished = true;
    {
        const ScopedSystemCalls scope(refusing);
        OutputFile output;
        ASSERT_TRUE(output.open(path.c_str()));
        finished = output.write(result.data(), result.size()) && output.finish();
    }
    EXPECT_FALSE(finished);
    EXPECT_EQ(read_file(path), old_content);
    char value[4] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.kept", value, sizeof value), 1);
    EXPECT_EQ(names_in(dir.file("")), std::vector<std::string>{"out"});

    // With the system's own call the attribute comes along.
    OutputFile output;
    ASSERT_TRUE(output.open(path.c_str()));
    ASSERT_TRUE(output.write(result.data(), result.size()) && output.finish());
    EXPECT_EQ(read_file(path), result);
    EXPECT_EQ(::getxattr(path.c_str(), "user.kept", value, sizeof value), 1);
}

TEST(DestinationFaults, ADecodeRunReportsTheFailureAndKeepsTheOldDestination)
{
    ScratchDir dir;
    const std::string input = dir.file("in");
    write_file(input, make_block("10", bytes_of("q"), {{18, 1}}, 19).bytes());
    for (const Fault& fault : faults()) {
        SCOPED_TRACE(fault.name);
        const std::string path = dir.file("out");
        write_file(path, old_content);
        RunStatus status;
        {
            const ScopedSystemCalls scope(fault.calls);
            status = decode_file(input.c_str(), 0, path.c_str());
        }
        if (fault.succeeds) {
            EXPECT_EQ(status, RunStatus{mio0::Status::Ok});
            EXPECT_EQ(read_file(path), Bytes(19, 'q'));
        } else {
            EXPECT_EQ(status, RunStatus{FileCause::WriteFailed});
            EXPECT_EQ(read_file(path), old_content);
        }
        EXPECT_EQ(names_in(dir.file("")).size(), 2u); // "in" and "out"
    }
}

// Another process makes the file while the block is written: its close is
// the last system call before the result takes the name.
const char* appearing_path = nullptr;
int close_then_appear(int fd)
{
    const int result = ::close(fd);
    write_file(appearing_path, bytes_of("theirs"));
    return result;
}

// mio0-encode without -f never replaces a file, also one made at OutFile's
// name after the run began: while the input was parsed (seen when the
// destination opens) or while the block was written (seen just before the
// rename). The file is kept, no hidden file stays, and the run says why.
// With -f the block replaces it.
TEST(DestinationFaults, AnEncodeRunWithoutForceKeepsAFileMadeAtItsNameDuringTheRun)
{
    ScratchDir dir;
    const std::string input = dir.file("in");
    write_file(input, Bytes(5000, 'a'));
    const std::string path = dir.file("out");
    appearing_path = path.c_str();

    write_file(path, old_content);
    EXPECT_EQ(encode_file(input.c_str(), path.c_str(), 2, false).cause, EncodeCause::OutputExists);
    EXPECT_EQ(read_file(path), old_content);

    std::filesystem::remove(utf8_path(path));
    SystemCalls appear = real_system_calls();
    appear.close = close_then_appear;
    EncodeResult result;
    {
        const ScopedSystemCalls scope(appear);
        result = encode_file(input.c_str(), path.c_str(), 2, false);
    }
    EXPECT_EQ(result.cause, EncodeCause::OutputExists);
    EXPECT_EQ(read_file(path), bytes_of("theirs"));
    EXPECT_EQ(names_in(dir.file("")).size(), 2u); // "in" and "out"

    EXPECT_TRUE(encode_file(input.c_str(), path.c_str(), 2, true).ok());
    Bytes decoded(5000);
    const Bytes block = read_file(path);
    EXPECT_EQ(mio0::decode(block, 0, decoded), mio0::Status::Ok);
    EXPECT_EQ(decoded, Bytes(5000, 'a'));
}

} // namespace
#endif
