#include "file_io.hpp"

#include <algorithm>

namespace {

constexpr std::size_t first_pipe_buffer = std::size_t{1} << 16;

} // namespace

InputStatus read_to_end(InputFile& input, Bytes& data, std::uint64_t cap)
{
    // One byte more than the cap can be held, so that passing it is seen.
    const std::uint64_t most = std::min<std::uint64_t>(cap, SIZE_MAX - 1) + 1;
    std::uint64_t capacity = first_pipe_buffer;
    if (const std::int64_t size = input.regular_size(); size >= 0) {
        // One byte more than the file holds, so that meeting the end of an
        // unchanged file never needs a second allocation.
        capacity = static_cast<std::uint64_t>(size) + 1;
    }
    if (!resize_bytes(data, static_cast<std::size_t>(std::min(capacity, most))))
        return InputStatus::OutOfMemory;

    std::size_t length = 0;
    for (;;) {
        if (length == data.size()) {
            if (length >= most)
                return InputStatus::TooLarge;
            const std::uint64_t grown = std::min<std::uint64_t>(std::uint64_t{data.size()} * 2, most);
            if (!resize_bytes(data, static_cast<std::size_t>(grown)))
                return InputStatus::OutOfMemory;
        }
        const std::int64_t got = input.read(data.data() + length, data.size() - length);
        if (got < 0)
            return InputStatus::ReadFailed;
        length += static_cast<std::size_t>(got);
        if (length < data.size())
            break; // read stops short only at end of input
    }
    if (length > cap)
        return InputStatus::TooLarge;
    data.resize(length); // shrinking never allocates
    return InputStatus::Ok;
}

InputStatus read_file(const char* path, Bytes& data, std::uint64_t cap)
{
    InputFile input;
    if (!input.open(path))
        return InputStatus::OpenFailed;
    // A named regular file is read from its start, so its size alone tells
    // that it passes the cap: refused before a buffer of the cap's size is
    // taken and filled. Standard input may start anywhere in its file.
    const bool standard = path[0] == '-' && path[1] == '\0';
    if (!standard && input.regular_size() > 0 && static_cast<std::uint64_t>(input.regular_size()) > cap)
        return InputStatus::TooLarge;
    return read_to_end(input, data, cap);
}
