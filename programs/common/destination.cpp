/*
 * Implements the shared write path of every destination kind and the OutputFile wrapper that owns
 * one. Destination::write is the only caller of put(); once a put fails, failed_ stays set, and
 * every later write, write_zeros and copy_from stops at once and reports the failure. OutputFile
 * forwards each call to its Destination and treats a missing one as a failure. open and
 * attach_standard_output discard any destination already held, and finish or discard releases it,
 * so a new open comes before further writes.
 */
#include "destination.hpp"

#include <algorithm>

#include "bytes.hpp"
#include "platform.hpp"

bool Destination::write(const std::uint8_t* bytes, std::size_t length)
{
    // A zero-length write never reaches put, so it cannot fail a healthy destination.
    if (!failed_ && length > 0 && !put(bytes, length))
        failed_ = true;
    return !failed_;
}

bool Destination::write_zeros(std::uint64_t count)
{
    static const std::uint8_t zeros[std::size_t{1} << 16] = {};
    while (!failed_ && count > 0) {
        // Count 100000 is written as 65536 zeros, then 34464.
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros));
        if (!write(zeros, piece))
            break;
        count -= piece;
    }
    return !failed_;
}

CopyResult Destination::copy_from(InputFile& source, std::uint64_t from, std::uint64_t to)
{
    static constexpr std::size_t piece = std::size_t{256} << 10;
    Bytes bytes;
    // The 256 KiB buffer is taken only for a non-empty range; an allocation failure counts as a
    // write failure.
    if (from < to && !resize_bytes(bytes, piece))
        failed_ = true;
    while (!failed_ && from < to) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, piece));
        // A read error, or a source that ends before `to`, gives ReadFailed without setting the
        // destination's failure.
        if (source.read_at(bytes.data(), length, from) != static_cast<std::int64_t>(length))
            return CopyResult::ReadFailed;
        if (!write(bytes.data(), length))
            break;
        from += length;
    }
    return failed_ ? CopyResult::WriteFailed : CopyResult::Done;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const char* path)
{
    discard();
    if (path == nullptr || *path == '\0')
        return false;
    destination_ = open_destination(path);
    return destination_ != nullptr;
}

void OutputFile::attach_standard_output()
{
    discard();
    destination_ = open_standard_output();
}

bool OutputFile::write(const std::uint8_t* bytes, std::size_t length)
{
    return destination_ != nullptr && destination_->write(bytes, length);
}

bool OutputFile::write_zeros(std::uint64_t count)
{
    return destination_ != nullptr && destination_->write_zeros(count);
}

CopyResult OutputFile::copy_from(InputFile& source, std::uint64_t from, std::uint64_t to)
{
    return destination_ != nullptr ? destination_->copy_from(source, from, to) : CopyResult::WriteFailed;
}

void OutputFile::set_commit_check(std::function<bool()> check)
{
    if (destination_ != nullptr)
        destination_->set_commit_check(std::move(check));
}

bool OutputFile::finish()
{
    if (destination_ == nullptr)
        return false;
    const bool finished = destination_->finish();
    // Released even after a failure, so a second finish returns false and the destructor's discard
    // does nothing.
    destination_.reset();
    return finished;
}

void OutputFile::discard()
{
    if (destination_ != nullptr)
        destination_->discard();
    destination_.reset();
}
