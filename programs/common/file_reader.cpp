/*
 * Serves the library's positional reads. FileReader passes each read straight to a read at that
 * offset of the file. StreamReader has no size until the library calls extend(). Each extend reads
 * the input forward, first into held_ up to memory_part, then appended to a spool file, and adds
 * what arrived to size. read() then takes a range from held_, from the spool, or from both when it
 * straddles the boundary. skip_to moves a pipe or device forward to an offset before reading
 * starts.
 */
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
    // Written as a subtraction so that position plus length cannot overflow.
    if (position > size || bytes.size() > size - position)
        return false;
    const std::uint64_t in_memory = held_.size();
    std::size_t done = 0;
    if (position < in_memory) {
        done = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), in_memory - position));
        if (done > 0)
            std::memcpy(bytes.data(), held_.data() + position, done);
    }
    if (done == bytes.size())
        return true;
    // The spool starts at byte in_memory. With 4194304 bytes in memory, a 10-byte read at 4194300
    // takes 4 bytes from held_ and 6 from spool offset 0.
    return read_exactly_at(spool_, bytes.data() + done, bytes.size() - done, position + done - in_memory);
}

bool StreamReader::extend_in_memory(std::uint64_t want, std::uint64_t most)
{
    constexpr std::uint64_t growth_step = std::uint64_t{1} << 20;
    while (size < want && size < most && !ended_) {
        // Growth doubles with a 1 MiB floor. From size 0, with want 10 MiB and most 4 MiB, the
        // targets are 1, 2 and then 4 MiB, so memory tracks the bytes that actually arrive.
        const std::uint64_t target = std::min({want, most, std::max<std::uint64_t>(2 * size, growth_step)});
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
    // Drops the unused tail left when the input ended short of the target.
    if (held_.size() > size)
        held_.resize(static_cast<std::size_t>(size)); // shrinking never allocates
    return true;
}

bool StreamReader::extend_on_disk(std::uint64_t want)
{
    // With no spool, extend falls back to memory up to memory_bound; this is not a failure.
    if (!spool_.is_open() && !spool_.open_spool()) {
        no_spool_ = true;
        return true;
    }
    std::uint64_t appended = 0;
    const InputStatus status = spool_.spool_from(file_, want - size, appended);
    if (status == InputStatus::Ok) {
        size += appended;
        ended_ = size < want;
        return true;
    }
    // Any other failed status is a read error of the input.
    out_of_memory_ = status == InputStatus::OutOfMemory; // the file system is full
    return false;
}

bool StreamReader::extend(std::uint64_t want)
{
    if (size >= want || ended_)
        return true;
    // The first part in memory, where most blocks end; the rest on disk, or
    // in memory up to the bound where no file can be made.
    if (!no_spool_ && !extend_in_memory(want, memory_part))
        return false;
    if (size >= want || ended_)
        return true;
    if (!no_spool_ && !extend_on_disk(want))
        return false;
    // Tested again, because the extend_on_disk call above may have just set no_spool_.
    if (no_spool_) {
        if (!extend_in_memory(want, memory_bound))
            return false;
        // memory_bound was reached while the input still had bytes: reported as running out of
        // memory.
        if (size < want && !ended_) {
            out_of_memory_ = true;
            return false;
        }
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
        // Each piece is read in full unless the input ends; an offset of 100000 reads 65536, then
        // 34464 bytes.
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
