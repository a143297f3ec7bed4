#include "file_reader.hpp"

#include <algorithm>
#include <cstring>

#include "file_io.hpp"

bool FileReader::read(std::uint64_t position, std::span<std::uint8_t> bytes)
{
    return read_exactly_at(file_, bytes.data(), bytes.size(), position);
}

bool StreamReader::read(std::uint64_t position, std::span<std::uint8_t> bytes)
{
    if (position > size || bytes.size() > size - position)
        return false;
    if (!bytes.empty())
        std::memcpy(bytes.data(), held_.data() + position, bytes.size());
    return true;
}

bool StreamReader::extend(std::uint64_t want)
{
    constexpr std::uint64_t growth_step = std::uint64_t{1} << 20;
    while (size < want && !ended_) {
        const std::uint64_t target = std::min(want, std::max<std::uint64_t>(2 * size, growth_step));
        if (target > SIZE_MAX || (held_.size() < target && !resize_bytes(held_, static_cast<std::size_t>(target)))) {
            out_of_memory_ = true;
            return false;
        }
        const std::int64_t got = file_.read(held_.data() + size, static_cast<std::size_t>(target - size));
        if (got < 0)
            return false;
        size += static_cast<std::uint64_t>(got);
        ended_ = size < target; // a read stops short only at the end
    }
    return true;
}

bool skip_to(InputFile& input, std::uint64_t offset, bool& cut_short)
{
    cut_short = false;
    switch (input.seek(offset)) {
    case SeekResult::Done:
        return true;
    case SeekResult::Failed:
        return false;
    case SeekResult::Unseekable:
        break;
    }
    std::uint8_t scratch[std::size_t{1} << 16];
    for (std::uint64_t skip = offset; skip > 0;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(skip, sizeof scratch));
        const std::int64_t got = input.read(scratch, piece);
        if (got < 0)
            return false;
        if (static_cast<std::size_t>(got) < piece) {
            cut_short = true;
            return true;
        }
        skip -= piece;
    }
    return true;
}
